#pragma once

// The store's workings behind its public operations: the connection, its statements and
// transactions, the "locked" operations the public ones are built of, and what queries
// keep between calls. Every public operation of VirerIruzorav hands over to the
// operation of the same name here, which holds the store's lock for its whole duration;
// the "locked" operations assume the caller already holds it, so composite operations
// (query, remember, supersede, seeding, export) run them together under one hold of the
// lock. The lock is not recursive: an operation never calls another unlocked one.
// Functions named `locked...` expect the caller to hold that mutex: the store's `lock_`.
//
// Threads of a handle besides its callers': one that maps and checks the prepared file as
// the handle opens (it hands the mapping over through `preparedOpening_` and touches
// nothing else), with a few more taking chunks of the checksum; one that writes a new
// prepared file through a connection of its own (`preparedWriting_` tells when it ends);
// one that lists a scope's candidates by id after the scope is taken from the file (the
// scope's `listedById`); and, once asked, the activity writer with its connection
// (ActivityWriter.cpp). None of them takes this handle's `lock_` or reads what it guards.
// The fields `lock_` guards are declared right after it, each saying `// guarded by lock_`,
// as every mutex member of the library and of the desktop application says what it
// guards (SourceConventionsTests reads the sources and holds them to it); the destructor,
// which runs when no caller is left, touches them without it.
// Included by the store's own files only.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DirozIzoz/VirerIruzorav.hpp"
#include "VirerIruzorav/GraphRows.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zavri {

class GraphCounts;
class WholeReadMapping;
struct ChangedEdges;
struct ChangedNode;
namespace FlatFile {
class Mapping;
}
namespace GraphChanges {
struct Delta;
}
namespace HybridRetrieval::Detail {
struct LexicalScores;
class LexicalIndex;
} // namespace HybridRetrieval::Detail

// Whether a second connection opened by this path reaches the same store: not for a store
// in memory, SQLite's private temporary database (the empty path) or a URI.
bool storeSharedByPath(const std::string& path);

class VirerIruzorav::Impl {
public:
    explicit Impl(std::optional<std::string> path);
    // A connection that only reads an existing store, as it is: no schema made, nothing
    // written (the writer of the prepared file reads through one).
    struct ReadingOnly {};
    Impl(const std::string& path, ReadingOnly);
    // A connection that writes activity events to an existing store for another handle
    // (ActivityWriter.cpp): no schema made, no prepared file opened.
    struct WritingActivity {};
    Impl(const std::string& path, WritingActivity);
    ~Impl();

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The public operations, as VirerIruzorav.hpp describes them.
    const std::string& databasePath() const { return databasePath_; }
    void upsertNode(const MemoryNode& node);
    void upsertEdge(const MemoryEdge& edge);
    void upsertRepo(const WatchedRepository& repo);
    void replaceRepoGraph(const RepoGraph& graph, const std::function<ActivityEvent()>& finish);
    RememberResult remember(const RememberRequest& request);
    MemoryNode supersede(const SupersedeRequest& request, SupersedeTarget target);
    void logActivity(const ActivityEvent& event);
    void writeActivityInBackground();
    std::vector<MemoryNode> allNodes(const std::optional<std::string>& repoId, bool includeSuperseded);
    std::vector<MemoryEdge> allEdges(const std::optional<std::string>& repoId);
    std::vector<WatchedRepository> listRepos();
    std::vector<ActivityEvent> recentActivity(int64_t limit);
    std::optional<MemoryNode> node(const std::string& id);
    DodovArovu stats(uint16_t port);
    void removeRepo(const std::string& id);
    void purgeIndexedNodesForRepo(const std::string& repoId);
    void inTransaction(const std::function<void(Batch&)>& work);
    void seedDefaultMemoriesIfEmpty();
    std::string exportAgentsMarkdown();
    QueryResponse query(const std::string& text, int64_t maxTokens, bool includeSuperseded,
                        const std::optional<std::string>& repoId, const std::string& agent);
    void prepareForQueries();
    std::optional<GraphStamp> graphStamp();
    std::optional<GraphPicture> graphPictureFromPreparedFile();

private:
    friend class VirerIruzorav::Batch;

