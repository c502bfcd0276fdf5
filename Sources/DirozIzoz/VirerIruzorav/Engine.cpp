// The store's connection: opening and closing, statements, binding,
// row reading, identifiers and the upserts every other operation is built on.

#include "VirerIruzorav/StoreImpl.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include "Platform/HomeFolder.hpp"

#include "Common/RandomUUID.hpp"
#include "Common/StringListJSON.hpp"
#include "VirerIruzorav/FullTextRow.hpp"
#include "VirerIruzorav/GraphChanges.hpp"
#include "VirerIruzorav/Schema.hpp"

namespace zavri {

namespace {

const std::string kUpsertNodeSQL = "INSERT INTO nodes (" + NodeRow::columnList() + ") VALUES (" +
                                   Rows::placeholders(NodeRow::count) + ") ON CONFLICT(id) DO UPDATE SET " +
                                   NodeRow::updatedFromNewRow() + ";";

const std::string kInsertTextSQL = "INSERT INTO nodes_fts (" + FullTextRow::columnList() + ") VALUES (" +
                                   Rows::placeholders(FullTextRow::count) + ");";

const std::string kUpsertEdgeSQL = "INSERT INTO edges (" + EdgeRow::columnList() + ") VALUES (" +
                                   Rows::placeholders(EdgeRow::count) + ") ON CONFLICT(id) DO UPDATE SET " +
                                   EdgeRow::updatedFromNewRow() + ";";

const char* const kUpsertRepoSQL =
    "INSERT INTO repos (id, name, path, file_count, node_count, last_indexed_at) VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, path = excluded.path, "
    "file_count = excluded.file_count, node_count = excluded.node_count, "
    "last_indexed_at = excluded.last_indexed_at;";

const char* const kLogActivitySQL =
    "INSERT INTO activity (id, timestamp, agent, action, detail, elapsed_ms, tokens_used, "
    "target_node_ids_json, tokens_saved) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET timestamp = excluded.timestamp, agent = excluded.agent, "
    "action = excluded.action, detail = excluded.detail, elapsed_ms = excluded.elapsed_ms, "
    "tokens_used = excluded.tokens_used, target_node_ids_json = excluded.target_node_ids_json, "
    "tokens_saved = excluded.tokens_saved;";

// The connection is used only with the store's own lock held (every operation takes it
// for its whole duration, statements included), so SQLite's mutex around every call of
// its interface would only be taken a second time: reading a large graph makes a million
// such calls.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

std::string connectionMessage(sqlite3* db) {
    return db ? std::string(sqlite3_errmsg(db)) : std::string("SQLite error");
}

std::filesystem::path homeFolder() {
    if (auto home = Platform::homeFolder()) return *home;
    throw ZodezAzuzu::databaseOpenFailed("No home folder for the default database location");
}

} // namespace

// ---------------------------------------------------------------------------
// Default location

std::filesystem::path VirerIruzorav::defaultDirectory() {
#if defined(__APPLE__)
    return homeFolder() / "Library" / "Application Support" / "Zavri";
#else
    // XDG base directories: a relative XDG_DATA_HOME is invalid and ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        std::filesystem::path data(xdg);
        if (data.is_absolute()) return data / "Zavri";
    }
    return homeFolder() / ".local" / "share" / "Zavri";
#endif
}

std::filesystem::path VirerIruzorav::defaultDatabasePath() { return defaultDirectory() / "memory.sqlite"; }

// ---------------------------------------------------------------------------
// Opening and closing

