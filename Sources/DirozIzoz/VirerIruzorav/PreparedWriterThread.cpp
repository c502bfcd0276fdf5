// The thread that writes a new prepared file in the background, through a connection of
// its own: no answer waits for it, and the handle waits for it only as it closes.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "Common/DetachedThread.hpp"
#include "VirerIruzorav/PreparedFileParts.hpp"
#include "VirerIruzorav/StoreImpl.hpp"

namespace zavri {

namespace {

// A file that cannot be written is told of once a process: answers come from memory all the same.
std::atomic<bool> toldNotWritten{false};

} // namespace

struct VirerIruzorav::Impl::PreparedWriting {
    std::mutex lock_;
    std::condition_variable finished_;
    bool done_ = false; // guarded by lock_
    // Asked for while a file was being written: what it reads may be older than the graph
    // the request was made for, so one more is written after it.
    bool again_ = false; // guarded by lock_
};

void VirerIruzorav::Impl::lockedSchedulePreparedWrite() {
    if (!lockedPreparedFileUsable()) return;
    if (preparedWriting_) {
        std::lock_guard guard(preparedWriting_->lock_);
        if (!preparedWriting_->done_) {
            preparedWriting_->again_ = true;
            return;
        }
    }
    auto writing = std::make_shared<PreparedWriting>();
    const auto write = [path = databasePath_, writing] {
        for (;;) {
            std::string error;
            if (!writePreparedFile(path, error) && !toldNotWritten.exchange(true))
                std::fprintf(stderr, "zavri: the prepared index beside the store was not written (%s)\n",
                             error.c_str());
            std::lock_guard guard(writing->lock_);
            if (!writing->again_) {
                writing->done_ = true;
                break;
            }
            writing->again_ = false;
        }
        writing->finished_.notify_all();
    };
    try {
        runDetached(write);
    } catch (const std::system_error&) {
        // No thread to be had: nothing is written now (a later request, or the next
        // process to start, writes the file), and closing waits for nothing.
        return;
    }
    preparedWriting_ = writing;
}

void VirerIruzorav::Impl::waitForPreparedWrite() {
    if (!preparedWriting_) return;
    std::unique_lock guard(preparedWriting_->lock_);
    preparedWriting_->finished_.wait(guard, [&] { return preparedWriting_->done_; });
}

} // namespace zavri