    // A prepared statement, finalised when the value goes away (also on failure).
    class Statement {
    public:
        Statement() = default;
        explicit Statement(sqlite3_stmt* handle) : handle_(handle) {}
        // A statement lent from the connection's cache: handed back (reset, bindings
        // cleared) instead of finalised; `lent` is the cache's mark of it being in use.
        Statement(sqlite3_stmt* handle, bool* lent) : handle_(handle), lent_(lent) {}
        ~Statement();
        Statement(Statement&& other) noexcept : handle_(other.handle_), lent_(other.lent_) {
            other.handle_ = nullptr;
            other.lent_ = nullptr;
        }
        Statement& operator=(Statement&& other) noexcept;
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        sqlite3_stmt* get() const { return handle_; }
        explicit operator bool() const { return handle_ != nullptr; }

        // Parameters are 1-based. Text is bound whole (NUL characters included) as a
        // transient copy; bind result codes are not examined.
        void bindText(int index, std::string_view value);
        void bindOptionalText(int index, const std::optional<std::string>& value); // NULL when absent
        void bindInt(int index, int64_t value);
        void bindDouble(int index, double value);
        void bindNull(int index);

        // true on a row, false when done; anything else throws sqliteError.
        bool step();
        // The raw result code of one step, nothing thrown.
        int stepRaw();

        // Columns are 0-based. NULL text reads as the empty text; text is read whole.
        std::string columnText(int index) const;
        // The text in place, valid until the statement steps again or is reset.
        std::string_view columnView(int index) const;
        std::optional<std::string> columnOptionalText(int index) const; // NULL gives none
        int64_t columnInt(int index) const;
        double columnDouble(int index) const;
        bool columnIsNull(int index) const;
        int columnType(int index) const; // SQLITE_TEXT, SQLITE_FLOAT, ...

        // Finalises the statement, or hands a lent one back to the cache.
        void finalize();

    private:
        sqlite3_stmt* handle_ = nullptr;
        bool* lent_ = nullptr;
    };

    // A statement compiled once per connection: the write path runs the same few
    // statements thousands of times in a run. One that is already lent out is compiled
    // afresh for the second user instead.
    struct CachedStatement {
        sqlite3_stmt* handle = nullptr;
        bool lent = false;
    };

    // Every write of more than one statement runs inside one of these. The outermost opens
    // an immediate transaction (SQLite's write lock is taken at once, waiting up to the busy
    // timeout, so the writes that follow never meet a busy lock half way); one opened inside
    // it is a savepoint. Whatever is not committed when the guard goes away, by an exception
    // or an early return, is rolled back. The store's lock is held for the guard's life.
    class Transaction {
    public:
        explicit Transaction(Impl& store);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        // Commits the transaction, or releases the savepoint into the enclosing one. A
        // failing commit throws and leaves the rollback to the destructor.
        void commit();

    private:
        Impl& store_;
        int depth_; // 1 for the outermost guard
        bool open_ = true;
    };
    // True while a Transaction guard is open on the connection.
    bool lockedInTransaction() const { return transactionDepth_ > 0; }
    // Whether what is read now may be kept: outside any transaction, or in the read
    // transaction a query answers in (which nothing can roll back), not in a caller's.
    bool lockedReadsCommittedState() const;

    // Inside a write transaction, around the writes of a large change (indexing or
    // removing a repository): the begin says whether it set the store's triggers aside,
    // for the end to move the generation by the rows written in between and make the
    // triggers again.
    bool lockedBeginLargeChange();
    void lockedEndLargeChange(bool triggersSetAside);

