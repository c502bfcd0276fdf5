// The graph stamp and what is kept under it: the query's prepared scopes, brought up
// to date by the record of changes, and the graph counts of the statistics; and the
// statistics of the activity log from its running totals.

#include "VirerIruzorav/QueryCache.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <sqlite3.h>

#include "DirozIzoz/FreeMemory.hpp"
#include "FullTextCopy/FullTextIndex.hpp"
#include "VirerIruzorav/Decisions.hpp"
#include "VirerIruzorav/GraphChanges.hpp"

namespace zavri {

namespace {

const std::string& decisionOfNodeSQL() {
    static const std::string sql = "SELECT " + isDecisionSQL() + " FROM nodes WHERE id = ?;";
    return sql;
}

using Place = ListingPlace;

// The listing's order: layer ascending (as stored, byte by byte), then the latest update first.
bool listedBefore(const Place& a, const Place& b) {
    return a.layer < b.layer || (a.layer == b.layer && a.updatedAt > b.updatedAt);
}
bool sameListingPlace(const Place& a, const Place& b) { return a.layer == b.layer && a.updatedAt == b.updatedAt; }

// Whether the columns of a node row that the listing sorts and filters by (layer,
// repo_id, status, updated_at) hold values of the schema's types, whose order is known
// here. (A template: the store's statement type is private to it.)
template <class Row>
bool placeable(const Row& row) {
    const int updatedType = row.columnType(NodeRow::updatedAt);
    return row.columnType(NodeRow::layer) == SQLITE_TEXT && row.columnType(NodeRow::repoId) == SQLITE_TEXT &&
           row.columnType(NodeRow::status) == SQLITE_TEXT &&
           (updatedType == SQLITE_FLOAT || updatedType == SQLITE_INTEGER);
}

// The listing's place of a node row read by kNodeRowSelect, its layer text kept by the scope.
template <class Scope, class Row>
ListingPlace placeOf(Scope& scope, const Row& row) {
    return ListingPlace{scope.layerText(row.columnView(NodeRow::layer)), row.columnDouble(NodeRow::updatedAt),
                        row.columnInt(NodeRow::kRowid)};
}

// Whether an integer converts to a double exactly, so that comparing the doubles
// compares the values as SQLite does.
bool exactAsDouble(int64_t value) {
    constexpr int64_t kLimit = int64_t(1) << 53;
    return value >= -kLimit && value <= kLimit;
}

// Lets go of the room a list was read into beyond its rows but for one change's worth:
// a list of its exact size is moved whole to an allocation twice as large by the first
// node a change adds, which costs the query after a write more than the change itself.
template <class T>
void fitWithRoomForChanges(std::vector<T>& list) {
    if (list.capacity() <= list.size() + kMaxChangedRows) return;
    std::vector<T> fitted;
    fitted.reserve(list.size() + kMaxChangedRows);
    fitted.insert(fitted.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    list.swap(fitted);
}

} // namespace

void shedNodeTexts(MemoryNode& node) {
    std::string().swap(node.label);
    std::string().swap(node.kind);
    std::string().swap(node.repoId);
    std::string().swap(node.path);
    node.parentId.reset();
    std::string().swap(node.summary);
    std::string().swap(node.content);
    std::vector<std::string>().swap(node.citations);
}

bool VirerIruzorav::Impl::QueryScope::shedTexts() {
    if (textsShed || !placed || !prepared->keepsVectors()) return false;
    // Each id was read between its node's texts: copied elsewhere before the texts go,
    // the pages they filled come free whole and can be handed back.
    std::vector<std::string> ids;
    ids.reserve(candidates.size());
    for (const MemoryNode& node : candidates) ids.emplace_back(node.id);
    for (size_t i = 0; i < candidates.size(); ++i) {
        shedNodeTexts(candidates[i]);
        candidates[i].id.swap(ids[i]);
    }
    ids = {};
    // The prepared candidates refer to the lists themselves, not to their rows.
    fitWithRoomForChanges(candidates);
    fitWithRoomForChanges(places);
    edges.shrink_to_fit();
    edgeRowids.shrink_to_fit();
    textsShed = true;
    return true;
}

void releaseReadPages(sqlite3* db, bool trimHeap) {
    sqlite3_db_release_memory(db);
    if (trimHeap) handBackFreeMemory();
}

// A statement still holding a mapped page keeps the mapping until a later one ends; a
// failure to map leaves the reads as they are, through the page cache.
WholeReadMapping::WholeReadMapping(sqlite3* db) : db_(db) {
    // Beyond any store's size; SQLite lowers it to the most it was built to map.
    sqlite3_exec(db_, "PRAGMA mmap_size = 17179869184;", nullptr, nullptr, nullptr);
}

WholeReadMapping::~WholeReadMapping() { sqlite3_exec(db_, "PRAGMA mmap_size = 0;", nullptr, nullptr, nullptr); }

std::optional<VirerIruzorav::GraphStamp> VirerIruzorav::Impl::lockedGraphStamp() {
    if (!queryCache_) queryCache_ = std::make_shared<QueryCache>();
    QueryCache& cache = *queryCache_;
    // Read before every query and again before its hits: compiled once.
    const auto scalar = [&](const char* sql) {
        Statement s = lockedPrepareCached(sql);
        return s.step() ? s.columnInt(0) : int64_t(0);
    };
    try {
        GraphStamp stamp;
        stamp.schemaVersion = scalar("PRAGMA schema_version;");
        // A changed schema may have lost the triggers (a table dropped and made again):
        // without all of them a write could go unnoticed.
        if (cache.checkedSchemaVersion != stamp.schemaVersion) {
            cache.triggersPresent = GraphChanges::triggersCount(db_);
            cache.triggersRecord = cache.triggersPresent && GraphChanges::triggersRecord(db_);
            cache.counterHasOrigin = GraphChanges::counterHasOrigin(db_);
            cache.fullTextDeclared = FullText::declaredAsExpected(db_);
            if (!cache.fullTextDeclared) cache.lexical = QueryCache::Lexical();
            cache.checkedSchemaVersion = stamp.schemaVersion;
        }
        if (!cache.triggersPresent) return std::nullopt;
        // No row yet: nothing has been written since the counter came to the store. A
        // store whose counter could not be given its identity (read-only when opened) has
        // none: its stamps are as they were before it.
        Statement s = lockedPrepareCached(cache.counterHasOrigin
                                              ? "SELECT value, origin FROM graph_generation WHERE id = 1;"
                                              : "SELECT value, NULL FROM graph_generation WHERE id = 1;");
        if (s.step()) {
            stamp.generation = s.columnInt(0);
            stamp.origin = s.columnInt(1);
        }
        return stamp;
    } catch (const ZodezAzuzu&) {
        cache.checkedSchemaVersion.reset();
        return std::nullopt;
    }
}

bool VirerIruzorav::Impl::lockedReadsCommittedState() const { return answering_ || sqlite3_get_autocommit(db_); }

std::optional<VirerIruzorav::GraphStamp> VirerIruzorav::Impl::graphStamp() {
    std::lock_guard guard(lock_);
    return lockedGraphStamp();
}

VirerIruzorav::Impl::QueryCache& VirerIruzorav::Impl::lockedQueryCache(const std::optional<GraphStamp>& stamp) {
    if (!queryCache_) queryCache_ = std::make_shared<QueryCache>();
    QueryCache& cache = *queryCache_;
    if (stamp && cache.stamp == stamp) return cache;
    bool advanced = false;
    // Brought up to date by what the generations since touched, when the record tells.
    if (stamp && cache.stamp && cache.triggersRecord && countedAlike(*cache.stamp, *stamp) &&
        cache.stamp->generation < stamp->generation && lockedReadsCommittedState()) {
        const std::optional<GraphChanges::Delta> delta = GraphChanges::read(db_, cache.stamp->generation,
                                                                            stamp->generation, kMaxChangedRows);
        if (delta) {
            try {
                for (size_t i = 0; i < cache.scopes.size();) {
                    if (lockedUpdateScope(*cache.scopes[i], delta->nodes, delta->edges)) {
                        ++i;
                    } else {
                        cache.scopes.erase(cache.scopes.begin() + std::ptrdiff_t(i));
                    }
                }
                QueryCache::Lexical& lexical = cache.lexical;
                lexical.repositoryRows.clear();
                if (lexical.index && !lockedFollowFullText(*lexical.index, lexical.indexRecords, *delta)) {
                    lexical.index.reset();
                    lexical.indexRecords.clear();
                }
                if (!delta->nodes.empty() || !delta->edges.empty()) {
                    if (cache.graphCounts && cache.countsFollow)
                        lockedFollowCounts(*cache.graphCounts, delta->nodes, delta->edges);
                    else cache.graphCounts.reset();
                    // The pages of the changed rows: trimming the heap would cost about as
                    // much as bringing the candidates up to date.
                    releaseReadPages(db_, false);
                }
                advanced = true;
            } catch (const ZodezAzuzu&) {
            }
        }
    }
    if (!advanced) cache.clear();
    cache.stamp = stamp;
    return cache;
}

bool VirerIruzorav::Impl::lockedFollowFullText(HybridRetrieval::Detail::LexicalIndex& index, std::string& records,
                                               const GraphChanges::Delta& delta) {
    if (delta.fullTextRows.empty() && delta.nodes.empty()) return true;
    const std::optional<FullText::IndexState> state = FullText::updateIndex(db_, index, delta.fullTextRows,
                                                                            delta.nodes);
    if (!state) return false;
    records = state->records;
    return true;
}

std::unique_ptr<VirerIruzorav::Impl::QueryScope> VirerIruzorav::Impl::lockedReadScope(
    const std::optional<std::string>& repoId, bool includeSuperseded, bool rankedOnly) {
    auto scope = std::make_unique<QueryScope>();
    scope->repoId = repoId;
    scope->includeSuperseded = includeSuperseded;
    // The rows are read in no particular order and put in the listing's order here: the
    // listing sorts rows of equal place by rowid (it reads them in rowid order, and its
    // sort keeps the order of equal keys), and sorting whole rows costs SQLite far more.
    // Where a place cannot be compared exactly here, the listing itself is read.
    bool sortable = true;
    const auto readPlace = [&](const Statement& row) {
        if (!scope->placed) return;
        if (!placeable(row)) {
            scope->placed = false;
            scope->places.clear();
            sortable = false;
            return;
        }
        if (row.columnType(NodeRow::updatedAt) == SQLITE_INTEGER)
            sortable = sortable && exactAsDouble(row.columnInt(NodeRow::updatedAt));
        scope->places.push_back(placeOf(*scope, row));
    };
    std::vector<MemoryNode> read = lockedAllNodes(repoId, includeSuperseded, readPlace, false, rankedOnly);
    if (sortable) {
        // Only a placed scope knows the rowids its hits are read back by.
        scope->rankedOnly = rankedOnly;
        std::vector<uint32_t> order(read.size());
        std::iota(order.begin(), order.end(), 0u);
        const std::vector<Place>& places = scope->places;
        // listedBefore's order, then rowids; a store has a few layers, so each place's
        // layer compares by its rank among them rather than as text.
        std::vector<std::string_view> layers;
        for (const Place& place : places) {
            if (layers.empty() || layers.back() != place.layer) layers.push_back(place.layer);
        }
        std::sort(layers.begin(), layers.end());
        layers.erase(std::unique(layers.begin(), layers.end()), layers.end());
        std::vector<uint32_t> layerRank(places.size());
        for (size_t i = 0; i < places.size(); ++i) {
            if (i > 0 && places[i].layer == places[i - 1].layer) {
                layerRank[i] = layerRank[i - 1];
                continue;
            }
            layerRank[i] = uint32_t(std::lower_bound(layers.begin(), layers.end(), places[i].layer) - layers.begin());
        }
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            if (layerRank[a] != layerRank[b]) return layerRank[a] < layerRank[b];
            if (places[a].updatedAt != places[b].updatedAt) return places[a].updatedAt > places[b].updatedAt;
            return places[a].rowid < places[b].rowid;
        });
        std::vector<Place> listedPlaces;
        listedPlaces.reserve(read.size());
        scope->candidates.reserve(read.size());
        for (const uint32_t i : order) {
            scope->candidates.push_back(std::move(read[i]));
            listedPlaces.push_back(std::move(scope->places[i]));
        }
        scope->places = std::move(listedPlaces);
    } else {
        read.clear();
        scope->placed = true;
        scope->places.clear();
        scope->candidates = lockedAllNodes(repoId, includeSuperseded, readPlace);
    }
    scope->edges = lockedAllEdges(repoId, repoId ? nullptr : &scope->edgeRowids);
    scope->prepared = std::make_unique<HybridRetrieval::Detail::PreparedCandidates>(scope->candidates, scope->edges,
                                                                                    true);
    return scope;
}

