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
// only take their new timestamps, full-text rows and edges are not touched at all. An old
// row with the same values elsewhere (every row after a file added or removed in the
// middle of the tree) moves to that id, which costs a node or an edge about half its
// delete and insert. Every other old row is deleted and every other new row inserted at
// the id it would get.

#include "VirerIruzorav/StoreImpl.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <sqlite3.h>

#include "FullTextCopy/FullTextIndex.hpp"
#include "VirerIruzorav/FullTextRow.hpp"
#include "VirerIruzorav/GraphChanges.hpp"
#include "VirerIruzorav/RepoPurge.hpp"

namespace zavri {

namespace {

// The rows the purge removes from one table. Only what the plan needs is kept of each: an
// old row is compared with the new row of its node or edge id while it is read, so that
// no text is copied out of the store.
struct OldRows {
    struct Row {
        int64_t same = -1; // the index of the new row whose values it holds exactly, or -1
        size_t bytes = 0;  // the length of its texts
    };
    std::unordered_map<int64_t, Row> byRowid;
    // Per new row: the row id of the one old row with its id, or none (no row, or several).
    std::vector<std::optional<int64_t>> held;
    std::vector<uint8_t> holders; // per new row: how many old rows hold its id (0, 1, or 2 for more)

    explicit OldRows(size_t count) : held(count), holders(count, 0) {}

    // `newRow` is the index of the new row of the same id, if any.
    void add(int64_t rowid, std::optional<size_t> newRow, bool same, size_t bytes) {
        byRowid.emplace(rowid, Row{same && newRow ? int64_t(*newRow) : -1, bytes});
        if (!newRow) return;
        const size_t i = *newRow;
        if (holders[i] == 0) held[i] = rowid;
        else held[i].reset();
        holders[i] = uint8_t(std::min(holders[i] + 1, 2));
    }
};

// Node ids, looked up by a view of a column's text.
struct IdHash {
    using is_transparent = void;
    size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};
using IdSet = std::unordered_set<std::string, IdHash, std::equal_to<>>;

// What becomes of a new row: it takes the old row already at its id (unchanged), an old
// row with the same values moves there, or it is inserted.
enum class Fate : uint8_t { insert, stay, move };

struct Plan {
    std::vector<Fate> fate;      // per new row
    std::vector<int64_t> from;   // per new row that moves: the id of the row it moves from
    std::vector<int64_t> doomed; // the old rows no new row takes, ascending

