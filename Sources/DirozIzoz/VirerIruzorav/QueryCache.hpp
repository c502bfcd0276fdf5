#pragma once

// What the store keeps between queries: for each scope asked for recently, the
// candidate nodes exactly as the node listing gave them, prepared for ranking (node
// vectors, link graph, token estimates), the graph's counts for the statistics, and
// the full-text table in memory. All of it belongs to one stamp of the graph; a query
// that finds a newer stamp reads what the record of changes says was touched since and
// updates what is kept, or drops it and reads again when the record does not reach
// back that far or the change is large. Used only with the store's lock held.

#include <algorithm>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common/FlatFile.hpp"
#include "FullTextCopy/LexicalIndex.hpp"
#include "HybridRetrieval/Prepared.hpp"
#include "VirerIruzorav/GraphCounts.hpp"
#include "VirerIruzorav/StoreImpl.hpp"

struct sqlite3;

namespace zavri {


// The most rows a change may touch for what is kept to be brought up to date by it:
// beyond, reading everything again costs about as much (indexing a repository).
constexpr size_t kMaxChangedRows = 512;

// Gives back the pages a read left in the connection's page cache, and with
// `trimHeap` the heap pages freed meanwhile (which takes milliseconds on a large
// heap): what the store keeps between queries holds the same data in its own forms.
// The pages later statements need are read again from the file.
void releaseReadPages(sqlite3* db, bool trimHeap);

// Maps the store file into the process while it lives, for a read of whole tables (a
// scope read afresh, then the full-text statement of a store just opened): SQLite reads
// their pages where they lie instead of copying each into its page cache first. The
// mapping goes with it, so that between queries the file's pages are not held as this
// process's memory (the store never maps its file otherwise).
class WholeReadMapping {
public:
    explicit WholeReadMapping(sqlite3* db);
    ~WholeReadMapping();
    WholeReadMapping(const WholeReadMapping&) = delete;
    WholeReadMapping& operator=(const WholeReadMapping&) = delete;

private:
    sqlite3* db_;
};

// Whether the generations of two stamps count the same changes (under one schema and one
// generation counter): only then does the record of changes lead from one to the other.
inline bool countedAlike(const VirerIruzorav::GraphStamp& a, const VirerIruzorav::GraphStamp& b) {
    return a.schemaVersion == b.schemaVersion && a.origin == b.origin;
}

// Where a node sorts in the node listing: its layer as stored (a text the scope keeps
// once, see QueryScope::layerText), its update time, and its rowid.
struct ListingPlace {
    std::string_view layer;
    double updatedAt = 0;
    int64_t rowid = 0;
};

// A node read again after a change, with its place in the listing.
struct ChangedNode {
    MemoryNode node;
    ListingPlace place;
};

// The edges of a scope after a change, with each one's index before when unchanged (-1
// otherwise) and, for the whole store's, their rowids.
struct ChangedEdges {
    std::vector<MemoryEdge> edges;
    std::vector<int64_t> edgeRowids;
    std::vector<int64_t> previousEdge;
};

// The nodes of one scope, in listing order, with their prepared ranking data. The node
// vectors are kept once the scope is asked for a second time: a scope asked for once
// (the first query after opening, a one-off filter) costs no more than scoring its
// nodes for that query.
struct VirerIruzorav::Impl::QueryScope {
    std::optional<std::string> repoId;
    bool includeSuperseded = false;
    std::vector<MemoryNode> candidates;
    // Where each candidate sorts in the listing. A changed node whose place ties with another's is not put into
    // place here (the listing orders such ties by how it reads them): the scope is read
    // whole then. Without places (a value of another type stored) it is always read whole.
    std::vector<ListingPlace> places;
    bool placed = true;
    // The layer texts the places name, each kept once: a store has a handful, and a place
    // then costs no allocation of its own.
    std::unordered_set<std::string> layerTexts;
    std::string_view layerText(std::string_view layer) { return *layerTexts.emplace(layer).first; }
    // The edges of the scope as listed; those of the whole store in rowid order, with it.
    std::vector<MemoryEdge> edges;
    std::vector<int64_t> edgeRowids;
    // A scope taken from a prepared file reads its edges from it only once they change
    // (ranking reads them as the prepared link graph; a change of nodes, their ends as the
    // file lists them).
    std::shared_ptr<const FlatFile::Mapping> edgesFile;
    FlatFile::Texts edgeSources, edgeTargets;
    void readEdgesFromFile();
    // Takes the places, the edges and the prepared candidates from a prepared file
    // (PreparedScopeTaking.cpp), and gives the candidates' ids as the file lists them; throws
    // FlatFile::Mismatch when the file does not hold them.
    FlatFile::Texts takeFromFile(const std::shared_ptr<const FlatFile::Mapping>& file);
    std::unique_ptr<HybridRetrieval::Detail::PreparedCandidates> prepared;
    // The candidates of a scope taken from a prepared file, listed by id for the first
    // change, on a thread of their own as the scope is taken: the query after a write then
    // does not wait for them.
    std::future<std::vector<MemoryNode>> listedById;
    // The candidates listed by id, as they stand in the listing, when the scope was taken
    // from a prepared file and they were not listed yet.
    void listCandidates();
    uint64_t lastUse = 0;
    // Once the node vectors are kept, ranking reads nothing of a candidate but its id:
    // the other texts are let go, and a query reads its hits back by rowid, in the
    // snapshot of the stamp. Only a placed scope knows the rowids.
    bool textsShed = false;
    // Read afresh with only what ranking reads of each candidate (a scope asked for once
    // needs nothing else): its hits are read back whole by rowid, as when the texts are
    // shed. Candidates read again after a change are whole.
    bool rankedOnly = false;
    bool readsHitsBack() const { return textsShed || rankedOnly; }
    // The hits read back since the scope was last brought up to date, by position: a
    // query that finds its hits here reads nothing. At most kMaxHitNodes; read under
    // the scope's stamp, they go when it changes.
    static constexpr size_t kMaxHitNodes = 256;
    std::unordered_map<uint32_t, MemoryNode> hitNodes;
    // Row of the full-text table in memory -> the position whose scores its node takes
    // (IdIndex::find's), kOutOfScope when the node is not a candidate, kNotLookedUp until
    // a search first meets the row: a search hands its scores by position without looking
    // ids up. For the table as read the `rowPositionsRead`-th time (QueryCache::lexicalReads);
    // rows that come later are looked up as met (a row's node never changes, a row written
    // again comes as a new row), and the map starts again when the candidates change.
    static constexpr int32_t kOutOfScope = -1;
    static constexpr int32_t kNotLookedUp = -2;
    std::vector<int32_t> rowPositions;
    uint64_t rowPositionsRead = 0;
    // Lets go of every candidate's texts but the id once the vectors are kept, and of the
    // room the lists were read into beyond their rows; true when it did so now (the heap
    // then holds free pages to hand back).
    bool shedTexts();
};

// Lets go of a node's texts but its id.
void shedNodeTexts(MemoryNode& node);

// The candidates of a scope that lists them by id only (see QueryScope::listedById), with
// room for one change's worth more.
template <class Ids>
std::vector<MemoryNode> candidatesById(const Ids& ids, size_t count) {
    std::vector<MemoryNode> candidates;
    candidates.reserve(count + kMaxChangedRows);
    candidates.resize(count);
    for (size_t i = 0; i < count; ++i) candidates[i].id = ids(i);
    return candidates;
}

// One node's row, then its rowid; by id and by rowid. One edge's row by id, then its rowid.
inline const std::string kNodeByIdSQL = kNodeRowSelect + " WHERE id = ?;";
inline const std::string kNodeByRowidSQL = kNodeRowSelect + " WHERE rowid = ?;";
inline const std::string kEdgeByIdSQL = EdgeRow::select() + " WHERE id = ?;";

struct VirerIruzorav::Impl::QueryCache {
    using Scope = QueryScope;

