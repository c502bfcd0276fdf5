/*
 * Builds the SQL text that declares the store's tables, indexes and triggers; nothing is executed
 * here. Every statement in the two scripts below says IF NOT EXISTS, so running them again leaves
 * existing tables and rows alone. For the same reason a column added to a CREATE TABLE here does
 * not reach a store that already has the table. The activity triggers share the row of
 * activity_totals_state with id 1: the insert trigger counts only while its complete is 1, so
 * without that row nothing is added to the totals.
 */
#include "VirerIruzorav/Schema.hpp"

#include "FullTextCopy/FullTextIndex.hpp"
#include "VirerIruzorav/GraphChanges.hpp"

namespace zavri {

namespace {

// The primary key is text, so each row also has SQLite's separate integer rowid, which the rewrite
// of a repository's graph sets and moves; WITHOUT ROWID would break that. The layer must stay NOT
// NULL: the purge tests layer != 'L4', which is not true for NULL, so such a row would outlive it.
// Its look-up by repo_id goes through idx_nodes_repo.
const char* const kSchemaScript = R"SQL(
CREATE TABLE IF NOT EXISTS nodes (
    id TEXT PRIMARY KEY,
    label TEXT NOT NULL,
    layer TEXT NOT NULL,
    kind TEXT NOT NULL,
    repo_id TEXT NOT NULL,
    path TEXT NOT NULL,
    parent_id TEXT,
    summary TEXT NOT NULL,
    content TEXT NOT NULL,
    status TEXT NOT NULL,
    revision INTEGER NOT NULL,
    citations_json TEXT NOT NULL,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_nodes_repo ON nodes(repo_id);
CREATE INDEX IF NOT EXISTS idx_nodes_layer ON nodes(layer);
CREATE INDEX IF NOT EXISTS idx_nodes_status ON nodes(status);
)SQL";

// After the full-text table (declared with the full-text copy, which mirrors it).
const char* const kSchemaScriptRest = R"SQL(
-- Finds a node's full-text rows without reading the whole full-text table: the node id
-- is the first column of the full-text table's own content table.
CREATE INDEX IF NOT EXISTS idx_nodes_fts_node_id ON nodes_fts_content(c0);
CREATE TABLE IF NOT EXISTS edges (
    id TEXT PRIMARY KEY,
    source TEXT NOT NULL,
    target TEXT NOT NULL,
    kind TEXT NOT NULL,
    weight REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_edges_source ON edges(source);
CREATE INDEX IF NOT EXISTS idx_edges_target ON edges(target);
CREATE TABLE IF NOT EXISTS repos (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    path TEXT NOT NULL,
    file_count INTEGER NOT NULL,
    node_count INTEGER NOT NULL,
    last_indexed_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS activity (
    id TEXT PRIMARY KEY,
    timestamp REAL NOT NULL,
    agent TEXT NOT NULL,
    action TEXT NOT NULL,
    detail TEXT NOT NULL,
    elapsed_ms REAL NOT NULL,
    tokens_used INTEGER NOT NULL,
    target_node_ids_json TEXT NOT NULL,
    tokens_saved INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_activity_timestamp ON activity(timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_activity_action ON activity(action);
-- Running totals of the activity log per action, kept by the log's own writes so that
-- the statistics do not read the whole log. Appending an event adds to them in the
-- order a scan of the log would; changing or deleting an event marks them incomplete,
-- and the statistics then count them afresh.
CREATE TABLE IF NOT EXISTS activity_totals (
    action TEXT PRIMARY KEY,
    events INTEGER NOT NULL,
    elapsed_ms_sum REAL NOT NULL,
    tokens_saved_sum INTEGER NOT NULL
);
-- The store's own name, made once at random: what the prepared file beside the store is
-- told apart from another store's by.
CREATE TABLE IF NOT EXISTS store_identity (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS activity_totals_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    complete INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS activity_totals_insert AFTER INSERT ON activity
WHEN (SELECT complete FROM activity_totals_state WHERE id = 1) = 1 BEGIN
    INSERT INTO activity_totals (action, events, elapsed_ms_sum, tokens_saved_sum)
    VALUES (new.action, 1, 0.0 + new.elapsed_ms, new.tokens_saved)
    ON CONFLICT(action) DO UPDATE SET events = events + 1,
        elapsed_ms_sum = elapsed_ms_sum + excluded.elapsed_ms_sum,
        tokens_saved_sum = tokens_saved_sum + excluded.tokens_saved_sum;
END;
CREATE TRIGGER IF NOT EXISTS activity_totals_update AFTER UPDATE ON activity BEGIN
    UPDATE activity_totals_state SET complete = 0 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS activity_totals_delete AFTER DELETE ON activity BEGIN
    UPDATE activity_totals_state SET complete = 0 WHERE id = 1;
END;
)SQL";

} // namespace

// Joins the parts into one script of many statements, so the caller has to run it to the end, not
// just prepare its first statement.
std::string schemaSQL() {
    // The order matters: idx_nodes_fts_node_id in the third part is on nodes_fts_content, which
    // SQLite creates along with the full-text table of the second, so swapping them fails on a new
    // store. The last part follows once nodes and edges are declared.
    return kSchemaScript + FullText::tableSQL() + kSchemaScriptRest + GraphChanges::tablesScript();
}

} // namespace zavri