    // The rows that would move are deleted and inserted instead.
    void dropMoves() {
        for (size_t i = 0; i < fate.size(); ++i) {
            if (fate[i] != Fate::move) continue;
            fate[i] = Fate::insert;
            doomed.push_back(from[i]);
        }
        std::sort(doomed.begin(), doomed.end());
    }
};

// The n-th new row goes to id base + 1 + n.
Plan plan(const OldRows& old, int64_t base, size_t count) {
    Plan p;
    p.fate.assign(count, Fate::insert);
    p.from.assign(count, 0);
    std::unordered_set<int64_t> taken;
    for (size_t i = 0; i < count; ++i) {
        const int64_t rowid = base + 1 + static_cast<int64_t>(i);
        if (auto at = old.byRowid.find(rowid); at != old.byRowid.end() && at->second.same == int64_t(i)) {
            p.fate[i] = Fate::stay;
            taken.insert(rowid);
        }
    }
    // An old row that stays holds a new row's id, and ids are unique among the new rows, so
    // no other new row finds it by id.
    for (size_t i = 0; i < count; ++i) {
        if (p.fate[i] != Fate::insert) continue;
        const std::optional<int64_t>& from = old.held[i];
        if (!from || taken.count(*from) || old.byRowid.at(*from).same != int64_t(i)) continue;
        p.fate[i] = Fate::move;
        p.from[i] = *from;
        taken.insert(*from);
    }
    for (const auto& [rowid, row] : old.byRowid)
        if (!taken.count(rowid)) p.doomed.push_back(rowid);
    std::sort(p.doomed.begin(), p.doomed.end());
    return p;
}

// Moves the rows of a plan once its doomed rows are gone, each only when the id it goes to
// is free: a row whose id another move needs moves first. Every id moved to belongs to one
// new row, so the moves waiting on each other form chains, and rarely (rows that swap
// places) a ring, which is broken by deleting its first row (`remove`): the row is then
// inserted with the new ones.
template <typename Move, typename Remove>
void runMoves(Plan& p, int64_t base, const Move& move, const Remove& remove) {
    std::vector<size_t> moving;
    std::unordered_map<int64_t, size_t> bySource; // old row id -> its move
    for (size_t i = 0; i < p.fate.size(); ++i) {
        if (p.fate[i] != Fate::move) continue;
        bySource.emplace(p.from[i], moving.size());
        moving.push_back(i);
    }
    auto to = [&](size_t k) { return base + 1 + static_cast<int64_t>(moving[k]); };
    enum State : uint8_t { waiting, onPath, moved };
    std::vector<uint8_t> state(moving.size(), waiting);
    std::vector<size_t> path;
    for (size_t first = 0; first < moving.size(); ++first) {
        if (state[first] != waiting) continue;
        path.clear();
        bool ring = false;
        for (size_t k = first;;) {
            state[k] = onPath;
            path.push_back(k);
            auto occupant = bySource.find(to(k));
            if (occupant == bySource.end() || state[occupant->second] == moved) break;
            // A row met again can only be the path's first (one row moves to each id): a ring.
            if (state[occupant->second] == onPath) {
                ring = true;
                break;
            }
            k = occupant->second;
        }
        if (ring) {
            remove(p.from[moving[first]]);
            p.fate[moving[first]] = Fate::insert;
        }
        for (size_t j = path.size(); j-- > (ring ? 1 : 0);) move(moving[path[j]], p.from[moving[path[j]]], to(path[j]));
        for (size_t k : path) state[k] = moved;
    }
}

// What reading a row's words for a rebuild of the full-text index weighs against reading
// them to delete or insert the row: the rebuild also writes the whole index anew.
constexpr double kRebuildWeight = 1.25;

// The purged nodes' rows, then their rowids.
const std::string kPurgedNodesSQL = kNodeRowSelect + " WHERE " + RepoPurge::kNodeCondition + ";";
const std::string kInsertNodeSQL = "INSERT INTO nodes (rowid, " + NodeRow::columnList() + ") VALUES (" +
                                   Rows::placeholders(1 + NodeRow::count) + ");";
// The full-text rows and edges the purge removes are found through the indexes on node
// ids, or, when the repository holds most of the graph, by reading the table through and
// keeping the rows of its nodes: faster than a look-up per node. A full-text row is read
// as its id, then its columns in the content table (c0, the node id, first).
const std::string kPurgedTextsSQL = "SELECT id, " + FullTextRow::contentColumnList() +
                                    " FROM nodes_fts_content WHERE c0 IN " + RepoPurge::kNodeIds + ";";
const std::string kAllTextsSQL = "SELECT id, " + FullTextRow::contentColumnList() + " FROM nodes_fts_content;";
// A full-text row's column in a row of those two, behind the rowid.
constexpr int textColumn(int column) { return 1 + column; }
const std::string kPurgedEdgesSQL = EdgeRow::select() + " WHERE " + RepoPurge::kEdgeCondition + ";";
const std::string kAllEdgesSQL = EdgeRow::select() + ";";
const std::string kInsertTextContentSQL = "INSERT INTO nodes_fts_content (id, " + FullTextRow::contentColumnList() +
                                          ") VALUES (" + Rows::placeholders(1 + FullTextRow::count) + ");";
const std::string kInsertTextSQL = "INSERT INTO nodes_fts (rowid, " + FullTextRow::columnList() + ") VALUES (" +
                                   Rows::placeholders(1 + FullTextRow::count) + ");";
const std::string kInsertEdgeSQL = "INSERT INTO edges (rowid, " + EdgeRow::columnList() + ") VALUES (" +
                                   Rows::placeholders(1 + EdgeRow::count) + ");";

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
    // Every process that starts after would read the whole graph again otherwise.
    lockedSchedulePreparedWrite();
}

// The steps of one rewrite, on the rows it reads and plans (see the top of this file).
class VirerIruzorav::Impl::RepoGraphRewrite {
public:
    RepoGraphRewrite(Impl& store, const RepoGraph& graph) : store_(store), repoId_(graph.repo.id), graph_(graph) {}

