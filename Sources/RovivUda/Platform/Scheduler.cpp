/*
 * Keeps pending callbacks as single-shot QTimers in a table keyed by id, and builds a restartable
 * timer on top. An entry leaves the table when its timer fires or is cancelled, so an id found
 * there is still pending. The restartable timer holds one such id and uses 0 for nothing pending.
 */
#include "Platform/Scheduler.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace zavri {

// Ids count up from 1, which leaves 0 free as OneShotTimer's idle mark.
struct EventLoopScheduler::Timers {
    TimerId next = 1;
    std::map<TimerId, QPointer<QTimer>> live;
};

EventLoopScheduler::EventLoopScheduler() : timers_(std::make_unique<Timers>()) {}

EventLoopScheduler::~EventLoopScheduler() {
    // Timers still pending die with the event loop when the application is already gone.
    if (!QCoreApplication::instance()) return;
    for (auto& [id, timer] : timers_->live) delete timer.data();
}

Scheduler::TimerId EventLoopScheduler::schedule(std::chrono::milliseconds delay, Action action) {
    const TimerId id = timers_->next++;
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timers_->live.emplace(id, timer);
    Timers* timers = timers_.get();
    // The timer is also the connection's context, so deleting it drops the lambda and the action
    // it holds.
    QObject::connect(timer, &QTimer::timeout, timer, [timers, id, timer, action = std::move(action)]() {
        // Forget the timer before running the action: the action may schedule or cancel.
        timers->live.erase(id);
        // Deferred, because the timer is still emitting the signal that runs this lambda.
        timer->deleteLater();
        if (action) action();
    });
    timer->start(delay);
    return id;
}

void EventLoopScheduler::cancel(TimerId id) {
    auto it = timers_->live.find(id);
    if (it == timers_->live.end()) return;
    if (QTimer* timer = it->second.data()) {
        // Deletion waits for the event loop, so the timer is stopped now to keep it from firing
        // first.
        timer->stop();
        timer->deleteLater();
    }
    timers_->live.erase(it);
}

Scheduler& Scheduler::eventLoop() {
    static EventLoopScheduler scheduler;
    return scheduler;
}

void OneShotTimer::start(std::chrono::milliseconds delay, Scheduler::Action action) {
    cancel();
    Scheduler::TimerId* pending = &pending_;
    pending_ = scheduler_->schedule(delay, [pending, action = std::move(action)]() {
        *pending = 0;
        // The id is already cleared here, so an action that calls start() again keeps its new id.
        if (action) action();
    });
}

void OneShotTimer::cancel() {
    if (pending_ == 0) return;
    scheduler_->cancel(pending_);
    pending_ = 0;
}

} // namespace zavri
