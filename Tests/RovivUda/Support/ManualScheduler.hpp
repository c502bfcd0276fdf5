#pragma once

// A scheduler whose time moves only when a test advances it; due timers run in order of
// their due time (then of scheduling).

#include "Platform/Scheduler.hpp"

#include <chrono>
#include <map>
#include <utility>

namespace zavri::Testing {

class ManualScheduler final : public Scheduler {
public:
    TimerId schedule(std::chrono::milliseconds delay, Action action) override {
        const TimerId id = next_++;
        pending_.emplace(std::make_pair(now_ + delay, id), std::move(action));
        return id;
    }

    void cancel(TimerId id) override {
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->first.second == id) {
                pending_.erase(it);
                return;
            }
        }
    }

    // Moves time forward, running every timer that falls due on the way (also those that
    // actions schedule within the interval).
    void advance(std::chrono::milliseconds by) {
        const auto end = now_ + by;
        while (!pending_.empty() && pending_.begin()->first.first <= end) {
            auto node = pending_.extract(pending_.begin());
            now_ = node.key().first;
            if (node.mapped()) node.mapped()();
        }
        now_ = end;
    }

    std::size_t pendingCount() const { return pending_.size(); }
    std::chrono::milliseconds now() const { return now_; }

private:
    std::chrono::milliseconds now_{0};
    TimerId next_ = 1;
    std::map<std::pair<std::chrono::milliseconds, TimerId>, Action> pending_;
};

} // namespace zavri::Testing