    // One-shot execution of a statement text or script.
    void lockedExec(const std::string& sql);
    // Compiles one statement; never returns an empty Statement.
    Statement lockedPrepare(const std::string& sql);
    // The same from the connection's statement cache.
    Statement lockedPrepareCached(const char* sql);
    static void bindText(sqlite3_stmt* statement, int index, std::string_view value);
    // Column 0 of the first row; no row gives 0 / 0.0.
    int64_t lockedScalarInt(const std::string& sql);
    double lockedScalarDouble(const std::string& sql);
    // The rows of the graph as GraphRows.hpp and FullTextRow.hpp list their columns, walked
    // field by field; how each type of value is bound, read and compared (Engine.cpp):
    template <class T>
    static void bindValue(Statement& statement, int index, const T& value);
    template <class T>
    static void readValue(const Statement& statement, int column, T& value);
    template <class T>
    static bool sameValue(const Statement& statement, int column, const T& value);
    // The node of the current row (the node columns in NodeRow's order).
    // With `rankedOnly`, of a row read by kRankedNodeRowSelect, only what ranking reads.
    static MemoryNode readNode(const Statement& statement, bool rankedOnly = false);
    // The edge of the current row (the edge columns in EdgeRow's order).
    static MemoryEdge readEdge(const Statement& statement);
    // Whether the current row, read in the same order, holds exactly the node's values (its
    // id and times aside) or the edge's (its id aside).
    static bool sameNodeColumns(const Statement& statement, const MemoryNode& node);
    static bool sameEdgeColumns(const Statement& statement, const MemoryEdge& edge);
    // The columns of a node, full-text or edge row, in the order every insert of that row
    // kind lists them, bound from parameter `first` on (rowid, where given, comes before).
    static void bindNodeColumns(Statement& statement, int first, const MemoryNode& node);
    static void bindNodeTextColumns(Statement& statement, int first, const MemoryNode& node);
    static void bindEdgeColumns(Statement& statement, int first, const MemoryEdge& edge);

    void lockedUpsertNode(const MemoryNode& node);
    void lockedUpsertEdge(const MemoryEdge& edge);
    void lockedUpsertRepo(const WatchedRepository& repo);
    // tokensSaved is stored as max(0, tokensSaved).
    void lockedLogActivity(const ActivityEvent& event, int64_t tokensSaved);
    // The event with its agent, action, detail and target ids passed through the secret
    // scanner. When anything was redacted, a "secret_blocked" event naming the kinds found
    // "while <doing>" (by default "while logging '<action>'") is written just before it.
    void lockedLogRedactedActivity(ActivityEvent event, int64_t tokensSaved, const std::string& doing);
    // Hands the events to the background writer when there is one and no transaction is
    // open (true), taking them; false leaves them to be written here.
    bool lockedQueueActivity(std::optional<ActivityEvent>& blocked, ActivityEvent& event, int64_t tokensSaved);
    // Waits until the events queued for the background writer are written (or dropped).
    void lockedAwaitActivity();
    void configurePragmas();
    // Makes the connection wait up to 5 s for another connection's lock, in short steps.
    void lockedWaitForLocks();
    // Opens the connection to the existing store at the handle's path with the given open
    // flags and runs `configure` on it; throws databaseOpenFailed, or what `configure`
    // throws (the connection closed again).
    void lockedOpenExisting(int flags, const std::function<void()>& configure);
    // Reads the store's identity, making it first in a store that has none.
    void lockedReadIdentity();

