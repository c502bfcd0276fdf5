#pragma once

// The library's one way of starting a thread it does not join. Detached, because such a
// thread holds nothing of the handle that starts it, and a finished thread left to be
// joined until someone gets round to it shows, in a process forked from this one, as a
// thread never joined.

#include <exception>
#include <future>
#include <thread>
#include <utility>

namespace zavri {

// Runs `work` on a detached thread. Throws std::system_error when no thread can be had.
template <class Work>
void runDetached(Work work) {
    std::thread(std::move(work)).detach();
}

// Runs `work` on a detached thread and hands its result (or what it threw) over through the
// future. Throws std::system_error when no thread can be had.
template <class Work>
auto onDetachedThread(Work work) -> std::future<decltype(work())> {
    std::promise<decltype(work())> result;
    auto future = result.get_future();
    runDetached([result = std::move(result), work = std::move(work)]() mutable {
        try {
            result.set_value(work());
        } catch (...) {
            result.set_exception(std::current_exception());
        }
    });
    return future;
}

} // namespace zavri