VirerIruzorav::Impl::Impl(std::optional<std::string> path) {
    std::lock_guard guard(lock_);
    std::string pathText;
    if (path) {
        pathText = *path;
    } else {
        const std::filesystem::path file = defaultDatabasePath();
        std::filesystem::create_directories(file.parent_path());
        pathText = file.string();
    }
    const bool inMemory = pathText == ":memory:";
    // The empty path is SQLite's private temporary database: no folder to make.
    if (!inMemory && !pathText.empty()) {
        auto parent = std::filesystem::absolute(std::filesystem::path(pathText)).parent_path();
        std::filesystem::create_directories(parent);
    }
    databasePath_ = pathText;

    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(databasePath_.c_str(), &handle, kOpenFlags, nullptr);
    if (rc != SQLITE_OK || handle == nullptr) {
        if (handle) {
            std::string message = sqlite3_errmsg(handle);
            sqlite3_close(handle);
            throw ZodezAzuzu::databaseOpenFailed(message);
        }
        throw ZodezAzuzu::databaseOpenFailed("Unknown SQLite open error");
    }
    db_ = handle;
    try {
        configurePragmas();
        lockedExec(schemaSQL());
        GraphChanges::installTriggers(db_);
        lockedReadIdentity();
        // What the caches rely on (the triggers, the full-text table's declaration) is
        // checked now, and again whenever the schema changes.
        openStamp_ = lockedGraphStamp();
    } catch (...) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
    lockedStartOpeningPreparedFile();
}

VirerIruzorav::Impl::Impl(const std::string& path, ReadingOnly) : databasePath_(path) {
    std::lock_guard guard(lock_);
    lockedOpenExisting(SQLITE_OPEN_READONLY, [&] {
        lockedWaitForLocks();
        Statement s = lockedPrepare("SELECT value FROM store_identity WHERE id = 1;");
        if (s.step()) identity_ = s.columnText(0);
    });
}

void VirerIruzorav::Impl::lockedOpenExisting(int flags, const std::function<void()>& configure) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(databasePath_.c_str(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const std::string message = handle ? sqlite3_errmsg(handle) : "Unknown SQLite open error";
        sqlite3_close(handle);
        throw ZodezAzuzu::databaseOpenFailed(message);
    }
    db_ = handle;
    try {
        configure();
    } catch (...) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

VirerIruzorav::Impl::~Impl() {
    // The events still queued are written first, by the writer's own connection.
    activityWriter_.reset();
    // A graph written while the handle was open leaves the prepared file behind it: the next
    // process to start would bring it up to date for itself, as every one after it would.
    // It is written anew as the handle closes, when no answer waits.
    {
        std::lock_guard guard(lock_);
        if (db_ && openStamp_ && lockedGraphStamp() != openStamp_) lockedSchedulePreparedWrite();
    }
    // The writer of the prepared file works on a connection of its own.
    waitForPreparedWrite();
    std::lock_guard guard(lock_);
    for (auto& [sql, cached] : statementCache_) sqlite3_finalize(cached.handle);
    statementCache_.clear();
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

bool storeSharedByPath(const std::string& path) {
    return !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0;
}

void VirerIruzorav::Impl::lockedReadIdentity() {
    const auto read = [&] {
        Statement s = lockedPrepare("SELECT value FROM store_identity WHERE id = 1;");
        return s.step() ? s.columnText(0) : std::string();
    };
    try {
        identity_ = read();
        if (!identity_.empty()) return;
        lockedExec("INSERT OR IGNORE INTO store_identity (id, value) VALUES (1, lower(hex(randomblob(16))));");
        identity_ = read();
    } catch (const ZodezAzuzu&) {
        // A store that cannot be written has no prepared file.
        identity_.clear();
    }
}

namespace {

// How long a connection waits, in all, for another's lock before the store reports busy.
constexpr long long kLockWaitMicroseconds = 5'000'000;
constexpr int kFirstLockWaitMicroseconds = 50;
constexpr int kLongestLockWaitMicroseconds = 10'000;

// Waits for another connection's lock in steps that grow from 50 us to 10 ms: a write lock
// is mostly held for well under a millisecond (a remember, a batch of activity events), and
// SQLite's own steps (1, 2, 5, 10 ms and on) made a write that met another's wait a whole
// millisecond or more. The sleep is the connection's file system's, as SQLite's own is.
int waitForLock(void* connection, int attempt) {
    auto* db = static_cast<sqlite3*>(connection);
    long long waited = 0;
    int step = kFirstLockWaitMicroseconds;
    for (int i = 0; i < attempt && waited < kLockWaitMicroseconds; ++i) {
        waited += step;
        step = std::min(step * 2, kLongestLockWaitMicroseconds);
    }
    if (waited >= kLockWaitMicroseconds) return 0;
    sqlite3_vfs* files = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &files) != SQLITE_OK || !files)
        files = sqlite3_vfs_find(nullptr);
    files->xSleep(files, step);
    return 1;
}

} // namespace

