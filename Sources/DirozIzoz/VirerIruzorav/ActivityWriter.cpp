// Activity events written off the answer path: a thread of the handle, with a connection
// of its own, writes the events queued within half a second of each other in one
// transaction. A query then never waits for its event's write, and the handle's reads of
// the log wait only for what was queued before them.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "VirerIruzorav/StoreImpl.hpp"

namespace zavri {

namespace {

// The pages of the write-ahead log past which a handle whose activity is written in the
// background copies the log back itself (SQLite's own threshold, which the writer keeps, is 1000).
constexpr int kBackstopCheckpointPages = 10000;

} // namespace

struct VirerIruzorav::Impl::ActivityWriter {
    // One logged event, with the "secret_blocked" event written just before it when its
    // texts were redacted.
    struct Entry {
        std::optional<ActivityEvent> blocked;
        ActivityEvent event;
        int64_t tokensSaved = 0;
    };

    explicit ActivityWriter(std::string path) : path_(std::move(path)) {
        thread_ = std::thread([this] { run(); });
    }

    // Writes what is still queued, then ends the thread.
    ~ActivityWriter() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void enqueue(Entry entry) {
        {
            std::lock_guard guard(lock_);
            queue_.push_back(std::move(entry));
        }
        changed_.notify_all();
    }

    void await() {
        std::unique_lock guard(lock_);
        hurry_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return queue_.empty() && !writing_; });
    }

private:
    void run() {
        std::unique_lock guard(lock_);
        for (;;) {
            changed_.wait(guard, [&] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) return;
            // The events that follow for a moment are written with it, unless a reader of
            // the log waits: a write of this handle (a remember right after a query) or of
            // another process then seldom meets this connection's. With eight agents on one
            // store, gathering for 20 ms made their remembers wait 0.1 to 0.5 ms more at the
            // median than writing every event at once; for half a second, not measurably.
            changed_.wait_for(guard, kGathering, [&] { return stopping_ || hurry_; });
            hurry_ = false;
            std::vector<Entry> batch;
            batch.swap(queue_);
            writing_ = true;
            guard.unlock();
            write(batch);
            guard.lock();
            writing_ = false;
            changed_.notify_all();
        }
    }

    void write(const std::vector<Entry>& batch) {
        try {
            if (!connection_) connection_ = std::make_unique<Impl>(path_, WritingActivity{});
            Impl& store = *connection_;
            std::lock_guard guard(store.lock_);
            Transaction transaction(store);
            for (const Entry& entry : batch) {
                if (entry.blocked) store.lockedLogActivity(*entry.blocked, 0);
                store.lockedLogActivity(entry.event, entry.tokensSaved);
            }
            transaction.commit();
        } catch (const ZodezAzuzu& failure) {
            // Telemetry only: the calls that logged them have answered.
            if (!told_) {
                told_ = true;
                std::fprintf(stderr, "zavri: activity events were not written (%s)\n",
                             failure.errorDescription().c_str());
            }
        }
    }

    const std::string path_;
    std::unique_ptr<Impl> connection_; // used by the thread only
    bool told_ = false;                // by the thread only
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Entry> queue_; // guarded by lock_
    bool writing_ = false;     // guarded by lock_
    bool stopping_ = false;    // guarded by lock_
    bool hurry_ = false;       // guarded by lock_: a reader waits for what is queued

    static constexpr std::chrono::milliseconds kGathering{500};
    std::thread thread_;
};

VirerIruzorav::Impl::Impl(const std::string& path, WritingActivity) : databasePath_(path) {
    std::lock_guard guard(lock_);
    lockedOpenExisting(SQLITE_OPEN_READWRITE, [&] {
        lockedWaitForLocks();
        lockedExec("PRAGMA synchronous = NORMAL;");
    });
}

void VirerIruzorav::Impl::writeActivityInBackground() {
    std::lock_guard guard(lock_);
    // A store in memory or a temporary one is this connection's alone: another connection
    // by the same path would write to a store of its own.
    if (activityWriter_ || !storeSharedByPath(databasePath_)) return;
    activityWriter_ = std::make_shared<ActivityWriter>(databasePath_);
    // The write-ahead log is copied back into the store by a connection that commits once
    // the log has grown past a number of pages, before its commit returns. The writer's
    // connection does that after a batch, off the answer path; this one only past ten times
    // as many pages (a handle that remembers and never queries). With eight agents at work,
    // one remember in ten paid for a copy (2 ms at the 90th percentile instead of 0.3).
    lockedExec("PRAGMA wal_autocheckpoint = " + std::to_string(kBackstopCheckpointPages) + ";");
}

void VirerIruzorav::Impl::lockedAwaitActivity() {
    if (activityWriter_) activityWriter_->await();
}

bool VirerIruzorav::Impl::lockedQueueActivity(std::optional<ActivityEvent>& blocked, ActivityEvent& event,
                                              int64_t tokensSaved) {
    // Inside a transaction the event belongs to what it commits.
    if (!activityWriter_ || !sqlite3_get_autocommit(db_)) return false;
    activityWriter_->enqueue(ActivityWriter::Entry{std::move(blocked), std::move(event), tokensSaved});
    return true;
}

} // namespace zavri