    // Hands every node in scope to `visit` as read, with its row: in listing order, or with
    // `listed` false in no particular order; with `rankedOnly` as lockedAllNodes' below.
    void lockedForEachNode(const std::optional<std::string>& repoId, bool includeSuperseded, bool listed,
                           bool rankedOnly, const std::function<void(MemoryNode&&, const Statement&)>& visit);
    // The nodes in listing order, or with `listed` false in no particular order (SQLite
    // then need not sort whole rows). `each`, when given, is called with every row as
    // read (its last column is the rowid). With `rankedOnly` each node holds only what
    // ranking reads of it (its id, label, path, summary, content, layer and status), the
    // columns in their usual places but the others NULL.
    std::vector<MemoryNode> lockedAllNodes(const std::optional<std::string>& repoId, bool includeSuperseded,
                                           const std::function<void(const Statement&)>& each = {}, bool listed = true,
                                           bool rankedOnly = false);
    // `rowids`, when given, receives each edge's rowid (in the order of the edges).
    std::vector<MemoryEdge> lockedAllEdges(const std::optional<std::string>& repoId,
                                           std::vector<int64_t>* rowids = nullptr);
    std::vector<WatchedRepository> lockedListRepos();
    std::optional<MemoryNode> lockedNode(const std::string& id);
    // The highest revision among the nodes that supersede `old`.
    int64_t lockedNewestSuccessorRevision(const MemoryNode& old);
    void lockedPurgeIndexedNodesForRepo(const std::string& repoId);
    // Writes a repository's new graph over the rows the purge would remove, touching only
    // the rows that differ; false, with nothing written, when it cannot give exactly what
    // the purge and the upserts would (RepoGraphWrite.cpp).
    class RepoGraphRewrite;
    bool lockedRewriteRepoGraph(const RepoGraph& graph);

    // The JSON-text columns (citations_json, target_node_ids_json).
    static std::string encodeStringList(const std::vector<std::string>& list);
    static std::vector<std::string> decodeStringList(std::string_view json);

    // "mem-" + the first 12 characters of a random lower-case UUID.
    static std::string newNodeId();
    // A random UUID in canonical upper-case form (36 characters).
    static std::string newActivityId();

    // The connection's current error message ("SQLite error" without a connection).
    std::string lockedErrorMessage() const;

