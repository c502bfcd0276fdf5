#pragma once

// The memory store: one SQLite connection per process to the database file that the
// desktop application and every zavri-mcp share. Every public operation holds the
// store's recursive lock for its whole duration; the private "locked" operations
// assume the caller already holds it, so composite operations (query, remember,
// supersede, seeding, export) run them together under one hold of the lock.
//
// Held by std::shared_ptr: std::make_shared<VirerIruzorav>(path).
// Failures are thrown as ZodezAzuzu, except folder creation while opening, which
// throws std::filesystem::filesystem_error unchanged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DirozIzoz/Models.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zavri {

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

    // ---- writes from agents and the user
    // Scans label, summary and content, stores a new node (revision 1), logs
    // "secret_blocked" when anything was found, then "remember".
    RememberResult remember(const std::string& label, MemoryLayer layer, const std::string& kind,
                            const std::string& repoId, const std::string& path,
                            const std::string& summary, const std::string& content,
                            MemoryStatus status, const std::vector<std::string>& citations,
                            const std::string& agent);
    // Marks `oldId` superseded and stores its next revision with a "supersedes" edge.
    // Throws nodeNotFound(oldId) when there is no such node.
    MemoryNode supersede(const std::string& oldId, const std::string& label,
                         const std::string& summary, const std::string& content,
                         const std::vector<std::string>& citations, const std::string& agent);
    // Writes (or replaces, by id) one activity event.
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
    // except "governs" and "supersedes" edges.
    void purgeIndexedNodesForRepo(const std::string& repoId);

    // ---- batches
    // Runs `work` holding the store's lock inside one immediate transaction: everything it
    // writes is committed together when it returns and rolled back when it throws. Other
    // work of this process waits for the batch; other processes see all of it or none.
    void inTransaction(const std::function<void()>& work);

    // ---- starter workspace and export
    void seedDefaultMemoriesIfEmpty();
    std::string exportAgentsMarkdown();

    // ---- retrieval (defined with the retrieval code)
    QueryResponse query(const std::string& text, int64_t maxTokens, bool includeSuperseded,
                        const std::optional<std::string>& repoId, const std::string& agent);

private:
    // A prepared statement, finalised when the value goes away (also on failure).
    class Statement {
    public:
        Statement() = default;
        explicit Statement(sqlite3_stmt* handle) : handle_(handle) {}
        ~Statement();
        Statement(Statement&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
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

        void finalize();

    private:
        sqlite3_stmt* handle_ = nullptr;
    };

    // One-shot execution of a statement text or script.
    void lockedExec(const std::string& sql);
    // Compiles one statement; never returns an empty Statement.
    Statement lockedPrepare(const std::string& sql);
    static void bindText(sqlite3_stmt* statement, int index, std::string_view value);
    // Column 0 of the first row; no row gives 0 / 0.0.
    int64_t lockedScalarInt(const std::string& sql);
    double lockedScalarDouble(const std::string& sql);
    // The node of the current row (the 14 node columns in table order).
    static MemoryNode readNode(const Statement& statement);

    void lockedUpsertNode(const MemoryNode& node);
    void lockedUpsertEdge(const MemoryEdge& edge);
    void lockedUpsertRepo(const WatchedRepository& repo);
    // tokensSaved is stored as max(0, tokensSaved).
    void lockedLogActivity(const ActivityEvent& event, int64_t tokensSaved);
    void configurePragmas();

    std::vector<MemoryNode> lockedAllNodes(const std::optional<std::string>& repoId, bool includeSuperseded);
    std::vector<MemoryEdge> lockedAllEdges(const std::optional<std::string>& repoId);
    std::vector<WatchedRepository> lockedListRepos();
    std::optional<MemoryNode> lockedNode(const std::string& id);

    // The JSON-text columns (citations_json, target_node_ids_json).
    static std::string encodeStringList(const std::vector<std::string>& list);
    static std::vector<std::string> decodeStringList(std::string_view json);

    // "mem-" + the first 12 characters of a random lower-case UUID.
    static std::string newNodeId();
    // A random UUID in canonical upper-case form (36 characters).
    static std::string newActivityId();

    // The connection's current error message ("SQLite error" without a connection).
    std::string lockedErrorMessage() const;

    std::string databasePath_;
    sqlite3* db_ = nullptr;
    mutable std::recursive_mutex lock_;
};

} // namespace zavri
