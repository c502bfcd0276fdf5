#pragma once

// The memory store: a handle on the database file that the desktop application and
// every zavri-mcp share. Its operations run on one SQLite connection of the handle's;
// besides it the handle may open two more of its own, one that writes the activity log
// in the background (writeActivityInBackground) and one through which a thread reads
// the graph to write the prepared file beside the store. Every public operation holds
// the store's lock for its whole duration, so operations of several threads run one
// after another.
//
// Held by std::shared_ptr: std::make_shared<VirerIruzorav>(path).
// Failures are thrown as ZodezAzuzu, except folder creation while opening, which
// throws std::filesystem::filesystem_error unchanged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DirozIzoz/Models.hpp"

namespace zavri {

// A repository's graph as the indexer derives it: its nodes and edges in the order
// they are written, and the repository's row.
struct RepoGraph {
    std::vector<std::variant<MemoryNode, MemoryEdge>> rows;
    WatchedRepository repo;
};

// A new memory as remember takes it: its texts as given, before the secret scanner. The
// caller fills in what the writer left unsaid first (the agents' doors and the desktop's
// forms have different defaults: see the desktop's RememberInput.hpp). Every member has an
// initializer, so that a request written out member by member in order leaves a member
// added later at its default.
struct RememberRequest {
    std::string label = {};
    MemoryLayer layer = MemoryLayer::l4;
    std::string kind = {};
    std::string repoId = {};
    std::string path = {};
    std::string summary = {};
    std::string content = {};
    MemoryStatus status = MemoryStatus::accepted;
    std::vector<std::string> citations = {};
    std::string agent = {};
};

// The next revision of a node as supersede takes it: the node's id and the new texts as
// given; no citations keep the old node's. Its members have initializers as remember's do.
struct SupersedeRequest {
    std::string oldId = {};
    std::string label = {};
    std::string summary = {};
    std::string content = {};
    std::vector<std::string> citations = {};
    std::string agent = {};
};

// What remember returns: the stored node and the combined scan of its three texts.
struct RememberResult {
    MemoryNode node;
    SecretScanResult secretScan;
};

class VirerIruzorav {
    // The connection, its statements and what it keeps between queries
    // (VirerIruzorav/StoreImpl.hpp): private to the store's own files.
    class Impl;

public:
    // Opens or creates the store at `path`; without a path, at defaultDatabasePath()
    // (its folder is created first). ":memory:" opens an in-memory database.
    explicit VirerIruzorav(std::optional<std::string> path = std::nullopt);
    ~VirerIruzorav();

    VirerIruzorav(const VirerIruzorav&) = delete;
    VirerIruzorav& operator=(const VirerIruzorav&) = delete;

    // The path the connection was opened with.
    const std::string& databasePath() const;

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
    RememberResult remember(const RememberRequest& request);
    // Which targets supersede takes. Agents may supersede a node that is superseded already
    // (its history then branches); a person editing a node they were shown asks for the
    // node to be still current, so that an edit made meanwhile elsewhere is not overwritten.
    enum class SupersedeTarget { any, currentOnly };
    // Marks the request's `oldId` superseded and stores its next revision with a "supersedes"
    // edge, in one transaction; its texts, citations and agent are scanned like remember's.
    // Throws nodeNotFound(oldId) when there is no such node, and, with `currentOnly`, throws
    // alreadySuperseded when the node is superseded: that check is made inside the same
    // transaction as the write, so no other process can slip a revision in between.
    MemoryNode supersede(const SupersedeRequest& request, SupersedeTarget target = SupersedeTarget::any);
    // Writes (or replaces, by id) one activity event. Its texts pass the secret scanner
    // first; a redaction is recorded by a "secret_blocked" event just before it.
    void logActivity(const ActivityEvent& event);
    // From now on, events logged outside a transaction (a query's, a caller's own) are
    // written by a thread of this handle with a connection of its own, gathered for up to
    // half a second, so that no answer waits for the write (the first write after the log
    // was checkpointed syncs the disk) and writes, this handle's and other processes',
    // seldom wait for it. Other handles see the events that much later.
    // Reads of the activity log wait for the events queued before them, so this handle
    // sees them all (in the log's order, by time); closing the handle writes the rest. A
    // write does not wait for them: its own events come later in time all the same.
    // An event that cannot be written is dropped, told once on standard error.
    void writeActivityInBackground();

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
        friend class VirerIruzorav::Impl;
        explicit Batch(Impl& store) : store_(store) {}
        Impl& store_;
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
    // Takes what queries keep from the prepared file beside the store, when the handle
    // found one to trust as it opened, and answers one query of its own with it (logging
    // nothing): the first query asked then answers as any later one. Does nothing without
    // such a file (the first query then reads the graph itself). Fails silently.
    void prepareForQueries();

    // Which state of the graph a read saw: the store's graph generation, moved by
    // every write to nodes or edges, the schema version, and the identity the counter of
    // generations was made with (a counter made again counts the same values again).
    struct GraphStamp {
        int64_t generation = 0;
        int64_t schemaVersion = 0;
        int64_t origin = 0;
        bool operator==(const GraphStamp&) const = default;
    };
    // The graph's state now, as written by any process; none when the store cannot tell
    // changes apart (then a reader must read the graph afresh every time).
    std::optional<GraphStamp> graphStamp();

    // What a view of the whole graph draws, as the prepared file beside the store holds it:
    // every node, superseded ones included, in allNodes' order with graphPartOf's fields,
    // and every edge as allEdges gives them. Taken only while the file is of the graph's
    // state now (none otherwise: missing, untrusted, or behind the store): a window paints
    // the graph from it without reading every node whole.
    struct GraphPicture {
        std::vector<MemoryNode> nodes;
        std::vector<MemoryEdge> edges;
    };
    std::optional<GraphPicture> graphPictureFromPreparedFile();

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace zavri