    // ---- what queries and statistics keep between calls (QueryCache.cpp)
    struct QueryCache;
    struct QueryScope;
    // The current stamp, or none when the store cannot tell changes apart (its
    // counting triggers are missing or unreadable); then nothing is kept.
    std::optional<GraphStamp> lockedGraphStamp();
    // The cache, brought up to `stamp` first when it holds what was read under an older
    // one: by the changes recorded since, or else by emptying it. Outside of transactions
    // only (what a transaction reads may yet be rolled back).
    QueryCache& lockedQueryCache(const std::optional<GraphStamp>& stamp);
    // The nodes and edges of a scope read whole, prepared for ranking.
    // With `rankedOnly` the candidates hold only what ranking reads (see lockedAllNodes)
    // when the scope can read its hits back by rowid.
    std::unique_ptr<QueryScope> lockedReadScope(const std::optional<std::string>& repoId, bool includeSuperseded,
                                                bool rankedOnly);
    // The scope brought up to date after changes of the given nodes and edges; false when
    // it is to be read whole instead (throws on a failing read).
    bool lockedUpdateScope(QueryScope& scope, const std::vector<std::string>& nodeIds,
                           const std::vector<std::string>& edgeIds);
    // The steps of bringing a scope up to date that read the store: the changed nodes as
    // they are now (false when one cannot be put in place), and the scope's edges after
    // the change (false when the rowids do not order them).
    bool lockedReadChangedNodes(QueryScope& scope, const std::vector<std::string>& nodeIds,
                                std::vector<ChangedNode>& changed);
    bool lockedReadChangedEdges(QueryScope& scope, const std::vector<std::string>& edgeIds, bool edgesInFile,
                                ChangedEdges& out);
    // The full-text rows of a query searched in memory, the table read first when that
    // has become worth it (Query.cpp), each handed to `take` as the position in `scope`
    // whose scores its node takes (IdIndex::find's, or -1 out of scope) with its bm25
    // value; false when the full-text statement is to answer instead.
    bool lockedSearchFullTextInMemory(QueryCache& cache, QueryScope& scope, const std::string& text,
                                      const std::optional<std::string>& repoId,
                                      const std::function<void(int64_t, double)>& take);
    // One try at a query's answer (ranking included, no activity logged). Outside a
    // caller's transaction everything it reads (the stamp, what brings the kept state up
    // to it, the full-text search, the hits) is read in one read transaction, so that
    // writes of other processes meanwhile never make it be worked out twice. None when a
    // read failed, to be tried again; without `mayKeep` nothing kept is used or kept.
    // `handBack` is set when a scope or the full-text table was read whole to keep (its
    // pages stay in SQLite's cache) or a scope's texts were let go (the heap holds them free).
    std::optional<QueryResponse> lockedAnswer(const std::string& text, int64_t maxTokens, bool includeSuperseded,
                                              const std::optional<std::string>& repoId, double start, bool mayKeep,
                                              bool& handBack);
    // The steps of an answer: its read transaction; the scope it ranks (kept, taken from the
    // prepared file, or read whole: `mapped` then holds the read's pages until the answer is
    // done, and a scope not to be kept is held by `unkept`); and its lexical scores, from
    // the full-text copy or else the statement.
    class AnswerTransaction;
    QueryScope* lockedScopeToAnswer(QueryCache* cache, const GraphStamp* stamp,
                                    const std::optional<std::string>& repoId, bool includeSuperseded,
                                    std::optional<WholeReadMapping>& mapped, std::unique_ptr<QueryScope>& unkept,
                                    bool& handBack);
    HybridRetrieval::Detail::LexicalScores lockedLexicalScores(QueryCache* cache, QueryScope& scope,
                                                               const std::string& text,
                                                               const std::optional<std::string>& repoId,
                                                               bool& handBack);
    // The whole nodes at `positions` of a scope that reads its hits back, as the scope
    // keeps them (valid until it changes): those not kept yet are read by rowid, in the
    // query's read transaction, under the stamp the scope was brought to. False when a read
    // fails or finds another node than the scope lists there.
    bool lockedReadHits(QueryScope& scope, const std::vector<uint32_t>& positions,
                        std::vector<const MemoryNode*>& nodes);
    // The whole store's scope from the prepared file beside the store, brought up to
    // `stamp` by the record of changes; none when there is no file to trust or the record
    // does not reach back to it (a new file is then written in the background).
    std::unique_ptr<QueryScope> lockedScopeFromFile(QueryCache& cache, const GraphStamp& stamp);
    // Whether this handle may take a scope from the prepared file or write one: the store
    // can have one, has an identity for it to name, and the tests have not set it aside.
    bool lockedPreparedFileUsable() const;
    // The full-text copy brought past a batch of recorded changes, `records` to the state
    // of the full-text index it then holds; false when it cannot follow them (it is then to
    // be read whole again).
    bool lockedFollowFullText(HybridRetrieval::Detail::LexicalIndex& index, std::string& records,
                              const GraphChanges::Delta& delta);
    // Starts writing a new prepared file on a thread of its own, unless one is being
    // written: no answer waits for it.
    void lockedSchedulePreparedWrite();
    // Maps and checks the prepared file on a thread of its own as the store opens, so that
    // the first query finds it ready (a client's first call comes after its handshake).
    void lockedStartOpeningPreparedFile();
    // The full-text table in memory taken from the prepared file when none is kept,
    // brought up to date by the same changes as the scope taken with it (`delta`, none
    // when the file is current).
    void lockedFullTextFromFile(QueryCache& cache, const FlatFile::Mapping& file,
                                const std::optional<GraphChanges::Delta>& delta);
    // The graph's counts for the statistics from a prepared file, when it holds them,
    // brought up to date by the same changes.
    void lockedCountsFromFile(QueryCache& cache, const FlatFile::Mapping& file,
                              const std::optional<GraphChanges::Delta>& delta);
    // Writes the prepared file of the store's whole graph as it is now, on a connection of
    // its own, unless another process is writing one (true then too): what the writing
    // thread does. False with `error` set when it could not be written (a read-only
    // folder, a full disk).
    static bool writePreparedFile(const std::string& databasePath, std::string& error);
    // What writePreparedFile has the connection of its own do, holding its lock: writes the
    // prepared file of the whole store at `path` through `temporary`, read in one read
    // transaction; true without writing when there is nothing a file could hold (no stamp,
    // a listing out of the usual types) or the file there is already current.
    bool writePrepared(const std::string& path, const std::string& temporary, unsigned mode, std::string& error);
    // Its steps (PreparedWrite.cpp): what the file holds of the graph, read in one read
    // transaction (false when there is no stamp or the file at `path` is already of it),
    // and then the full-text copy, read in one of its own.
    struct PreparedContents;
    bool lockedReadPreparedContents(const std::string& path, PreparedContents& contents);
    void lockedReadFullTextCopy(PreparedContents& contents);
    // Waits for the prepared file being written in the background, if any (the handle, as
    // it closes).
    void waitForPreparedWrite();
    // Node, edge and decision counts of the statistics.
    void lockedGraphCounts(DodovArovu& stats);
    // Counts the graph's rows; true when the counts can follow changes by the record.
    bool lockedCountGraph(GraphCounts& counts);
    // The counts brought up to date by the rows of the given ids as they are now.
    void lockedFollowCounts(GraphCounts& counts, const std::vector<std::string>& nodeIds,
                            const std::vector<std::string>& edgeIds);
    // Query count, average latency, tokens saved and secrets blocked of the statistics.
    void lockedActivityFigures(DodovArovu& stats);

