// Transactions: the guard every multi-statement write runs in, and the batches through
// which a caller groups its own writes into one transaction.

#include "VirerIruzorav/StoreImpl.hpp"

#include <sqlite3.h>

#include "VirerIruzorav/GraphChanges.hpp"

namespace zavri {

VirerIruzorav::Impl::Transaction::Transaction(Impl& store) : store_(store), depth_(store.transactionDepth_ + 1) {
    store_.lockedExec(depth_ == 1 ? std::string("BEGIN IMMEDIATE;") : "SAVEPOINT unit_" + std::to_string(depth_) + ";");
    store_.transactionDepth_ = depth_;
}

VirerIruzorav::Impl::Transaction::~Transaction() {
    if (open_) {
        // Best effort: when SQLite has already rolled the transaction back on its own (a full
        // disk, an I/O error), there is nothing left to undo and the statement fails harmlessly.
        try {
            if (depth_ == 1) {
                store_.lockedExec("ROLLBACK;");
            } else {
                const std::string name = "unit_" + std::to_string(depth_);
                store_.lockedExec("ROLLBACK TO " + name + "; RELEASE " + name + ";");
            }
        } catch (...) {
        }
    }
    store_.transactionDepth_ = depth_ - 1;
}

void VirerIruzorav::Impl::Transaction::commit() {
    store_.lockedExec(depth_ == 1 ? std::string("COMMIT;") : "RELEASE unit_" + std::to_string(depth_) + ";");
    open_ = false;
}

bool VirerIruzorav::Impl::lockedBeginLargeChange() {
    lockedExec(GraphChanges::largeChangeBeginSQL());
    // A store with older triggers keeps them as they are.
    if (!GraphChanges::triggersRecord(db_)) return false;
    lockedExec(GraphChanges::triggersDropSQL());
    largeChangeRowsBefore_ = uint32_t(sqlite3_total_changes(db_));
    return true;
}

void VirerIruzorav::Impl::lockedEndLargeChange(bool triggersSetAside) {
    // One script: the first statements after a change of the schema cost the most, and
    // three separate calls took about twice as long as one.
    std::string script = GraphChanges::largeChangeEndSQL();
    if (triggersSetAside)
        script = GraphChanges::generationMoveSQL(uint32_t(sqlite3_total_changes(db_)) - largeChangeRowsBefore_) +
                 GraphChanges::triggersSQL() + script;
    lockedExec(script);
}

// ---------------------------------------------------------------------------
// Batches

void VirerIruzorav::Impl::inTransaction(const std::function<void(Batch&)>& work) {
    std::lock_guard guard(lock_);
    Transaction transaction(*this);
    Batch batch(*this);
    work(batch);
    transaction.commit();
}

void VirerIruzorav::Batch::upsertNode(const MemoryNode& node) { store_.lockedUpsertNode(node); }

void VirerIruzorav::Batch::upsertEdge(const MemoryEdge& edge) { store_.lockedUpsertEdge(edge); }

void VirerIruzorav::Batch::upsertRepo(const WatchedRepository& repo) { store_.lockedUpsertRepo(repo); }

void VirerIruzorav::Batch::logActivity(const ActivityEvent& event) { store_.lockedLogRedactedActivity(event, 0, ""); }

void VirerIruzorav::Batch::purgeIndexedNodesForRepo(const std::string& repoId) {
    store_.lockedPurgeIndexedNodesForRepo(repoId);
}

} // namespace zavri
