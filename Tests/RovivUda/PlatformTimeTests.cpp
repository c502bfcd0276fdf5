// Clock and one-shot timers of the platform layer.
#include "ManualScheduler.hpp"
#include "Platform/Clock.hpp"
#include "Platform/DisplayCheck.hpp"
#include "Platform/Scheduler.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace zavri;
using namespace std::chrono_literals;

TEST(Clock, ManualClockStandsStillUntilMoved) {
    ManualClock clock(100);
    EXPECT_EQ(clock.now(), 100);
    clock.advance(2.5);
    EXPECT_EQ(clock.now(), 102.5);
    clock.set(7);
    EXPECT_EQ(clock.now(), 7);
    // 1.6e9 lies in the past as a Unix time in seconds, so a system clock counting from boot or
    // from process start would fail here.
    EXPECT_GT(Clock::system().now(), 1.6e9);
}

TEST(OneShotTimer, ANewStartCancelsThePendingOne) {
    zavri::Testing::ManualScheduler scheduler;
    OneShotTimer timer(scheduler);
    std::string fired;
    // Due at 8000 ms. The restart at 7000 ms moves the deadline to 15000 ms, so at 14999 ms
    // nothing may have run, although the first deadline is long past.
    timer.start(8000ms, [&] { fired += "a"; });
    scheduler.advance(7000ms);
    timer.start(8000ms, [&] { fired += "b"; });
    EXPECT_TRUE(timer.isPending());
    scheduler.advance(7999ms);
    EXPECT_EQ(fired, "");
    scheduler.advance(1ms);
    // Just "b": the replaced action is dropped, not merely delayed.
    EXPECT_EQ(fired, "b");
    EXPECT_FALSE(timer.isPending());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(OneShotTimer, CancelAndDestructionForgetThePendingAction) {
    zavri::Testing::ManualScheduler scheduler;
    int fired = 0;
    {
        OneShotTimer timer(scheduler);
        timer.start(10ms, [&] { ++fired; });
        timer.cancel();
        EXPECT_FALSE(timer.isPending());
        // Left pending on purpose when the block ends, so that the destructor has to withdraw it.
        // The scheduler is declared outside and outlives the timer.
        timer.start(10ms, [&] { ++fired; });
    }
    scheduler.advance(1s);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(OneShotTimer, AnActionMayRestartItsOwnTimer) {
    zavri::Testing::ManualScheduler scheduler;
    OneShotTimer timer(scheduler);
    int fired = 0;
    // A named std::function, because the lambda has to refer to itself. It captures by reference,
    // so it must live until the last run.
    std::function<void()> again = [&] {
        // Restarts the timer from inside its own action, so the timer must not clear the new start
        // once the action returns. The runs fall at 10, 20 and 30 ms, all within the single
        // advance below; the third does not restart.
        if (++fired < 3) timer.start(10ms, again);
    };
    timer.start(10ms, again);
    scheduler.advance(100ms);
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(timer.isPending());
}

TEST(EventLoopScheduler, RunsOnTheEventLoopAndCancels) {
    EventLoopScheduler scheduler;
    std::string fired;
    // Would be due before "y", so a cancel without effect would give "xy".
    const auto cancelled = scheduler.schedule(1ms, [&] { fired += "x"; });
    scheduler.schedule(2ms, [&] { fired += "y"; });
    scheduler.cancel(cancelled);
    scheduler.cancel(999); // unknown ids are ignored
    QEventLoop loop;
    // Ends the loop well after the 1 ms and 2 ms deadlines, so both had their chance to run.
    scheduler.schedule(20ms, [&] { loop.quit(); });
    loop.exec();
    EXPECT_EQ(fired, "y");
}

TEST(DisplayCheck, NeedsADisplayOrAnExplicitPlatformAndAnXServerThatAnswers) {
    // Static, so that the two lambdas below can use them without capturing anything.
    static std::map<std::string, std::string> env;
    static std::vector<std::string> asked;
    static bool answers = true;
    // Mimics getenv: null for an unset name. The pointer refers into env and is valid only until
    // env is assigned again.
    auto get = [](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    auto xAnswers = [](const char* display) {
        asked.emplace_back(display);
        return answers;
    };
    auto check = [&] { return missingDisplay(get, xAnswers); };

    env = {};
    ASSERT_TRUE(check().has_value());
    EXPECT_EQ(check()->find('\n'), std::string::npos);
    // Variables that are set but empty count as not set.
    env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    EXPECT_TRUE(check().has_value());
    // Each variable alone is enough while the X server answers.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env = {{name, ":99"}};
        EXPECT_FALSE(check().has_value()) << name;
    }

    // The X server is asked only where Qt would use X11, and one that does not answer is
    // named in one line.
    struct Case {
        std::map<std::string, std::string> env;
        // Expected both for the question and for a reported reason: with answers set to false,
        // exactly the cases that ask the server must fail.
        bool asksX;
    } cases[] = {
        {{{"DISPLAY", ":99"}}, true},
        {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "xcb"}}, true},
        {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "offscreen"}}, false},
        {{{"DISPLAY", ":99"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, false},
    };
    answers = false;
    for (const Case& c : cases) {
        env = c.env;
        // The list grows with every check, so it is emptied to hold this case's question alone.
        asked.clear();
        const auto reason = check();
        EXPECT_EQ(!asked.empty(), c.asksX);
        EXPECT_EQ(reason.has_value(), c.asksX);
        if (reason) {
            EXPECT_EQ(asked, std::vector<std::string>{":99"});
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(reason->rfind("no display: no X server answers at DISPLAY=:99", 0), 0u) << *reason;
            EXPECT_EQ(reason->find('\n'), std::string::npos);
        }
    }
    answers = true;
    env = {{"DISPLAY", ":99"}};
    // The same environment as the first failing case now passes, so the server's answer alone
    // decides.
    EXPECT_FALSE(check().has_value());
}