void VirerIruzorav::Impl::lockedWaitForLocks() { sqlite3_busy_handler(db_, waitForLock, db_); }

void VirerIruzorav::Impl::configurePragmas() {
    lockedWaitForLocks();
    if (databasePath_ != ":memory:") {
        // Switching a new file to the write-ahead log needs a moment of exclusive access and
        // SQLite answers "busy" at once instead of waiting, so two processes creating the same
        // store together would fail. Retry within the same 5 s the busy timeout allows.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
        for (;;) {
            try {
                lockedExec("PRAGMA journal_mode = WAL;");
                break;
            } catch (const ZodezAzuzu& error) {
                const int primary = error.code() & 0xff;
                if (error.kind() != ZodezAzuzu::Case::sqliteError ||
                    (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) ||
                    std::chrono::steady_clock::now() >= deadline)
                    throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    lockedExec("PRAGMA synchronous = NORMAL;");
    lockedExec("PRAGMA foreign_keys = ON;");
    // Statements that fire triggers keep an undo journal of their own inside a
    // transaction; in memory it costs a few microseconds a row instead of a temporary
    // file each time.
    lockedExec("PRAGMA temp_store = MEMORY;");
    // Room for the pages statements come back to (the upper levels of the tables and
    // indexes, a search's lists of rows): 8 MiB. What queries read whole (the nodes of a
    // scope, the full-text table) they keep in forms of their own; a cache large enough
    // to hold it too would hold a second copy, and its pages, let go and read again by
    // turns, leave the heap holding megabytes nothing uses. Pages are only held once read.
    lockedExec("PRAGMA cache_size = -8192;");
}

// ---------------------------------------------------------------------------
// Statements

VirerIruzorav::Impl::Statement::~Statement() { finalize(); }

VirerIruzorav::Impl::Statement& VirerIruzorav::Impl::Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        finalize();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

void VirerIruzorav::Impl::Statement::finalize() {
    if (!handle_) return;
    if (lent_) {
        sqlite3_reset(handle_);
        sqlite3_clear_bindings(handle_);
        *lent_ = false;
        lent_ = nullptr;
    } else {
        sqlite3_finalize(handle_);
    }
    handle_ = nullptr;
}

void VirerIruzorav::Impl::Statement::bindText(int index, std::string_view value) {
    VirerIruzorav::Impl::bindText(handle_, index, value);
}

void VirerIruzorav::Impl::Statement::bindOptionalText(int index, const std::optional<std::string>& value) {
    if (value) bindText(index, *value);
    else bindNull(index);
}

void VirerIruzorav::Impl::Statement::bindInt(int index, int64_t value) {
    sqlite3_bind_int64(handle_, index, static_cast<sqlite3_int64>(value));
}

void VirerIruzorav::Impl::Statement::bindDouble(int index, double value) { sqlite3_bind_double(handle_, index, value); }

void VirerIruzorav::Impl::Statement::bindNull(int index) { sqlite3_bind_null(handle_, index); }

int VirerIruzorav::Impl::Statement::stepRaw() { return sqlite3_step(handle_); }

bool VirerIruzorav::Impl::Statement::step() {
    int rc = sqlite3_step(handle_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw ZodezAzuzu::sqliteError(rc, connectionMessage(handle_ ? sqlite3_db_handle(handle_) : nullptr));
}

std::string VirerIruzorav::Impl::Statement::columnText(int index) const { return std::string(columnView(index)); }

std::string_view VirerIruzorav::Impl::Statement::columnView(int index) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(handle_, index));
    if (!bytes) return {};
    return std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(handle_, index)));
}