    // False, with nothing written, when the rewrite cannot give exactly what the purge and
    // the upserts would.
    bool run() {
        if (!indexNewRows() || !readPurgedNodes() || !readPurgedTexts() || !readPurgedEdges() ||
            !noNewIdHeldElsewhere() || !findBases())
            return false;
        nodePlan_ = plan(oldNodes_, nodeBase_, nodes_.size());
        textPlan_ = plan(oldTexts_, textBase_, nodes_.size());
        edgePlan_ = plan(oldEdges_, edgeBase_, edges_.size());
        rebuildText_ = rebuildsText();
        if (!rebuildText_) textPlan_.dropMoves();
        deleteDoomedRows();
        moveRows();
        insertNewRows();
        return true;
    }

private:
    // The new rows, and the index of each by its node or edge id.
    bool indexNewRows() {
        for (const auto& row : graph_.rows) {
            if (const auto* node = std::get_if<MemoryNode>(&row)) {
                // An id written twice is updated in place by its second upsert: not this path.
                if (!nodeIndex_.emplace(node->id, nodes_.size()).second) return false;
                nodes_.push_back(node);
            } else {
                const auto& edge = std::get<MemoryEdge>(row);
                if (!edgeIndex_.emplace(edge.id, edges_.size()).second) return false;
                edges_.push_back(&edge);
            }
        }
        oldNodes_ = OldRows(nodes_.size());
        oldTexts_ = OldRows(nodes_.size());
        oldEdges_ = OldRows(edges_.size());
        return true;
    }
    static std::optional<size_t> indexOf(const std::unordered_map<std::string_view, size_t>& index,
                                         std::string_view id) {
        auto at = index.find(id);
        if (at == index.end()) return std::nullopt;
        return at->second;
    }

    // ---- what the purge would remove, each row compared with the new row of its id
    bool readPurgedNodes() {
        Statement s = store_.lockedPrepareCached(kPurgedNodesSQL.c_str());
        s.bindText(1, repoId_);
        while (s.step()) {
            const std::optional<size_t> i = indexOf(nodeIndex_, s.columnView(NodeRow::id));
            const bool same = i && sameNodeColumns(s, *nodes_[*i]);
            oldNodes_.add(s.columnInt(NodeRow::kRowid), i, same, 0);
            purgedNodeIds_.emplace(s.columnView(NodeRow::id));
        }
        // Row ids mostly run from 1 without gaps: a repository of half the largest holds half the graph.
        most_ = int64_t(oldNodes_.byRowid.size()) * 2 >= store_.lockedScalarInt("SELECT MAX(rowid) FROM nodes;");
        return true;
    }
    // Whether a value read through a table is one of the purged nodes' ids, as the purge's
    // comparison with them would say; none for a value that is not text (written by hand),
    // which is left to the purge itself.
    std::optional<bool> purgedNode(const Statement& s, int column) const {
        const int type = s.columnType(column);
        if (type == SQLITE_NULL) return false;
        if (type != SQLITE_TEXT) return std::nullopt;
        return purgedNodeIds_.count(s.columnView(column)) > 0;
    }
    bool readPurgedTexts() {
        Statement s = store_.lockedPrepareCached((most_ ? kAllTextsSQL : kPurgedTextsSQL).c_str());
        if (!most_) s.bindText(1, repoId_);
        while (s.step()) {
            if (most_) {
                const std::optional<bool> purged = purgedNode(s, textColumn(0));
                if (!purged) return false;
                if (!*purged) continue;
            }
            const std::optional<size_t> i = indexOf(nodeIndex_, s.columnView(textColumn(0)));
            // The texts after the node id, compared with the new node's and counted.
            bool same = i.has_value();
            size_t bytes = 0;
            for (int column = 1; column < FullTextRow::count; ++column) {
                const std::string_view text = s.columnView(textColumn(column));
                same = same && text == nodes_[*i]->*FullTextRow::kMembers[size_t(column)];
                bytes += text.size();
            }
            oldTexts_.add(s.columnInt(0), i, same, bytes);
        }
        return true;
    }
    bool readPurgedEdges() {
        Statement s = store_.lockedPrepareCached((most_ ? kAllEdgesSQL : kPurgedEdgesSQL).c_str());
        if (!most_) {
            s.bindText(1, repoId_);
            s.bindText(2, repoId_);
        }
        while (s.step()) {
            if (most_) {
                const std::optional<bool> source = purgedNode(s, EdgeRow::source),
                                          target = purgedNode(s, EdgeRow::target);
                if (!source || !target || s.columnType(EdgeRow::kind) != SQLITE_TEXT) return false;
                const std::string_view kind = s.columnView(EdgeRow::kind);
                if (!(*source || *target) || RepoPurge::keepsEdgeKind(kind)) continue;
            }
            const std::optional<size_t> i = indexOf(edgeIndex_, s.columnView(EdgeRow::id));
            const bool same = i && sameEdgeColumns(s, *edges_[*i]);
            oldEdges_.add(s.columnInt(EdgeRow::kRowid), i, same, 0);
        }
        return true;
    }

