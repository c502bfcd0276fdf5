#include "VirerIruzorav/GraphChanges.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include <sqlite3.h>

namespace zavri::GraphChanges {

namespace {

// A large change's mark covers every generation from the one after `item` up to its own.
enum Kind : int { kLargeChange = 0, kNode = 1, kEdge = 2, kFullTextRow = 3 };

// While a large change is written, its transaction holds the row of this table: the
// triggers then only count generations, and its end leaves the one mark instead.
constexpr const char* kUnderway = "NOT EXISTS (SELECT 1 FROM graph_changes_large)";

struct Trigger {
    const char* name;
    const char* event;
    const char* table;
    Kind kind;
};

// The full-text table's rows are seen through its own content table, written once per
// row by every insert and delete of the table, however made. Only deletes are recorded
// (an update of the table deletes the row and inserts it again under its rowid): a row
// inserted comes with a write of its node, whose rows are looked up by node id, and a
// row inserted by hand alone changes the table's row count, which the full-text copy
// checks. A trigger on inserts would slow down every full-text insert of indexing.
// A delete moves the generation as a write of nodes does: recorded under the generation
// as it was, a row rewritten by hand (with as many words, which leaves the table's totals
// as they were) would belong to a generation a reader may already hold, and never be
// read by it.
const Trigger kTriggers[] = {
    {"graph_generation_node_insert", "INSERT", "nodes", kNode},
    {"graph_generation_node_update", "UPDATE", "nodes", kNode},
    {"graph_generation_node_delete", "DELETE", "nodes", kNode},
    {"graph_generation_edge_insert", "INSERT", "edges", kEdge},
    {"graph_generation_edge_update", "UPDATE", "edges", kEdge},
    {"graph_generation_edge_delete", "DELETE", "edges", kEdge},
    {"graph_generation_fulltext_delete", "DELETE", "nodes_fts_content", kFullTextRow},
};
constexpr int kTriggerCount = int(std::size(kTriggers));

// Rows of the record written between two trims: the record holds at most
// kRecordedRows + kTrimEvery rows.
constexpr int64_t kTrimEvery = 64;

// What every trigger runs first; a trigger without it is of an older version. A counter
// made afresh (its row deleted by hand) counts from 1 again: it is given an identity of
// its own, so that the stamps it gives never repeat those of the one before.
constexpr const char* kMoveGeneration =
    "INSERT INTO graph_generation (id, value, origin) VALUES (1, 1, random()) "
    "ON CONFLICT(id) DO UPDATE SET value = value + 1;";

std::string triggerSQL(const Trigger& t) {
    const std::string event = t.event;
    const std::string kind = std::to_string(int(t.kind));
    // Each moves the generation and records the key of the row it wrote under the new
    // one (both keys when an update changes it), so that no reader holds it already.
    // During a large change nothing is recorded (a store whose triggers all record even
    // sets them aside then), and the full-text trigger does nothing: the change moves
    // the generation by the rows it wrote.
    std::string sql = "CREATE TRIGGER IF NOT EXISTS " + std::string(t.name) + " AFTER " + event + " ON " + t.table;
    if (t.kind == kFullTextRow) sql += " WHEN " + std::string(kUnderway);
    sql += " BEGIN\n    " + std::string(kMoveGeneration) + "\n";
    const std::string row = event == "DELETE" ? "old" : "new";
    const std::string generation = "COALESCE((SELECT value FROM graph_generation WHERE id = 1), 0)";
    sql += "    INSERT INTO graph_changes (generation, kind, item) SELECT " + generation + ", " + kind + ", " + row +
           ".id WHERE " + kUnderway + ";\n";
    if (event == "UPDATE") {
        sql += "    INSERT INTO graph_changes (generation, kind, item) SELECT " + generation + ", " + kind +
               ", old.id WHERE old.id IS NOT new.id AND " + kUnderway + ";\n";
    }
    return sql + "END;\n";
}

// Trims the record now and then, by rowid (the order rows were written in).
std::string trimTriggerSQL() {
    return "CREATE TRIGGER IF NOT EXISTS graph_changes_trim AFTER INSERT ON graph_changes WHEN new.rowid % " +
           std::to_string(kTrimEvery) +
           " = 0 BEGIN\n"
           "    DELETE FROM graph_changes WHERE rowid <= new.rowid - " +
           std::to_string(kRecordedRows) +
           ";\n"
           "END;\n";
}

// The names of the first `count` triggers, quoted for a list in SQL.
std::string triggerNames(size_t count = std::size(kTriggers)) {
    std::string names;
    for (size_t i = 0; i < count; ++i) names += std::string(names.empty() ? "'" : ", '") + kTriggers[i].name + "'";
    return names;
}

int64_t scalar(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

// Triggers of the version that recorded every row of a large change too, and those of
// the version whose full-text trigger recorded without moving the generation, are replaced.
int64_t recordingTriggers(sqlite3* db) {
    return scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND (name IN (" + triggerNames() +
                          ") AND sql LIKE '%graph_changes_large%' AND sql LIKE '%" + kMoveGeneration +
                          "%' OR name = 'graph_changes_trim');");
}

} // namespace

std::string tablesScript() {
    return "CREATE TABLE IF NOT EXISTS graph_generation (\n"
           "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
           "    value INTEGER NOT NULL,\n"
           "    origin INTEGER\n"
           ");\n"
           "CREATE TABLE IF NOT EXISTS graph_changes (\n"
           "    generation INTEGER NOT NULL,\n"
           "    kind INTEGER NOT NULL,\n"
           "    item\n"
           ");\n"
           "CREATE TABLE IF NOT EXISTS graph_changes_large (\n"
           "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
           "    since INTEGER NOT NULL\n"
           ");\n"
           "DROP INDEX IF EXISTS idx_graph_changes_generation;\n";
}

const char* largeChangeBeginSQL() {
    // A change begun inside another keeps the outer one's start.
    return "INSERT OR IGNORE INTO graph_changes_large (id, since) "
           "VALUES (1, COALESCE((SELECT value FROM graph_generation WHERE id = 1), 0));";
}

const char* largeChangeEndSQL() {
    // The mark only when the change moved the generation: otherwise there is nothing to cover.
    return "INSERT INTO graph_changes (generation, kind, item) "
           "SELECT now, 0, since FROM (SELECT COALESCE((SELECT value FROM graph_generation WHERE id = 1), 0) AS now, "
           "since FROM graph_changes_large WHERE id = 1) WHERE now > since;\n"
           "DELETE FROM graph_changes_large;";
}

const char* triggersDropSQL() {
    static const std::string sql = [] {
        std::string script;
        for (const Trigger& t : kTriggers) script += "DROP TRIGGER IF EXISTS " + std::string(t.name) + ";\n";
        return script;
    }();
    return sql.c_str();
}

const std::string& triggersSQL() {
    static const std::string sql = [] {
        std::string script;
        for (const Trigger& t : kTriggers) script += triggerSQL(t);
        return script;
    }();
    return sql;
}

std::string generationMoveSQL(int64_t rowsWritten) {
    const std::string by = std::to_string(std::max<int64_t>(rowsWritten, 1));
    return "INSERT INTO graph_generation (id, value, origin) VALUES (1, " + by +
           ", random()) ON CONFLICT(id) DO UPDATE SET value = value + " + by + ";";
}

bool counterHasOrigin(sqlite3* db) {
    return scalar(db, "SELECT COUNT(*) FROM pragma_table_info('graph_generation') WHERE name = 'origin';") == 1;
}

bool triggersRecord(sqlite3* db) { return recordingTriggers(db) == kTriggerCount + 1; }

bool triggersCount(sqlite3* db) {
    // The six of nodes and edges: a store whose triggers could not be replaced has these alone.
    static_assert(std::size(kTriggers) == 7);
    return scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (" + triggerNames(6) +
                          ");") == 6;
}

void installTriggers(sqlite3* db) {
    if (triggersRecord(db)) return;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    std::string script;
    if (!counterHasOrigin(db)) script += "ALTER TABLE graph_generation ADD COLUMN origin INTEGER;\n";
    script += triggersDropSQL();
    script +=
        "DROP TRIGGER IF EXISTS graph_changes_trim;\n"
        "DROP TRIGGER IF EXISTS graph_generation_fulltext_insert;\n"
        "DROP TRIGGER IF EXISTS graph_generation_fulltext_update;\n";
    script += triggersSQL();
    script += trimTriggerSQL();
    // Another process may have made them meanwhile: checked again inside the transaction.
    const bool done = triggersRecord(db) || sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_exec(db, done ? "COMMIT;" : "ROLLBACK;", nullptr, nullptr, nullptr);
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
}

std::optional<Delta> read(sqlite3* db, int64_t from, int64_t to, size_t limit) {
    if (to <= from) return std::nullopt;
    if (uint64_t(to - from) > limit) return std::nullopt; // at least one row per generation
    // Newest first, back to a row of a generation not after `from`: the rows after it are
    // whole (trims take the oldest first). Rows of generations after `to` were written
    // after the stamp was read, and are read with the next one.
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT generation, kind, item FROM graph_changes ORDER BY rowid DESC;", -1, &statement,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return std::nullopt;
    }
    Delta delta;
    std::unordered_set<std::string> nodes, edges;
    std::unordered_set<int64_t> rows;
    std::vector<char> seen(size_t(to - from), 0);
    bool reachesBack = false;
    bool ok = true;
    size_t records = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const int64_t generation = sqlite3_column_int64(statement, 0);
        if (generation <= from) {
            reachesBack = true;
            break;
        }
        if (generation > to) continue;
        // A large change since: reading everything again is what it costs anyway.
        if (sqlite3_column_int(statement, 1) == kLargeChange) {
            ok = false;
            break;
        }
        seen[size_t(generation - from - 1)] = 1;
        if (++records > limit) {
            ok = false;
            break;
        }
        const int kind = sqlite3_column_int(statement, 1);
        if (kind == kFullTextRow) {
            if (sqlite3_column_type(statement, 2) != SQLITE_INTEGER) {
                ok = false;
                break;
            }
            const int64_t rowid = sqlite3_column_int64(statement, 2);
            if (rows.insert(rowid).second) delta.fullTextRows.push_back(rowid);
            continue;
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
        if (!text || (kind != kNode && kind != kEdge)) {
            ok = false;
            break;
        }
        std::string id(text, size_t(sqlite3_column_bytes(statement, 2)));
        auto& kept = kind == kNode ? nodes : edges;
        if (kept.insert(id).second) (kind == kNode ? delta.nodes : delta.edges).push_back(std::move(id));
    }
    sqlite3_finalize(statement);
    // Every generation in between moved by a write that recorded its row.
    if (!ok || !reachesBack || std::find(seen.begin(), seen.end(), 0) != seen.end()) return std::nullopt;
    return delta;
}

} // namespace zavri::GraphChanges