std::optional<std::string> VirerIruzorav::Impl::Statement::columnOptionalText(int index) const {
    if (columnIsNull(index)) return std::nullopt;
    return columnText(index);
}

int64_t VirerIruzorav::Impl::Statement::columnInt(int index) const {
    return static_cast<int64_t>(sqlite3_column_int64(handle_, index));
}

double VirerIruzorav::Impl::Statement::columnDouble(int index) const { return sqlite3_column_double(handle_, index); }

int VirerIruzorav::Impl::Statement::columnType(int index) const { return sqlite3_column_type(handle_, index); }

bool VirerIruzorav::Impl::Statement::columnIsNull(int index) const {
    return sqlite3_column_type(handle_, index) == SQLITE_NULL;
}

void VirerIruzorav::Impl::bindText(sqlite3_stmt* statement, int index, std::string_view value) {
    // The whole text, NUL characters included, as a copy SQLite owns.
    sqlite3_bind_text64(statement, index, value.data(), static_cast<sqlite3_uint64>(value.size()), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
}

std::string VirerIruzorav::Impl::lockedErrorMessage() const { return connectionMessage(db_); }

void VirerIruzorav::Impl::lockedExec(const std::string& sql) {
    if (!db_) throw ZodezAzuzu::databaseOpenFailed("Database connection closed");
    char* errorText = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &errorText);
    if (rc != SQLITE_OK) {
        std::string message = errorText ? std::string(errorText) : lockedErrorMessage();
        sqlite3_free(errorText);
        throw ZodezAzuzu::sqliteError(rc, message);
    }
    sqlite3_free(errorText);
}

VirerIruzorav::Impl::Statement VirerIruzorav::Impl::lockedPrepare(const std::string& sql) {
    if (!db_) throw ZodezAzuzu::databaseOpenFailed("Database connection closed");
    sqlite3_stmt* handle = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &handle, nullptr);
    Statement statement(handle);
    if (rc != SQLITE_OK || handle == nullptr) throw ZodezAzuzu::sqliteError(rc, lockedErrorMessage());
    return statement;
}

VirerIruzorav::Impl::Statement VirerIruzorav::Impl::lockedPrepareCached(const char* sql) {
    if (!db_) throw ZodezAzuzu::databaseOpenFailed("Database connection closed");
    auto [entry, added] = statementCache_.try_emplace(sql);
    CachedStatement& cached = entry->second;
    if (cached.lent) return lockedPrepare(sql);
    if (!cached.handle) {
        int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &cached.handle, nullptr);
        if (rc != SQLITE_OK || cached.handle == nullptr) {
            sqlite3_finalize(cached.handle);
            cached.handle = nullptr;
            throw ZodezAzuzu::sqliteError(rc, lockedErrorMessage());
        }
    }
    cached.lent = true;
    return Statement(cached.handle, &cached.lent);
}

int64_t VirerIruzorav::Impl::lockedScalarInt(const std::string& sql) {
    Statement statement = lockedPrepare(sql);
    return statement.step() ? statement.columnInt(0) : 0;
}

double VirerIruzorav::Impl::lockedScalarDouble(const std::string& sql) {
    Statement statement = lockedPrepare(sql);
    return statement.step() ? statement.columnDouble(0) : 0.0;
}

// ---------------------------------------------------------------------------
// Rows and JSON-text columns

// How a value of each type a row stores is written to its column, read from it, and found
// equal to what the column holds. An unknown layer reads as L2, an unknown status as
// recorded; NULL text reads as the empty text, and as none for an optional one.

template <class T>
void VirerIruzorav::Impl::bindValue(Statement& s, int index, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) s.bindText(index, value);
    else if constexpr (std::is_same_v<T, std::optional<std::string>>) s.bindOptionalText(index, value);
    else if constexpr (std::is_same_v<T, MemoryLayer> || std::is_same_v<T, MemoryStatus>)
        s.bindText(index, rawValue(value));
    else if constexpr (std::is_same_v<T, int64_t>) s.bindInt(index, value);
    else if constexpr (std::is_same_v<T, double>) s.bindDouble(index, value);
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) s.bindText(index, encodeStringList(value));
    else static_assert(sizeof(T) == 0, "a stored field of a type without a column coding");
}

