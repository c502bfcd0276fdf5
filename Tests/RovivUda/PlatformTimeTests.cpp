// Clock and one-shot timers of the platform layer.
#include "ManualScheduler.hpp"
#include "RovivUda/Platform/Clock.hpp"
#include "RovivUda/Platform/DisplayCheck.hpp"
#include "RovivUda/Platform/Scheduler.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace zavri;
using namespace std::chrono_literals;

TEST(Clock, ManualClockStandsStillUntilMoved) {
    ManualClock clock(100);
    EXPECT_EQ(clock.now(), 100);
    clock.advance(2.5);
    EXPECT_EQ(clock.now(), 102.5);
    clock.set(7);
    EXPECT_EQ(clock.now(), 7);
    EXPECT_GT(Clock::system().now(), 1.6e9);
}

TEST(OneShotTimer, ANewStartCancelsThePendingOne) {
    zavri::testing::ManualScheduler scheduler;
    OneShotTimer timer(scheduler);
    std::string fired;
    timer.start(8000ms, [&] { fired += "a"; });
    scheduler.advance(7000ms);
    timer.start(8000ms, [&] { fired += "b"; });
    EXPECT_TRUE(timer.isPending());
    scheduler.advance(7999ms);
    EXPECT_EQ(fired, "");
    scheduler.advance(1ms);
    EXPECT_EQ(fired, "b");
    EXPECT_FALSE(timer.isPending());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(OneShotTimer, CancelAndDestructionForgetThePendingAction) {
    zavri::testing::ManualScheduler scheduler;
    int fired = 0;
    {
        OneShotTimer timer(scheduler);
        timer.start(10ms, [&] { ++fired; });
        timer.cancel();
        EXPECT_FALSE(timer.isPending());
        timer.start(10ms, [&] { ++fired; });
    }
    scheduler.advance(1s);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(OneShotTimer, AnActionMayRestartItsOwnTimer) {
    zavri::testing::ManualScheduler scheduler;
    OneShotTimer timer(scheduler);
    int fired = 0;
    std::function<void()> again = [&] {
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
    const auto cancelled = scheduler.schedule(1ms, [&] { fired += "x"; });
    scheduler.schedule(2ms, [&] { fired += "y"; });
    scheduler.cancel(cancelled);
    scheduler.cancel(999); // unknown ids are ignored
    QEventLoop loop;
    scheduler.schedule(20ms, [&] { loop.quit(); });
    loop.exec();
    EXPECT_EQ(fired, "y");
}

TEST(DisplayCheck, NeedsADisplayOrAnExplicitPlatform) {
    static std::map<std::string, std::string> env;
    auto get = [](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    env = {};
    ASSERT_TRUE(missingDisplay(get).has_value());
    EXPECT_EQ(missingDisplay(get)->find('\n'), std::string::npos);
    env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    EXPECT_TRUE(missingDisplay(get).has_value());
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env = {{name, ":99"}};
        EXPECT_FALSE(missingDisplay(get).has_value()) << name;
    }
}
