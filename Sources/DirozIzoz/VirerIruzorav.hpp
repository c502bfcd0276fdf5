#pragma once

// The memory store: one SQLite connection per process to the database file that the
// desktop application and every zavri-mcp share. Every public operation holds the
// store's lock for its whole duration; the private "locked" operations assume the
// caller already holds it, so composite operations (query, remember, supersede,
// seeding, export) run them together under one hold of the lock. The lock is not
// recursive: a public operation never calls another public operation.
//
// Held by std::shared_ptr: std::make_shared<VirerIruzorav>(path).
// Failures are thrown as ZodezAzuzu, except folder creation while opening, which
// throws std::filesystem::filesystem_error unchanged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "DirozIzoz/Models.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zavri {

// A repository's graph as the indexer derives it: its nodes and edges in the order
// they are written, and the repository's row.
struct RepoGraph {
    std::vector<std::variant<MemoryNode, MemoryEdge>> rows;
    WatchedRepository repo;
};

// What remember returns: the stored node and the combined scan of its three texts.
struct RememberResult {
    MemoryNode node;
    SecretScanResult secretScan;
};

class VirerIruzorav {
public:
    // Opens or creates the store at `path`; without a path, at defaultDatabasePath()
    // (its folder is created first). ":memory:" opens an in-memory database.
    explicit VirerIruzorav(std::optional<std::string> path = std::nullopt);
    ~VirerIruzorav();

    VirerIruzorav(const VirerIruzorav&) = delete;
    VirerIruzorav& operator=(const VirerIruzorav&) = delete;

    // The path the connection was opened with.
    const std::string& databasePath() const { return databasePath_; }

    // Folder of the default store: $XDG_DATA_HOME/Zavri (when set to an absolute
    // path), else ~/.local/share/Zavri; on macOS ~/Library/Application Support/Zavri.
    static std::filesystem::path defaultDirectory();
    // defaultDirectory() / "memory.sqlite".
    static std::filesystem::path defaultDatabasePath();

    // ---- writes used by the repository indexer
    void upsertNode(const MemoryNode& node);
    void upsertEdge(const MemoryEdge& edge);
    void upsertRepo(const WatchedRepository& repo);
    // Replaces the repository's indexed graph in one immediate transaction: the purge of
    // purgeIndexedNodesForRepo(graph.repo.id), the nodes (with their full-text rows) and
    // edges in their order, the repository row, then the event `finish` makes (called
    // once the row is written). Everything is committed together, or nothing on failure.
    void replaceRepoGraph(const RepoGraph& graph, const std::function<ActivityEvent()>& finish);

    // ---- writes from agents and the user
    // Scans every text it stores (label, summary, content, kind, repository id, path,
    // citations and agent), stores a new node (revision 1), logs "secret_blocked" when
    // anything was found, then "remember"; all of it in one transaction.
    RememberResult remember(const std::string& label, MemoryLayer layer, const std::string& kind,
                            const std::string& repoId, const std::string& path,
                            const std::string& summary, const std::string& content,
                            MemoryStatus status, const std::vector<std::string>& citations,
                            const std::string& agent);
    // Which targets supersede takes. Agents may supersede a node that is superseded already
    // (its history then branches); a person editing a node they were shown asks for the
    // node to be still current, so that an edit made meanwhile elsewhere is not overwritten.
    enum class SupersedeTarget { any, currentOnly };
    // Marks `oldId` superseded and stores its next revision with a "supersedes" edge, in one
    // transaction; its texts, citations and agent are scanned like remember's.
    // Throws nodeNotFound(oldId) when there is no such node, and, with `currentOnly`, throws
    // alreadySuperseded when the node is superseded: that check is made inside the same
    // transaction as the write, so no other process can slip a revision in between.
    MemoryNode supersede(const std::string& oldId, const std::string& label,
                         const std::string& summary, const std::string& content,
                         const std::vector<std::string>& citations, const std::string& agent,
                         SupersedeTarget target = SupersedeTarget::any);
    // Writes (or replaces, by id) one activity event. Its texts pass the secret scanner
    // first; a redaction is recorded by a "secret_blocked" event just before it.
    void logActivity(const ActivityEvent& event);

    // ---- reads
    // Layer order L0..L4, most recently updated first within a layer.
    std::vector<MemoryNode> allNodes(const std::optional<std::string>& repoId, bool includeSuperseded);
    // Without a repository every edge; with one, the edges whose two ends are its nodes.
    std::vector<MemoryEdge> allEdges(const std::optional<std::string>& repoId);
    // Most recently indexed first, then by name.
    std::vector<WatchedRepository> listRepos();
    // Newest first; the limit is clamped to 1...500.
    std::vector<ActivityEvent> recentActivity(int64_t limit);
    std::optional<MemoryNode> node(const std::string& id);
    DodovArovu stats(uint16_t port);