template <class T>
void VirerIruzorav::Impl::readValue(const Statement& s, int column, T& value) {
    if constexpr (std::is_same_v<T, std::string>) value = s.columnText(column);
    else if constexpr (std::is_same_v<T, std::optional<std::string>>) value = s.columnOptionalText(column);
    else if constexpr (std::is_same_v<T, MemoryLayer>)
        value = parseMemoryLayer(s.columnView(column)).value_or(MemoryLayer::l2);
    else if constexpr (std::is_same_v<T, MemoryStatus>)
        value = parseMemoryStatus(s.columnView(column)).value_or(MemoryStatus::recorded);
    else if constexpr (std::is_same_v<T, int64_t>) value = s.columnInt(column);
    else if constexpr (std::is_same_v<T, double>) value = s.columnDouble(column);
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) value = decodeStringList(s.columnView(column));
    else static_assert(sizeof(T) == 0, "a stored field of a type without a column coding");
}

template <class T>
bool VirerIruzorav::Impl::sameValue(const Statement& s, int column, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) return s.columnView(column) == value;
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return s.columnIsNull(column) ? !value : value && s.columnView(column) == *value;
    else if constexpr (std::is_same_v<T, MemoryLayer> || std::is_same_v<T, MemoryStatus>)
        return s.columnView(column) == rawValue(value);
    else if constexpr (std::is_same_v<T, int64_t>) return s.columnInt(column) == value;
    else if constexpr (std::is_same_v<T, double>) return s.columnDouble(column) == value;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return s.columnView(column) == encodeStringList(value);
    else static_assert(sizeof(T) == 0, "a stored field of a type without a column coding");
}

MemoryNode VirerIruzorav::Impl::readNode(const Statement& s, bool rankedOnly) {
    MemoryNode node;
    Rows::forEach(NodeRow::kFields, [&](int column, const auto& field) {
        if (!rankedOnly || field.ranking == NodeRow::Ranking::kept) readValue(s, column, node.*field.member);
    });
    return node;
}

MemoryEdge VirerIruzorav::Impl::readEdge(const Statement& s) {
    MemoryEdge edge;
    Rows::forEach(EdgeRow::kFields, [&](int column, const auto& field) { readValue(s, column, edge.*field.member); });
    return edge;
}

bool VirerIruzorav::Impl::sameNodeColumns(const Statement& s, const MemoryNode& node) {
    bool same = true;
    Rows::forEach(NodeRow::kFields, [&](int column, const auto& field) {
        if (same && field.role == NodeRow::Role::value) same = sameValue(s, column, node.*field.member);
    });
    return same;
}

bool VirerIruzorav::Impl::sameEdgeColumns(const Statement& s, const MemoryEdge& edge) {
    bool same = true;
    Rows::forEach(EdgeRow::kFields, [&](int column, const auto& field) {
        if (same && column != EdgeRow::id) same = sameValue(s, column, edge.*field.member);
    });
    return same;
}

std::string VirerIruzorav::Impl::encodeStringList(const std::vector<std::string>& list) {
    std::string compact;
    try {
        compact = nlohmann::json(list).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return "[]"; // not UTF-8 text
    }
    // The plain encoding of these columns writes every "/" as "\/"; in an array of
    // strings a slash can only occur inside a string.
    std::string escaped;
    escaped.reserve(compact.size());
    for (char c : compact) {
        if (c == '/') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

std::vector<std::string> VirerIruzorav::Impl::decodeStringList(std::string_view text) {
    if (std::optional<std::vector<std::string>> plain = StringList::decodePlain(text)) return std::move(*plain);
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded() || !value.is_array()) return {};
    std::vector<std::string> list;
    list.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return {};
        list.push_back(element.get<std::string>());
    }
    return list;
}

// ---------------------------------------------------------------------------
// Identifiers

