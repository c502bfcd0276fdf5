#pragma once

// One-shot timers behind a seam: the application schedules on Qt's event loop, tests
// schedule on a scheduler whose time they advance by hand.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace zavri {

class Scheduler {
public:
    using TimerId = std::uint64_t; // never 0
    using Action = std::function<void()>;

    virtual ~Scheduler() = default;
    // Runs `action` once, `delay` from now, on the thread that owns the scheduler.
    virtual TimerId schedule(std::chrono::milliseconds delay, Action action) = 0;
    // Forgets a pending timer; unknown or already fired ids are ignored.
    virtual void cancel(TimerId id) = 0;

    // The scheduler of the GUI thread's event loop; lives as long as the process.
    static Scheduler& eventLoop();
};

// Runs the timers on the Qt event loop of the creating thread (one single-shot QTimer each).
class EventLoopScheduler final : public Scheduler {
public:
    EventLoopScheduler();
    ~EventLoopScheduler() override;
    TimerId schedule(std::chrono::milliseconds delay, Action action) override;
    void cancel(TimerId id) override;

private:
    struct Timers;
    std::unique_ptr<Timers> timers_;
};

// One named timer whose every start replaces the pending one (a newer status message or
// highlight cancels its predecessor). Destroying it cancels what is pending.
class OneShotTimer {
public:
    explicit OneShotTimer(Scheduler& scheduler) : scheduler_(&scheduler) {}
    ~OneShotTimer() { cancel(); }
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    void start(std::chrono::milliseconds delay, Scheduler::Action action);
    void cancel();
    bool isPending() const { return pending_ != 0; }

private:
    Scheduler* scheduler_;
    Scheduler::TimerId pending_ = 0;
};

} // namespace zavri