    // A new row whose id is held by a row the purge keeps would update that row in place;
    // a full-text row of a new node that the purge keeps would be removed by its upsert.
    // Both happen only in stores written by hand: leave them to the purge and the upserts.
    bool noNewIdHeldElsewhere() {
        const auto exists = [this](const char* sql, const std::string& id) {
            Statement s = store_.lockedPrepareCached(sql);
            s.bindText(1, id);
            return s.step();
        };
        for (size_t i = 0; i < nodes_.size(); ++i) {
            if (!oldNodes_.holders[i] && exists("SELECT 1 FROM nodes WHERE id = ?;", nodes_[i]->id)) return false;
            if (!oldTexts_.holders[i] && exists("SELECT 1 FROM nodes_fts_content WHERE c0 = ?;", nodes_[i]->id))
                return false;
        }
        for (size_t i = 0; i < edges_.size(); ++i)
            if (!oldEdges_.holders[i] && exists("SELECT 1 FROM edges WHERE id = ?;", edges_[i]->id)) return false;
        return true;
    }

    // The largest row id the purge leaves in a table: new rows follow it. The purged rows
    // mostly end the table in one run of consecutive ids, passed over with one look-up.
    int64_t largestKept(const char* sql, const OldRows& purged) {
        std::vector<int64_t> ids;
        ids.reserve(purged.byRowid.size());
        for (const auto& [rowid, row] : purged.byRowid) ids.push_back(rowid);
        std::sort(ids.begin(), ids.end());
        for (int64_t atMost = std::numeric_limits<int64_t>::max();;) {
            Statement s = store_.lockedPrepareCached(sql);
            s.bindInt(1, atMost);
            if (!s.step() || s.columnIsNull(0)) return int64_t(0);
            const int64_t largest = s.columnInt(0);
            auto at = std::lower_bound(ids.begin(), ids.end(), largest);
            if (at == ids.end() || *at != largest) return largest;
            while (at != ids.begin() && *(at - 1) == *at - 1) --at;
            if (*at == std::numeric_limits<int64_t>::min()) return int64_t(0);
            atMost = *at - 1;
        }
    }
    bool findBases() {
        nodeBase_ = largestKept("SELECT MAX(rowid) FROM nodes WHERE rowid <= ?;", oldNodes_);
        textBase_ = largestKept("SELECT MAX(id) FROM nodes_fts_content WHERE id <= ?;", oldTexts_);
        edgeBase_ = largestKept("SELECT MAX(rowid) FROM edges WHERE rowid <= ?;", oldEdges_);
        const int64_t room = std::numeric_limits<int64_t>::max() - static_cast<int64_t>(nodes_.size() + edges_.size());
        // SQLite would pick ids at random past the largest.
        return nodeBase_ < room && textBase_ < room && edgeBase_ < room;
    }