void VirerIruzorav::Impl::QueryScope::listCandidates() {
    if (candidates.size() == prepared->size()) return;
    if (listedById.valid()) {
        try {
            candidates = listedById.get();
        } catch (...) {
            // Not listed there (no thread to be had, no memory): listed here.
        }
    }
    if (candidates.size() != prepared->size())
        candidates = candidatesById([&](size_t i) { return prepared->id(i); }, prepared->size());
}

bool VirerIruzorav::Impl::lockedReadChangedNodes(QueryScope& scope, const std::vector<std::string>& nodeIds,
                                                 std::vector<ChangedNode>& changed) {
    for (const std::string& id : nodeIds) {
        Statement s = lockedPrepareCached(kNodeByIdSQL.c_str());
        s.bindText(1, id);
        if (!s.step()) continue; // deleted
        if (!placeable(s)) return false;
        MemoryNode node = readNode(s);
        if (scope.repoId && node.repoId != *scope.repoId) continue;
        if (!scope.includeSuperseded && s.columnText(NodeRow::status) == "superseded") continue;
        changed.push_back(ChangedNode{std::move(node), placeOf(scope, s)});
    }
    return true;
}

bool VirerIruzorav::Impl::lockedReadChangedEdges(QueryScope& scope, const std::vector<std::string>& edgeIds,
                                                 bool edgesInFile, ChangedEdges& out) {
    if (scope.repoId) {
        // A repository's edges are those between its nodes, listed by a join: read again.
        out.edges = lockedAllEdges(scope.repoId);
        out.previousEdge.assign(out.edges.size(), -1);
        return true;
    }
    if (edgeIds.empty()) {
        out.previousEdge.resize(edgesInFile ? scope.edgeSources.size() : scope.edges.size());
        for (size_t e = 0; e < out.previousEdge.size(); ++e) out.previousEdge[e] = int64_t(e);
        return true;
    }
    std::vector<std::pair<int64_t, MemoryEdge>> read;
    for (const std::string& id : edgeIds) {
        Statement s = lockedPrepareCached(kEdgeByIdSQL.c_str());
        s.bindText(1, id);
        if (!s.step()) continue;
        read.emplace_back(s.columnInt(EdgeRow::kRowid), readEdge(s));
    }
    std::sort(read.begin(), read.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The unchanged edges keep their rowid order; those read again are put among them.
    const std::unordered_set<std::string_view> touched(edgeIds.begin(), edgeIds.end());
    out.edges.reserve(scope.edges.size() + read.size());
    out.edgeRowids.reserve(scope.edges.size() + read.size());
    const auto takeRead = [&](size_t next) {
        out.edgeRowids.push_back(read[next].first);
        out.edges.push_back(std::move(read[next].second));
        out.previousEdge.push_back(-1);
    };
    size_t next = 0;
    for (size_t i = 0; i < scope.edges.size(); ++i) {
        const int64_t rowid = scope.edgeRowids[i];
        for (; next < read.size() && read[next].first < rowid; ++next) takeRead(next);
        if (touched.count(scope.edges[i].id)) continue;
        if (next < read.size() && read[next].first == rowid) return false; // a rowid listed twice
        out.edgeRowids.push_back(rowid);
        out.edges.push_back(std::move(scope.edges[i]));
        out.previousEdge.push_back(int64_t(i));
    }
    for (; next < read.size(); ++next) takeRead(next);
    return true;
}

namespace {

// Where each entry of a scope's listing comes from after a change: an unchanged node by
// its position (>= 0), or a changed one by its index among the changed (-1 - index); and,
// for each changed node, the position it keeps (SIZE_MAX when it moves).
struct ListingMerge {
    std::vector<int64_t> source;
    std::vector<size_t> stays;
};

// The new listing: unchanged nodes keep their order; a changed node that keeps its place
// and rowid keeps its position; the others go where the listing sorts them, which is known
// only when no other node sorts the same (none otherwise: the scope is read whole).
std::optional<ListingMerge> mergeListing(const std::vector<MemoryNode>& candidates, const std::vector<Place>& places,
                                         const HybridRetrieval::Detail::IdIndex& index,
                                         const std::vector<std::string>& nodeIds,
                                         const std::vector<ChangedNode>& changed) {
    const size_t n = candidates.size();
    // The touched nodes' positions, found through the prepared id index rather than by
    // reading every candidate's id. With repeated ids (which the index maps to their
    // later position) every candidate is looked at.
    std::unordered_map<std::string_view, size_t> touched;
    touched.reserve(nodeIds.size());
    std::vector<uint8_t> isTouched(n, 0);
    for (const std::string& id : nodeIds) {
        const int64_t at = index.hasDuplicates() ? -1 : index.find(id);
        touched.emplace(id, at < 0 ? SIZE_MAX : size_t(at));
        if (at >= 0) isTouched[size_t(at)] = 1;
    }
    if (index.hasDuplicates()) {
        for (size_t i = 0; i < n; ++i) {
            auto it = touched.find(candidates[i].id);
            if (it == touched.end()) continue;
            it->second = i;
            isTouched[i] = 1;
        }
    }
    ListingMerge merge;
    std::vector<size_t>& stays = merge.stays;
    stays.assign(changed.size(), SIZE_MAX);
    for (size_t c = 0; c < changed.size(); ++c) {
        const size_t before = touched.at(changed[c].node.id);
        if (before != SIZE_MAX && sameListingPlace(places[before], changed[c].place) &&
            places[before].rowid == changed[c].place.rowid)
            stays[c] = before;
    }
    std::vector<size_t> moving;
    for (size_t c = 0; c < changed.size(); ++c) {
        if (stays[c] == SIZE_MAX) moving.push_back(c);
    }
    std::sort(moving.begin(), moving.end(),
              [&](size_t a, size_t b) { return listedBefore(changed[a].place, changed[b].place); });
    for (size_t k = 1; k < moving.size(); ++k) {
        if (sameListingPlace(changed[moving[k - 1]].place, changed[moving[k]].place)) return std::nullopt;
    }
    // Positions of the nodes that stay where they are (unchanged ones and those kept in
    // place); what each of the few changed in place now is.
    std::unordered_map<size_t, size_t> keptChange; // old position -> changed node
    for (size_t c = 0; c < changed.size(); ++c) {
        if (stays[c] != SIZE_MAX) keptChange.emplace(stays[c], c);
    }
    const auto changedInPlace = [&](size_t i) {
        const auto it = keptChange.find(i);
        return it == keptChange.end() ? SIZE_MAX : it->second;
    };
    std::vector<uint32_t> staying; // old positions, in order
    staying.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (isTouched[i] && changedInPlace(i) == SIZE_MAX) continue;
        staying.push_back(uint32_t(i));
    }
    const auto placeNow = [&](size_t i) -> const Place& {
        const size_t c = isTouched[i] ? changedInPlace(i) : SIZE_MAX;
        return c != SIZE_MAX ? changed[c].place : places[i];
    };
    std::vector<size_t> insertAt(moving.size());
    for (size_t k = 0; k < moving.size(); ++k) {
        const Place& place = changed[moving[k]].place;
        const auto at = std::lower_bound(staying.begin(), staying.end(), place,
                                         [&](uint32_t i, const Place& p) { return listedBefore(placeNow(i), p); });
        if (at != staying.end() && sameListingPlace(placeNow(*at), place)) return std::nullopt;
        insertAt[k] = size_t(at - staying.begin());
    }

    std::vector<int64_t>& source = merge.source;
    source.reserve(staying.size() + moving.size());
    size_t k = 0;
    for (size_t at = 0; at <= staying.size(); ++at) {
        for (; k < moving.size() && insertAt[k] == at; ++k) source.push_back(-1 - int64_t(moving[k]));
        if (at == staying.size()) break;
        const size_t i = staying[at];
        const size_t c = isTouched[i] ? changedInPlace(i) : SIZE_MAX;
        source.push_back(c != SIZE_MAX ? -1 - int64_t(c) : int64_t(i));
    }
    return merge;
}

// Puts the listing the merge describes in place. The listing up to the first entry that
// moves stays where it is (a node changed in its place is written over); only the rest is
// put together again. A node remembered lands among the few of the last layer, so most of
// the listing is never moved.
void applyListing(std::vector<MemoryNode>& candidates, std::vector<Place>& places, std::vector<ChangedNode>& changed,
                  const ListingMerge& merge) {
    const std::vector<int64_t>& source = merge.source;
    const size_t total = source.size();
    const auto placeBefore = [&](size_t at) -> int64_t {
        if (source[at] >= 0) return source[at];
        const size_t kept = merge.stays[size_t(-1 - source[at])];
        return kept == SIZE_MAX ? -1 : int64_t(kept);
    };
    size_t same = 0;
    for (; same < total && placeBefore(same) == int64_t(same); ++same) {
        if (source[same] >= 0) continue;
        ChangedNode& c = changed[size_t(-1 - source[same])];
        candidates[same] = std::move(c.node);
        places[same] = std::move(c.place);
    }
    std::vector<MemoryNode> tail;
    std::vector<Place> tailPlaces;
    tail.reserve(total - same);
    tailPlaces.reserve(total - same);
    for (size_t at = same; at < total; ++at) {
        if (source[at] >= 0) {
            tail.push_back(std::move(candidates[size_t(source[at])]));
            tailPlaces.push_back(std::move(places[size_t(source[at])]));
        } else {
            ChangedNode& c = changed[size_t(-1 - source[at])];
            tail.push_back(std::move(c.node));
            tailPlaces.push_back(std::move(c.place));
        }
    }
    candidates.erase(candidates.begin() + std::ptrdiff_t(same), candidates.end());
    places.erase(places.begin() + std::ptrdiff_t(same), places.end());
    candidates.insert(candidates.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    places.insert(places.end(), std::make_move_iterator(tailPlaces.begin()), std::make_move_iterator(tailPlaces.end()));
}

} // namespace

bool VirerIruzorav::Impl::lockedUpdateScope(QueryScope& scope, const std::vector<std::string>& nodeIds,
                                            const std::vector<std::string>& edgeIds) {
    if (nodeIds.empty() && edgeIds.empty()) return true;
    if (!scope.placed) return false;
    // A change of nodes alone leaves the edges of a scope taken from a prepared file there.
    const bool edgesInFile = scope.edgesFile && !scope.repoId && edgeIds.empty();
    if (!edgesInFile) scope.readEdgesFromFile();
    scope.listCandidates();
    scope.hitNodes.clear();

    // Everything is read first: a failing read leaves the scope as it was (and dropped).
    std::vector<ChangedNode> changed;
    ChangedEdges edges;
    if (!lockedReadChangedNodes(scope, nodeIds, changed) || !lockedReadChangedEdges(scope, edgeIds, edgesInFile, edges))
        return false;
    const std::optional<ListingMerge> merge = mergeListing(scope.candidates, scope.places, scope.prepared->index(),
                                                           nodeIds, changed);
    if (!merge) return false;
    std::vector<int64_t> previousPosition(merge->source.size());
    for (size_t at = 0; at < previousPosition.size(); ++at)
        previousPosition[at] = merge->source[at] >= 0 ? merge->source[at] : -1;
    applyListing(scope.candidates, scope.places, changed, *merge);
    scope.rowPositions.clear();

    if (scope.repoId || !edgeIds.empty()) {
        scope.edges = std::move(edges.edges);
        if (!scope.repoId) scope.edgeRowids = std::move(edges.edgeRowids);
    }
    const HybridRetrieval::Detail::EdgeEnds ends = edgesInFile ? HybridRetrieval::Detail::EdgeEnds(
                                                                     scope.edgeSources, scope.edgeTargets,
                                                                     [&]() -> const std::vector<MemoryEdge>& {
                                                                         scope.readEdgesFromFile();
                                                                         return scope.edges;
                                                                     })
                                                               : HybridRetrieval::Detail::EdgeEnds(scope.edges);
    scope.prepared = std::make_unique<HybridRetrieval::Detail::PreparedCandidates>(
        scope.candidates, ends, *scope.prepared, previousPosition, edges.previousEdge);
    // The changed nodes' vectors are made: their texts go as the others' went.
    if (scope.textsShed) {
        for (size_t i = 0; i < scope.candidates.size(); ++i) {
            if (previousPosition[i] < 0) shedNodeTexts(scope.candidates[i]);
        }
    }
    return true;
}

void VirerIruzorav::Impl::lockedGraphCounts(DodovArovu& stats) {
    const std::optional<GraphStamp> stamp = lockedGraphStamp();
    // Counts read inside a transaction may yet be rolled back: not kept.
    QueryCache* cache = stamp && sqlite3_get_autocommit(db_) ? &lockedQueryCache(stamp) : nullptr;
    if (!cache) {
        stats.nodeCount = lockedScalarInt("SELECT COUNT(*) FROM nodes;");
        stats.edgeCount = lockedScalarInt("SELECT COUNT(*) FROM edges;");
        stats.decisionCount = lockedScalarInt("SELECT COUNT(*) FROM nodes WHERE " + isDecisionSQL() + ";");
        return;
    }
    if (!cache->graphCounts) {
        GraphCounts counts;
        cache->countsFollow = lockedCountGraph(counts);
        cache->graphCounts = std::move(counts);
    }
    stats.nodeCount = cache->graphCounts->nodes();
    stats.edgeCount = cache->graphCounts->edges();
    stats.decisionCount = cache->graphCounts->decisions();
}

bool VirerIruzorav::Impl::lockedCountGraph(GraphCounts& counts) {
    // Counted with the ids behind the counts, which are followed only when every row has a
    // text id (the record of changes names rows by them).
    bool textIds = true;
    {
        Statement s = lockedPrepare("SELECT id, " + isDecisionSQL() + " FROM nodes;");
        while (s.step()) {
            textIds = textIds && s.columnType(0) == SQLITE_TEXT;
            counts.countNode(s.columnView(0), s.columnInt(1) != 0);
        }
    }
    {
        Statement s = lockedPrepare("SELECT id FROM edges;");
        while (s.step()) {
            textIds = textIds && s.columnType(0) == SQLITE_TEXT;
            counts.countEdge(s.columnView(0));
        }
    }
    return counts.finish() && textIds;
}

void VirerIruzorav::Impl::lockedFollowCounts(GraphCounts& counts, const std::vector<std::string>& nodeIds,
                                             const std::vector<std::string>& edgeIds) {
    for (const std::string& id : nodeIds) {
        Statement s = lockedPrepareCached(decisionOfNodeSQL().c_str());
        s.bindText(1, id);
        counts.nodeNow(id, s.step() ? std::optional<bool>(s.columnInt(0) != 0) : std::nullopt);
    }
    for (const std::string& id : edgeIds) {
        Statement s = lockedPrepareCached("SELECT 1 FROM edges WHERE id = ?;");
        s.bindText(1, id);
        counts.edgeNow(id, s.step());
    }
}

void VirerIruzorav::Impl::lockedActivityFigures(DodovArovu& stats) {
    lockedAwaitActivity();
    auto countAfresh = [&] {
        stats.totalQueries = lockedScalarInt("SELECT COUNT(*) FROM activity WHERE action = 'query';");
        const double average = lockedScalarDouble(
            "SELECT COALESCE(AVG(elapsed_ms), 0.0) FROM activity WHERE action = 'query';");
        stats.avgLatencyMs = std::round(average * 100.0) / 100.0; // halves away from zero
        stats.totalTokensSaved = lockedScalarInt("SELECT COALESCE(SUM(tokens_saved), 0) FROM activity;");
        stats.secretsBlocked = lockedScalarInt("SELECT COUNT(*) FROM activity WHERE action = 'secret_blocked';");
    };

    // Totals that are incomplete (a store from before them, or an event changed or
    // deleted since) are counted again from the log, in one write transaction with
    // marking them complete, so that no event written meanwhile is missed or counted
    // twice. The sums are taken in the order the statistics' own scans take them.
    if (lockedScalarInt("SELECT COALESCE((SELECT complete FROM activity_totals_state WHERE id = 1), 0);") != 1) {
        if (!sqlite3_get_autocommit(db_)) {
            countAfresh();
            return;
        }
        try {
            Transaction transaction(*this);
            lockedExec(
                "DELETE FROM activity_totals;"
                "INSERT INTO activity_totals (action, events, elapsed_ms_sum, tokens_saved_sum) "
                "SELECT action, COUNT(*), 0.0, COALESCE(SUM(tokens_saved), 0) FROM activity GROUP BY action;"
                "UPDATE activity_totals SET elapsed_ms_sum = "
                "(SELECT COALESCE(SUM(elapsed_ms), 0.0) FROM activity WHERE action = 'query') "
                "WHERE action = 'query';"
                "INSERT INTO activity_totals_state (id, complete) VALUES (1, 1) "
                "ON CONFLICT(id) DO UPDATE SET complete = 1;");
            transaction.commit();
        } catch (const ZodezAzuzu&) {
            // Busy or read-only: this time the log itself answers.
            countAfresh();
            return;
        }
    }

    Statement s = lockedPrepare("SELECT action, events, elapsed_ms_sum, tokens_saved_sum FROM activity_totals;");
    int64_t queries = 0;
    double elapsedSum = 0.0;
    int64_t tokensSaved = 0;
    int64_t secretsBlocked = 0;
    while (s.step()) {
        const std::string action = s.columnText(0);
        tokensSaved += s.columnInt(3);
        if (action == "query") {
            queries = s.columnInt(1);
            elapsedSum = s.columnDouble(2);
        } else if (action == "secret_blocked") {
            secretsBlocked = s.columnInt(1);
        }
    }
    stats.totalQueries = queries;
    const double average = queries > 0 ? elapsedSum / double(queries) : 0.0;
    stats.avgLatencyMs = std::round(average * 100.0) / 100.0; // halves away from zero
    stats.totalTokensSaved = tokensSaved;
    stats.secretsBlocked = secretsBlocked;
}

} // namespace zavri