    // The prepared file opened as the store opened, waited for; taken by the first caller
    // of lockedTakeOpenedFile (a query), looked at by lockedOpenedFile.
    std::shared_ptr<const FlatFile::Mapping> lockedTakeOpenedFile();
    std::shared_ptr<const FlatFile::Mapping> lockedOpenedFile();
    struct PreparedWriting;
    // Writes activity events off the answer path, once asked to (ActivityWriter.cpp).
    struct ActivityWriter;

    // Set as the handle opens and never changed: read without the lock.
    std::string databasePath_;

    mutable std::mutex lock_;
    sqlite3* db_ = nullptr; // guarded by lock_
    // By statement text; finalised before the connection closes.
    std::unordered_map<std::string, CachedStatement> statementCache_; // guarded by lock_
    // Open Transaction guards.
    int transactionDepth_ = 0; // guarded by lock_
    // A query's read transaction is open (Query.cpp).
    bool answering_ = false; // guarded by lock_
    // The connection's count of rows written (modulo 2^32) when a large change set the triggers aside.
    uint32_t largeChangeRowsBefore_ = 0;     // guarded by lock_
    std::shared_ptr<QueryCache> queryCache_; // guarded by lock_
    // The graph's stamp when the handle opened.
    std::optional<GraphStamp> openStamp_; // guarded by lock_
    // The store's identity (store_identity), empty when it could be neither read nor made:
    // a prepared file is trusted only when it names it.
    std::string identity_; // guarded by lock_
    // The prepared file being written by a thread of its own (detached: it holds nothing
    // of this handle), with whether it is done; the handle waits for it when it closes.
    std::shared_ptr<PreparedWriting> preparedWriting_; // guarded by lock_
    // The prepared file as mapped and checked when the store opened, until a query takes it
    // (`preparedOpened_` once waited for, none when there was none to trust).
    std::future<std::shared_ptr<const FlatFile::Mapping>> preparedOpening_; // guarded by lock_
    std::shared_ptr<const FlatFile::Mapping> preparedOpened_;               // guarded by lock_
    // The activity writer's only owner.
    std::shared_ptr<ActivityWriter> activityWriter_; // guarded by lock_
};

} // namespace zavri