std::string VirerIruzorav::Impl::newNodeId() { return "mem-" + randomUUID(HexDigits::lower).substr(0, 12); }

std::string VirerIruzorav::Impl::newActivityId() { return randomUUID(HexDigits::upper); }

// ---------------------------------------------------------------------------
// Upserts

void VirerIruzorav::Impl::bindNodeColumns(Statement& s, int first, const MemoryNode& node) {
    Rows::forEach(NodeRow::kFields,
                  [&](int column, const auto& field) { bindValue(s, first + column, node.*field.member); });
}

void VirerIruzorav::Impl::bindNodeTextColumns(Statement& s, int first, const MemoryNode& node) {
    for (int column = 0; column < FullTextRow::count; ++column)
        s.bindText(first + column, node.*FullTextRow::kMembers[size_t(column)]);
}

void VirerIruzorav::Impl::bindEdgeColumns(Statement& s, int first, const MemoryEdge& edge) {
    Rows::forEach(EdgeRow::kFields,
                  [&](int column, const auto& field) { bindValue(s, first + column, edge.*field.member); });
}

void VirerIruzorav::Impl::lockedUpsertNode(const MemoryNode& node) {
    // The row and its full-text row are written as one unit: a node is never left stored but
    // unsearchable. Inside a transaction the enclosing one already makes it a unit.
    std::optional<Transaction> unit;
    if (!lockedInTransaction()) unit.emplace(*this);
    {
        Statement s = lockedPrepareCached(kUpsertNodeSQL.c_str());
        bindNodeColumns(s, 1, node);
        s.step();
    }
    {
        // Every full-text row of the node, found through the index on the node id.
        Statement s = lockedPrepareCached(
            "DELETE FROM nodes_fts WHERE rowid IN (SELECT id FROM nodes_fts_content WHERE c0 = ?);");
        s.bindText(1, node.id);
        s.step();
    }
    {
        Statement s = lockedPrepareCached(kInsertTextSQL.c_str());
        bindNodeTextColumns(s, 1, node);
        s.step();
    }
    if (unit) unit->commit();
}

void VirerIruzorav::Impl::lockedUpsertEdge(const MemoryEdge& edge) {
    Statement s = lockedPrepareCached(kUpsertEdgeSQL.c_str());
    bindEdgeColumns(s, 1, edge);
    s.step();
}

void VirerIruzorav::Impl::lockedUpsertRepo(const WatchedRepository& repo) {
    Statement s = lockedPrepareCached(kUpsertRepoSQL);
    s.bindText(1, repo.id);
    s.bindText(2, repo.name);
    s.bindText(3, repo.path);
    s.bindInt(4, repo.fileCount);
    s.bindInt(5, repo.nodeCount);
    s.bindDouble(6, repo.lastIndexedAt);
    s.step();
}

void VirerIruzorav::Impl::lockedLogActivity(const ActivityEvent& event, int64_t tokensSaved) {
    const std::string targets = encodeStringList(event.targetNodeIds);
    Statement s = lockedPrepareCached(kLogActivitySQL);
    s.bindText(1, event.id);
    s.bindDouble(2, event.timestamp);
    s.bindText(3, event.agent);
    s.bindText(4, event.action);
    s.bindText(5, event.detail);
    s.bindDouble(6, event.elapsedMs);
    s.bindInt(7, event.tokensUsed);
    s.bindText(8, targets);
    s.bindInt(9, std::max<int64_t>(0, tokensSaved));
    s.step();
}

void VirerIruzorav::Impl::upsertNode(const MemoryNode& node) {
    std::lock_guard guard(lock_);
    lockedUpsertNode(node);
}

void VirerIruzorav::Impl::upsertEdge(const MemoryEdge& edge) {
    std::lock_guard guard(lock_);
    lockedUpsertEdge(edge);
}

void VirerIruzorav::Impl::upsertRepo(const WatchedRepository& repo) {
    std::lock_guard guard(lock_);
    lockedUpsertRepo(repo);
}

} // namespace zavri
