// Writing an indexed repository's graph: the purge of its previous graph and every
// row of the new one in one short transaction.
//
// Re-indexing mostly rewrites what is already there. Deleting every row and inserting it
// again costs twice the writes of a fresh run (and as much again for the full-text index,
// which has to tokenize the old texts to remove them), so the store first tries to write
// the new graph over the old rows. The result has to be exactly what the purge and the
// upserts would leave, row ids included, because row order decides the order of equal
// rows in reads and searches. After the purge, SQLite gives the n-th new row of a table
// the id one past the largest id left in it, plus n - 1. So an old row that sits at the
// id its replacement would get, and holds the same values, can stay where it is: nodes
// only take their new timestamps, full-text rows and edges are not touched at all. Every
// other old row is deleted and every other new row inserted at the id it would get.

#include "VirerIruzorav/StoreImpl.hpp"

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <sqlite3.h>

#include "VirerIruzorav/GraphChanges.hpp"

namespace zavri {

namespace {

// Where the rows the purge removes from one table are, by row id.
template <typename Row>
struct OldRows {
    std::unordered_map<int64_t, Row> byRowid;
    std::unordered_set<std::string> ids; // their node or edge ids
};

struct OldNode {
    std::string id, label, layer, kind, repoId, path;
    std::optional<std::string> parentId;
    std::string summary, content, status;
    int64_t revision = 0;
    std::string citations;
};

struct OldText {
    std::string nodeId, label, summary, content, path, kind;
};

struct OldEdge {
    std::string id, source, target, kind;
    double weight = 0;
};

const char* const purgedNodesSQL =
    "SELECT rowid, id, label, layer, kind, repo_id, path, parent_id, summary, content, status, revision, "
    "citations_json FROM nodes WHERE repo_id = ? AND layer != 'L4';";
const char* const purgedTextsSQL =
    "SELECT f.id, f.c0, f.c1, f.c2, f.c3, f.c4, f.c5 FROM nodes_fts_content f "
    "WHERE f.c0 IN (SELECT id FROM nodes WHERE repo_id = ? AND layer != 'L4');";
const char* const purgedEdgesSQL =
    "SELECT rowid, id, source, target, kind, weight FROM edges "
    "WHERE (source IN (SELECT id FROM nodes WHERE repo_id = ? AND layer != 'L4') "
    "OR target IN (SELECT id FROM nodes WHERE repo_id = ? AND layer != 'L4')) "
    "AND kind != 'governs' AND kind != 'supersedes';";

} // namespace

void VirerIruzorav::Impl::replaceRepoGraph(const RepoGraph& graph, const std::function<ActivityEvent()>& finish) {
    std::lock_guard guard(lock_);
    Transaction transaction(*this);
    const bool setAside = lockedBeginLargeChange();
    if (!lockedRewriteRepoGraph(graph)) {
        lockedPurgeIndexedNodesForRepo(graph.repo.id);
        for (const auto& row : graph.rows) {
            if (const auto* node = std::get_if<MemoryNode>(&row)) lockedUpsertNode(*node);
            else lockedUpsertEdge(std::get<MemoryEdge>(row));
        }
    }
    lockedEndLargeChange(setAside);
    lockedUpsertRepo(graph.repo);
    lockedLogRedactedActivity(finish(), 0, "");
    transaction.commit();
}

bool VirerIruzorav::Impl::lockedRewriteRepoGraph(const RepoGraph& graph) {
    const std::string& repoId = graph.repo.id;
    std::vector<const MemoryNode*> nodes;
    std::vector<const MemoryEdge*> edges;
    std::unordered_set<std::string_view> nodeIds, edgeIds;
    for (const auto& row : graph.rows) {
        if (const auto* node = std::get_if<MemoryNode>(&row)) {
            // An id written twice is updated in place by its second upsert: not this path.
            if (!nodeIds.insert(node->id).second) return false;
            nodes.push_back(node);
        } else {
            const auto& edge = std::get<MemoryEdge>(row);
            if (!edgeIds.insert(edge.id).second) return false;
            edges.push_back(&edge);
        }
    }

    // ---- what the purge would remove
    OldRows<OldNode> oldNodes;
    {
        Statement s = lockedPrepareCached(purgedNodesSQL);
        s.bindText(1, repoId);
        while (s.step()) {
            OldNode row{s.columnText(1), s.columnText(2),  s.columnText(3),         s.columnText(4),
                        s.columnText(5), s.columnText(6),  s.columnOptionalText(7), s.columnText(8),
                        s.columnText(9), s.columnText(10), s.columnInt(11),         s.columnText(12)};
            oldNodes.ids.insert(row.id);
            oldNodes.byRowid.emplace(s.columnInt(0), std::move(row));
        }
    }
    OldRows<OldText> oldTexts;
    {
        Statement s = lockedPrepareCached(purgedTextsSQL);
        s.bindText(1, repoId);
        while (s.step()) {
            OldText row{s.columnText(1), s.columnText(2), s.columnText(3),
                        s.columnText(4), s.columnText(5), s.columnText(6)};
            oldTexts.ids.insert(row.nodeId);
            oldTexts.byRowid.emplace(s.columnInt(0), std::move(row));
        }
    }
    OldRows<OldEdge> oldEdges;
    {
        Statement s = lockedPrepareCached(purgedEdgesSQL);
        s.bindText(1, repoId);
        s.bindText(2, repoId);
        while (s.step()) {
            OldEdge row{s.columnText(1), s.columnText(2), s.columnText(3), s.columnText(4), s.columnDouble(5)};
            oldEdges.ids.insert(row.id);
            oldEdges.byRowid.emplace(s.columnInt(0), std::move(row));
        }
    }

    // A new row whose id is held by a row the purge keeps would update that row in place;
    // a full-text row of a new node that the purge keeps would be removed by its upsert.
    // Both happen only in stores written by hand: leave them to the purge and the upserts.
    auto exists = [this](const char* sql, const std::string& id) {
        Statement s = lockedPrepareCached(sql);
        s.bindText(1, id);
        return s.step();
    };
    for (const MemoryNode* node : nodes) {
        if (!oldNodes.ids.count(node->id) && exists("SELECT 1 FROM nodes WHERE id = ?;", node->id)) return false;
        if (!oldTexts.ids.count(node->id) && exists("SELECT 1 FROM nodes_fts_content WHERE c0 = ?;", node->id))
            return false;
    }
    for (const MemoryEdge* edge : edges)
        if (!oldEdges.ids.count(edge->id) && exists("SELECT 1 FROM edges WHERE id = ?;", edge->id)) return false;

    // The largest row id the purge leaves in a table: new rows follow it.
    auto largestKept = [this](const char* sql, const auto& purged, int64_t& largest) {
        Statement s = lockedPrepareCached(sql);
        largest = 0;
        while (s.step()) {
            const int64_t rowid = s.columnInt(0);
            if (!purged.byRowid.count(rowid)) {
                largest = rowid;
                break;
            }
        }
    };
    int64_t nodeBase = 0, textBase = 0, edgeBase = 0;
    largestKept("SELECT rowid FROM nodes ORDER BY rowid DESC;", oldNodes, nodeBase);
    largestKept("SELECT id FROM nodes_fts_content ORDER BY id DESC;", oldTexts, textBase);
    largestKept("SELECT rowid FROM edges ORDER BY rowid DESC;", oldEdges, edgeBase);
    const int64_t room = std::numeric_limits<int64_t>::max() - static_cast<int64_t>(nodes.size() + edges.size());
    if (nodeBase >= room || textBase >= room || edgeBase >= room) return false; // SQLite would pick ids at random

    // ---- which old rows stay
    const std::string noParent;
    std::vector<bool> nodeStays(nodes.size()), textStays(nodes.size()), edgeStays(edges.size());
    std::vector<std::string> citations(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const MemoryNode& node = *nodes[i];
        citations[i] = encodeStringList(node.citations);
        const int64_t rowid = nodeBase + 1 + static_cast<int64_t>(i);
        if (auto old = oldNodes.byRowid.find(rowid); old != oldNodes.byRowid.end()) {
            const OldNode& o = old->second;
            nodeStays[i] = o.id == node.id && o.label == node.label && o.layer == rawValue(node.layer) &&
                           o.kind == node.kind && o.repoId == node.repoId && o.path == node.path &&
                           o.parentId == node.parentId && o.summary == node.summary && o.content == node.content &&
                           o.status == rawValue(node.status) && o.revision == node.revision &&
                           o.citations == citations[i];
        }
        const int64_t textRowid = textBase + 1 + static_cast<int64_t>(i);
        if (auto old = oldTexts.byRowid.find(textRowid); old != oldTexts.byRowid.end()) {
            const OldText& o = old->second;
            textStays[i] = o.nodeId == node.id && o.label == node.label && o.summary == node.summary &&
                           o.content == node.content && o.path == node.path && o.kind == node.kind;
        }
    }
    for (size_t i = 0; i < edges.size(); ++i) {
        const MemoryEdge& edge = *edges[i];
        const int64_t rowid = edgeBase + 1 + static_cast<int64_t>(i);
        if (auto old = oldEdges.byRowid.find(rowid); old != oldEdges.byRowid.end()) {
            const OldEdge& o = old->second;
            edgeStays[i] = o.id == edge.id && o.source == edge.source && o.target == edge.target &&
                           o.kind == edge.kind && o.weight == edge.weight;
        }
    }

    // ---- deletions first, so no new row meets an old one of the same id
    auto deleteRest = [this](const char* sql, const auto& old, int64_t base, const std::vector<bool>& stays) {
        std::vector<int64_t> doomed;
        for (const auto& [rowid, row] : old.byRowid) {
            const int64_t index = rowid - base - 1;
            if (index < 0 || index >= static_cast<int64_t>(stays.size()) || !stays[static_cast<size_t>(index)])
                doomed.push_back(rowid);
        }
        std::sort(doomed.begin(), doomed.end());
        for (int64_t rowid : doomed) {
            Statement s = lockedPrepareCached(sql);
            s.bindInt(1, rowid);
            s.step();
        }
    };
    deleteRest("DELETE FROM edges WHERE rowid = ?;", oldEdges, edgeBase, edgeStays);
    deleteRest("DELETE FROM nodes_fts WHERE rowid = ?;", oldTexts, textBase, textStays);
    deleteRest("DELETE FROM nodes WHERE rowid = ?;", oldNodes, nodeBase, nodeStays);

    // ---- the new rows, each at the id it would get
    for (size_t i = 0; i < nodes.size(); ++i) {
        const MemoryNode& node = *nodes[i];
        if (nodeStays[i]) {
            // The purge would have deleted the row, so its insert starts the node's life anew.
            Statement s = lockedPrepareCached("UPDATE nodes SET created_at = ?, updated_at = ? WHERE rowid = ?;");
            s.bindDouble(1, node.createdAt);
            s.bindDouble(2, node.updatedAt);
            s.bindInt(3, nodeBase + 1 + static_cast<int64_t>(i));
            s.step();
        } else {
            Statement s = lockedPrepareCached(
                "INSERT INTO nodes (rowid, id, label, layer, kind, repo_id, path, parent_id, summary, content, "
                "status, revision, citations_json, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
            s.bindInt(1, nodeBase + 1 + static_cast<int64_t>(i));
            bindNodeColumns(s, 2, node, citations[i]);
            s.step();
        }
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (textStays[i]) continue;
        const MemoryNode& node = *nodes[i];
        Statement s = lockedPrepareCached(
            "INSERT INTO nodes_fts (rowid, node_id, label, summary, content, path, kind) "
            "VALUES (?, ?, ?, ?, ?, ?, ?);");
        s.bindInt(1, textBase + 1 + static_cast<int64_t>(i));
        bindNodeTextColumns(s, 2, node);
        s.step();
    }
    for (size_t i = 0; i < edges.size(); ++i) {
        if (edgeStays[i]) continue;
        const MemoryEdge& edge = *edges[i];
        Statement s = lockedPrepareCached(
            "INSERT INTO edges (rowid, id, source, target, kind, weight) VALUES (?, ?, ?, ?, ?, ?);");
        s.bindInt(1, edgeBase + 1 + static_cast<int64_t>(i));
        bindEdgeColumns(s, 2, edge);
        s.step();
    }
    return true;
}

} // namespace zavri