    // The full-text index holds the row id with every word of a row, so a full-text row
    // cannot move by itself: it is deleted (its words read again) and inserted (read once
    // more). When the rows that would be read that way outweigh the whole table, the rows
    // are written to the table's content alone and the index is rebuilt from it, reading
    // every row once.
    bool rebuildsText() {
        const auto bytes = [](const OldRows::Row& o) { return double(o.bytes); };
        double moved = 0, doomed = 0, repository = 0;
        for (size_t i = 0; i < nodes_.size(); ++i)
            if (textPlan_.fate[i] == Fate::move) moved += bytes(oldTexts_.byRowid.at(textPlan_.from[i]));
        if (moved == 0) return false;
        for (int64_t rowid : textPlan_.doomed) doomed += bytes(oldTexts_.byRowid.at(rowid));
        for (const auto& [rowid, row] : oldTexts_.byRowid) repository += bytes(row);
        // Writing the content directly needs the table as declared here, on a connection that allows it.
        int defensive = 0;
        sqlite3_db_config(store_.db_, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
        if (defensive || !FullText::declaredAsExpected(store_.db_)) return false;
        // The other rows of the table are taken to be the size of this repository's.
        const double rows = double(store_.lockedScalarInt("SELECT COUNT(*) FROM nodes_fts_content;"));
        const double table = repository / double(oldTexts_.byRowid.size()) * rows;
        return doomed + 2 * moved > kRebuildWeight * (table - doomed);
    }

    static constexpr const char* kDeleteEdge = "DELETE FROM edges WHERE rowid = ?;";
    static constexpr const char* kDeleteNode = "DELETE FROM nodes WHERE rowid = ?;";
    const char* deleteText() const {
        return rebuildText_ ? "DELETE FROM nodes_fts_content WHERE id = ?;" : "DELETE FROM nodes_fts WHERE rowid = ?;";
    }
    void deleteRows(const char* sql, const std::vector<int64_t>& rowids) {
        for (int64_t rowid : rowids) {
            Statement s = store_.lockedPrepareCached(sql);
            s.bindInt(1, rowid);
            s.step();
        }
    }
    // ---- deletions first, so no new or moved row meets an old one of the same id
    void deleteDoomedRows() {
        deleteRows(kDeleteEdge, edgePlan_.doomed);
        deleteRows(deleteText(), textPlan_.doomed);
        deleteRows(kDeleteNode, nodePlan_.doomed);
    }

    // ---- the rows that move, each to an id already freed
    void moveRows() {
        const auto moveRow = [this](const char* sql, int64_t from, int64_t to) {
            Statement s = store_.lockedPrepareCached(sql);
            s.bindInt(1, to);
            s.bindInt(2, from);
            s.step();
        };
        runMoves(
            nodePlan_, nodeBase_,
            [&](size_t i, int64_t from, int64_t to) {
                // The purge would have deleted the row, so its insert starts the node's life anew.
                Statement s = store_.lockedPrepareCached(
                    "UPDATE nodes SET rowid = ?, created_at = ?, updated_at = ? WHERE rowid = ?;");
                s.bindInt(1, to);
                s.bindDouble(2, nodes_[i]->createdAt);
                s.bindDouble(3, nodes_[i]->updatedAt);
                s.bindInt(4, from);
                s.step();
            },
            [&](int64_t from) { deleteRows(kDeleteNode, {from}); });
        runMoves(
            textPlan_, textBase_,
            [&](size_t, int64_t from, int64_t to) {
                moveRow("UPDATE nodes_fts_content SET id = ? WHERE id = ?;", from, to);
            },
            [&](int64_t from) { deleteRows(deleteText(), {from}); });
        runMoves(
            edgePlan_, edgeBase_,
            [&](size_t, int64_t from, int64_t to) { moveRow("UPDATE edges SET rowid = ? WHERE rowid = ?;", from, to); },
            [&](int64_t from) { deleteRows(kDeleteEdge, {from}); });
    }

    // ---- the new rows, each at the id it would get
    void insertNewRows() {
        for (size_t i = 0; i < nodes_.size(); ++i) {
            const MemoryNode& node = *nodes_[i];
            if (nodePlan_.fate[i] == Fate::stay) {
                Statement s = store_.lockedPrepareCached(
                    "UPDATE nodes SET created_at = ?, updated_at = ? WHERE rowid = ?;");
                s.bindDouble(1, node.createdAt);
                s.bindDouble(2, node.updatedAt);
                s.bindInt(3, nodeBase_ + 1 + static_cast<int64_t>(i));
                s.step();
            } else if (nodePlan_.fate[i] == Fate::insert) {
                Statement s = store_.lockedPrepareCached(kInsertNodeSQL.c_str());
                s.bindInt(1, nodeBase_ + 1 + static_cast<int64_t>(i));
                bindNodeColumns(s, 2, node);
                s.step();
            }
        }
        for (size_t i = 0; i < nodes_.size(); ++i) {
            if (textPlan_.fate[i] != Fate::insert) continue;
            Statement s = store_.lockedPrepareCached((rebuildText_ ? kInsertTextContentSQL : kInsertTextSQL).c_str());
            s.bindInt(1, textBase_ + 1 + static_cast<int64_t>(i));
            bindNodeTextColumns(s, 2, *nodes_[i]);
            s.step();
        }
        if (rebuildText_) store_.lockedExec("INSERT INTO nodes_fts (nodes_fts) VALUES ('rebuild');");
        for (size_t i = 0; i < edges_.size(); ++i) {
            if (edgePlan_.fate[i] != Fate::insert) continue;
            Statement s = store_.lockedPrepareCached(kInsertEdgeSQL.c_str());
            s.bindInt(1, edgeBase_ + 1 + static_cast<int64_t>(i));
            bindEdgeColumns(s, 2, *edges_[i]);
            s.step();
        }
    }

    Impl& store_;
    const std::string& repoId_;
    const RepoGraph& graph_;
    std::vector<const MemoryNode*> nodes_;
    std::vector<const MemoryEdge*> edges_;
    std::unordered_map<std::string_view, size_t> nodeIndex_, edgeIndex_;
    OldRows oldNodes_{0}, oldTexts_{0}, oldEdges_{0};
    IdSet purgedNodeIds_;
    bool most_ = false; // the repository holds most of the graph: its rows are read through the tables
    int64_t nodeBase_ = 0, textBase_ = 0, edgeBase_ = 0;
    Plan nodePlan_, textPlan_, edgePlan_;
    bool rebuildText_ = false;
};

bool VirerIruzorav::Impl::lockedRewriteRepoGraph(const RepoGraph& graph) {
    return RepoGraphRewrite(*this, graph).run();
}

} // namespace zavri
