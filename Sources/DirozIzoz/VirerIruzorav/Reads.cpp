// Reads, statistics, and the two deletions by repository.

#include "VirerIruzorav/StoreImpl.hpp"

#include <algorithm>
#include <cmath>

#include "VirerIruzorav/GraphChanges.hpp"
#include "VirerIruzorav/RepoPurge.hpp"

namespace zavri {

// Builds one SELECT from the flags and streams its rows, so a caller need not hold the whole
// table. Each row goes to `visit` as a node it may move from, together with the statement still
// standing on that row, so `visit` can read further columns but must not step it. With a
// repository and superseded nodes left out, the tail reads " WHERE repo_id = ? AND status !=
// 'superseded'"; with neither condition there is no WHERE at all.
void VirerIruzorav::Impl::lockedForEachNode(const std::optional<std::string>& repoId, bool includeSuperseded,
                                            bool listed, bool rankedOnly,
                                            const std::function<void(MemoryNode&&, const Statement&)>& visit) {
    std::vector<std::string> conditions;
    if (repoId) conditions.push_back("repo_id = ?");
    // In SQL a comparison with NULL is not true, so a row whose status is NULL is left out here
    // too.
    if (!includeSuperseded) conditions.push_back("status != 'superseded'");
    std::string sql = rankedOnly ? kRankedNodeRowSelect : kNodeRowSelect;
    for (size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    // Without `listed` the rows come in whatever order SQLite reads them, so callers that depend
    // on position must ask for it.
    if (listed) sql += " ORDER BY layer ASC, updated_at DESC";

    Statement s = lockedPrepare(sql);
    // The repository condition holds the only placeholder, so its index stays 1 whichever other
    // conditions are added.
    if (repoId) s.bindText(1, *repoId);
    while (s.step()) visit(readNode(s, rankedOnly), s);
}

// Collects the rows of lockedForEachNode into a vector. The caller must hold the lock.
std::vector<MemoryNode> VirerIruzorav::Impl::lockedAllNodes(const std::optional<std::string>& repoId,
                                                            bool includeSuperseded,
                                                            const std::function<void(const Statement&)>& each,
                                                            bool listed, bool rankedOnly) {
    std::vector<MemoryNode> nodes;
    lockedForEachNode(repoId, includeSuperseded, listed, rankedOnly, [&](MemoryNode&& node, const Statement& s) {
        nodes.push_back(std::move(node));
        // Called once per node, after the push and before the next step: the nth call belongs to
        // nodes[n], so a caller can fill a parallel list from the same row.
        if (each) each(s);
    });
    return nodes;
}

// With a repository, both ends of an edge must be nodes of it: an edge from a node of A to a node
// of B is listed for neither. Without one, the edges table is read alone, so an edge whose end has
// no node row is listed as well.
std::vector<MemoryEdge> VirerIruzorav::Impl::lockedAllEdges(const std::optional<std::string>& repoId,
                                                            std::vector<int64_t>* rowids) {
    Statement s;
    if (repoId) {
        s = lockedPrepare(EdgeRow::select("e") +
                          " INNER JOIN nodes ns ON ns.id = e.source "
                          "INNER JOIN nodes nt ON nt.id = e.target "
                          "WHERE ns.repo_id = ? AND nt.repo_id = ?;");
        s.bindText(1, *repoId);
        s.bindText(2, *repoId);
    } else {
        s = lockedPrepare(EdgeRow::select() + ";");
    }
    std::vector<MemoryEdge> edges;
    while (s.step()) {
        edges.push_back(readEdge(s));
        // Appended in step with `edges` and never cleared here: pass an empty vector if its
        // indexes are to match.
        if (rowids) rowids->push_back(s.columnInt(EdgeRow::kRowid));
    }
    return edges;
}

std::vector<WatchedRepository> VirerIruzorav::Impl::lockedListRepos() {
    Statement s = lockedPrepare(
        "SELECT id, name, path, file_count, node_count, last_indexed_at FROM repos "
        "ORDER BY last_indexed_at DESC, name ASC;");
    std::vector<WatchedRepository> repos;
    while (s.step())
        repos.push_back(WatchedRepository{s.columnText(0), s.columnText(1), s.columnText(2), s.columnInt(3),
                                          s.columnInt(4), s.columnDouble(5)});
    return repos;
}

// Gives nullopt when no row has the id.
std::optional<MemoryNode> VirerIruzorav::Impl::lockedNode(const std::string& id) {
    Statement s = lockedPrepare(kNodeRowSelect + " WHERE id = ? LIMIT 1;");
    s.bindText(1, id);
    if (!s.step()) return std::nullopt;
    return readNode(s);
}

std::vector<MemoryNode> VirerIruzorav::Impl::allNodes(const std::optional<std::string>& repoId,
                                                      bool includeSuperseded) {
    std::lock_guard guard(lock_);
    return lockedAllNodes(repoId, includeSuperseded);
}

std::vector<MemoryEdge> VirerIruzorav::Impl::allEdges(const std::optional<std::string>& repoId) {
    std::lock_guard guard(lock_);
    return lockedAllEdges(repoId);
}

std::vector<WatchedRepository> VirerIruzorav::Impl::listRepos() {
    std::lock_guard guard(lock_);
    return lockedListRepos();
}

std::optional<MemoryNode> VirerIruzorav::Impl::node(const std::string& id) {
    std::lock_guard guard(lock_);
    return lockedNode(id);
}

std::vector<ActivityEvent> VirerIruzorav::Impl::recentActivity(int64_t limit) {
    std::lock_guard guard(lock_);
    lockedAwaitActivity();
    // A write that redacted secrets logs two events at one instant; among equal times the
    // later-written comes first, so the newest event after a remember is the remember itself.
    Statement s = lockedPrepare(
        "SELECT id, timestamp, agent, action, detail, elapsed_ms, tokens_used, "
        "target_node_ids_json FROM activity ORDER BY timestamp DESC, rowid DESC LIMIT ?;");
    // SQLite takes a negative LIMIT as no limit, so the value is bounded first: -1 or 0 gives one
    // event, 10000 gives 500.
    s.bindInt(1, std::clamp<int64_t>(limit, 1, 500));
    std::vector<ActivityEvent> events;
    while (s.step())
        events.push_back(ActivityEvent{s.columnText(0), s.columnDouble(1), s.columnText(2), s.columnText(3),
                                       s.columnText(4), s.columnDouble(5), s.columnInt(6),
                                       decodeStringList(s.columnText(7))});
    return events;
}

DodovArovu VirerIruzorav::Impl::stats(uint16_t port) {
    std::lock_guard guard(lock_);
    DodovArovu stats;
    // The graph's counts are kept while the graph is unchanged, and the activity log's
    // figures come from its running totals: neither reads whole tables each time.
    lockedGraphCounts(stats);
    stats.repoCount = lockedScalarInt("SELECT COUNT(*) FROM repos;");
    lockedActivityFigures(stats);
    stats.dbPath = databasePath_;
    stats.serverPort = port;
    return stats;
}

void VirerIruzorav::Impl::removeRepo(const std::string& id) {
    std::lock_guard guard(lock_);
    // Declared after the guard, so it is destroyed first, while the lock is still held. The four
    // deletes below take effect together at the commit.
    Transaction transaction(*this);
    // The value returned must reach lockedEndLargeChange, which runs before the commit so that
    // both halves lie in one transaction.
    const bool setAside = lockedBeginLargeChange();
    // Edges and full-text rows first: they find the nodes through the rows deleted after them.
    {
        // One end in the repository is enough here, unlike in lockedAllEdges: edges that join it
        // to other repositories go too, as they would otherwise point at deleted nodes.
        Statement edges = lockedPrepare(
            "DELETE FROM edges WHERE source IN (SELECT id FROM nodes WHERE repo_id = ?) "
            "OR target IN (SELECT id FROM nodes WHERE repo_id = ?);");
        edges.bindText(1, id);
        edges.bindText(2, id);
        edges.step();
    }
    {
        Statement fts = lockedPrepare(
            "DELETE FROM nodes_fts WHERE node_id IN (SELECT id FROM nodes WHERE repo_id = ?);");
        fts.bindText(1, id);
        fts.step();
    }
    {
        Statement nodes = lockedPrepare("DELETE FROM nodes WHERE repo_id = ?;");
        nodes.bindText(1, id);
        nodes.step();
    }
    {
        // An id that matches nothing deletes no rows, and the transaction still commits.
        Statement repos = lockedPrepare("DELETE FROM repos WHERE id = ?;");
        repos.bindText(1, id);
        repos.step();
    }
    lockedEndLargeChange(setAside);
    transaction.commit();
}

// Unlike removeRepo, this leaves the row in repos, and deletes only the nodes that the conditions
// in RepoPurge select.
void VirerIruzorav::Impl::purgeIndexedNodesForRepo(const std::string& repoId) {
    std::lock_guard guard(lock_);
    Transaction transaction(*this);
    const bool setAside = lockedBeginLargeChange();
    lockedPurgeIndexedNodesForRepo(repoId);
    lockedEndLargeChange(setAside);
    transaction.commit();
}

// Takes neither the lock nor a transaction: the caller supplies both, as purgeIndexedNodesForRepo
// does, or a failure midway could leave nodes without their edges or full-text rows. Nodes go
// last, as in removeRepo.
void VirerIruzorav::Impl::lockedPurgeIndexedNodesForRepo(const std::string& repoId) {
    {
        // The edge condition has two placeholders, both bound to the repository; the node
        // conditions below have one each. A change to those texts must keep these bindings in
        // step.
        Statement s = lockedPrepare("DELETE FROM edges WHERE " + RepoPurge::kEdgeCondition + ";");
        s.bindText(1, repoId);
        s.bindText(2, repoId);
        s.step();
    }
    {
        Statement s = lockedPrepare("DELETE FROM nodes_fts WHERE node_id IN " + RepoPurge::kNodeIds + ";");
        s.bindText(1, repoId);
        s.step();
    }
    {
        Statement s = lockedPrepare("DELETE FROM nodes WHERE " + RepoPurge::kNodeCondition + ";");
        s.bindText(1, repoId);
        s.step();
    }
}

} // namespace zavri