    // ---- deletions by repository
    // Removes the repository row, its nodes, their full-text rows and every edge
    // touching them, in one immediate transaction.
    void removeRepo(const std::string& id);
    // Before re-indexing: removes the repository's nodes outside L4 and their edges,
    // except "governs" and "supersedes" edges, all in one transaction.
    void purgeIndexedNodesForRepo(const std::string& repoId);

    // ---- batches
    // The writes a batch may make. It exists only while inTransaction runs its work and
    // writes inside that transaction.
    class Batch {
    public:
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        void upsertNode(const MemoryNode& node);
        void upsertEdge(const MemoryEdge& edge);
        void upsertRepo(const WatchedRepository& repo);
        void logActivity(const ActivityEvent& event);
        void purgeIndexedNodesForRepo(const std::string& repoId);

    private:
        friend class VirerIruzorav;
        explicit Batch(VirerIruzorav& store) : store_(store) {}
        VirerIruzorav& store_;
    };
    // Runs `work` holding the store's lock inside one immediate transaction: everything it
    // writes through the batch is committed together when it returns and rolled back when
    // it throws. Other work of this process waits for the batch; other processes see all of
    // it or none. The work goes through the batch only: the store's own operations would
    // wait forever for the lock the batch holds.
    void inTransaction(const std::function<void(Batch&)>& work);

    // ---- starter workspace and export
    void seedDefaultMemoriesIfEmpty();
    std::string exportAgentsMarkdown();

    // ---- retrieval
    // Ranks the nodes in scope within the token budget and logs a "query" event whose
    // detail is the query text, passed (with the agent) through the secret scanner first.
    // What it reads of the graph is kept between queries for as long as no node or edge
    // of the store changes, by this process or any other.
    QueryResponse query(const std::string& text, int64_t maxTokens, bool includeSuperseded,
                        const std::optional<std::string>& repoId, const std::string& agent);

    // Which state of the graph a read saw: the store's graph generation, moved by
    // every write to nodes or edges, and the schema version.
    struct GraphStamp {
        int64_t generation = 0;
        int64_t schemaVersion = 0;
        bool operator==(const GraphStamp&) const = default;
    };
    // The graph's state now, as written by any process; none when the store cannot tell
    // changes apart (then a reader must read the graph afresh every time).
    std::optional<GraphStamp> graphStamp();

private:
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
        explicit Transaction(VirerIruzorav& store);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        // Commits the transaction, or releases the savepoint into the enclosing one. A
        // failing commit throws and leaves the rollback to the destructor.
        void commit();

    private:
        VirerIruzorav& store_;
        int depth_;          // 1 for the outermost guard
        bool open_ = true;
    };
    // True while a Transaction guard is open on the connection.
    bool lockedInTransaction() const { return transactionDepth_ > 0; }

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
    // The node of the current row (the 14 node columns in table order).
    static MemoryNode readNode(const Statement& statement);
    // The columns of a node, full-text or edge row, in the order every insert of that row
    // kind lists them, bound from parameter `first` on (rowid, where given, comes before).
    static void bindNodeColumns(Statement& statement, int first, const MemoryNode& node,
                                const std::string& citations);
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
    void configurePragmas();

    // `each`, when given, is called with every row as read (its last column is the rowid).
    std::vector<MemoryNode> lockedAllNodes(const std::optional<std::string>& repoId, bool includeSuperseded,
                                           const std::function<void(const Statement&)>& each = {});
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
    std::unique_ptr<QueryScope> lockedReadScope(const std::optional<std::string>& repoId, bool includeSuperseded);
    // The scope brought up to date after changes of the given nodes and edges; false when
    // it is to be read whole instead (throws on a failing read).
    bool lockedUpdateScope(QueryScope& scope, const std::vector<std::string>& nodeIds,
                           const std::vector<std::string>& edgeIds);
    // The full-text rows of a query (node id, bm25 value) searched in memory, the table
    // read first when that has become worth it (Query.cpp); false when the full-text
    // statement is to answer instead.
    bool lockedSearchFullTextInMemory(QueryCache& cache, const std::string& text,
                                      const std::optional<std::string>& repoId,
                                      const std::function<void(std::string, double)>& take);
    // Node, edge and decision counts of the statistics.
    void lockedGraphCounts(DodovArovu& stats);
    // Query count, average latency, tokens saved and secrets blocked of the statistics.
    void lockedActivityFigures(DodovArovu& stats);

    std::string databasePath_;
    sqlite3* db_ = nullptr;
    // By statement text; finalised before the connection closes.
    std::unordered_map<std::string, CachedStatement> statementCache_;
    int transactionDepth_ = 0; // open Transaction guards
    mutable std::mutex lock_;
    std::shared_ptr<QueryCache> queryCache_;
};

} // namespace zavri