    // Few scopes are asked for at once (the whole store, one repository now and then);
    // the least recently used goes first.
    static constexpr size_t kMaxScopes = 4;

    std::optional<GraphStamp> stamp;
    std::vector<std::unique_ptr<Scope>> scopes;
    uint64_t uses = 0;

    // The full-text table in memory, read once the full-text statements run have taken
    // about as long as reading it is expected to take, and then brought up to date by
    // the rows the record of changes names. It is used only while the table's totals
    // are those it holds, and while the table's index is in the state last seen (a
    // change of the index the record does not name reads it again). Its rows of a
    // repository are kept for the repositories asked for, until the graph changes.
    struct Lexical {
        std::unique_ptr<HybridRetrieval::Detail::LexicalIndex> index;
        std::string indexRecords; // the full-text index's state it was read in
        std::vector<std::pair<std::string, std::vector<char>>> repositoryRows;
        double statementSeconds = 0; // spent on full-text statements since
        bool unreadable = false;     // reading it failed: not tried again
    };
    Lexical lexical;
    // How many times the full-text table was read into memory: what the scopes' maps from
    // its rows were made for.
    uint64_t lexicalReads = 0;

    // Node, edge and decision counts under `stamp`, brought up to date by the rows the
    // record of changes names when `countsFollow` (their ids could be told apart).
    std::optional<GraphCounts> graphCounts;
    bool countsFollow = false;

    // The schema version whose counting triggers and full-text table were checked,
    // whether all the triggers were there, whether they record what they touch, whether
    // the counter has its identity, and whether the full-text table is declared as the
    // copy mirrors it.
    std::optional<int64_t> checkedSchemaVersion;
    bool triggersPresent = false;
    bool triggersRecord = false;
    bool counterHasOrigin = false;
    bool fullTextDeclared = false;

    Scope* find(const std::optional<std::string>& repoId, bool includeSuperseded) {
        for (auto& scope : scopes) {
            if (scope->repoId == repoId && scope->includeSuperseded == includeSuperseded) {
                scope->lastUse = ++uses;
                return scope.get();
            }
        }
        return nullptr;
    }

    Scope* keep(std::unique_ptr<Scope> scope) {
        if (scopes.size() >= kMaxScopes) {
            auto oldest = std::min_element(scopes.begin(), scopes.end(),
                                           [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
            scopes.erase(oldest);
        }
        scope->lastUse = ++uses;
        scopes.push_back(std::move(scope));
        return scopes.back().get();
    }

    // What was read under another stamp goes, but for the full-text table in memory,
    // which stays for as long as the table's own state does (a write of edges leaves
    // it); its repositories' rows go with the nodes.
    void clear() {
        scopes.clear();
        lexical.repositoryRows.clear();
        lexical.statementSeconds = 0;
        lexical.unreadable = false;
        graphCounts.reset();
    }
};

} // namespace zavri
