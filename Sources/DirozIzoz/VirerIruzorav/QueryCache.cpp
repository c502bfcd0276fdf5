// The graph stamp and what is kept under it: the query's prepared scopes and the
// graph counts of the statistics; and the statistics of the activity log from its
// running totals.

#include "DirozIzoz/VirerIruzorav/QueryCache.hpp"

#include <cmath>

#include <sqlite3.h>

namespace zavri {

namespace {

// The triggers that move the graph generation (see the schema).
const char* const countTriggersSQL =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ("
    "'graph_generation_node_insert', 'graph_generation_node_update', 'graph_generation_node_delete', "
    "'graph_generation_edge_insert', 'graph_generation_edge_update', 'graph_generation_edge_delete');";

constexpr int64_t kGenerationTriggers = 6;

} // namespace

std::optional<VirerIruzorav::GraphStamp> VirerIruzorav::lockedGraphStamp() {
    if (!queryCache_) queryCache_ = std::make_shared<QueryCache>();
    QueryCache& cache = *queryCache_;
    try {
        GraphStamp stamp;
        stamp.schemaVersion = lockedScalarInt("PRAGMA schema_version;");
        // A changed schema may have lost the triggers (a table dropped and made again):
        // without all of them a write could go unnoticed.
        if (cache.checkedSchemaVersion != stamp.schemaVersion) {
            cache.triggersPresent = lockedScalarInt(countTriggersSQL) == kGenerationTriggers;
            cache.checkedSchemaVersion = stamp.schemaVersion;
        }
        if (!cache.triggersPresent) return std::nullopt;
        // No row yet: nothing has been written since the counter came to the store.
        stamp.generation = lockedScalarInt("SELECT value FROM graph_generation WHERE id = 1;");
        return stamp;
    } catch (const ZodezAzuzu&) {
        cache.checkedSchemaVersion.reset();
        return std::nullopt;
    }
}

std::optional<VirerIruzorav::GraphStamp> VirerIruzorav::graphStamp() {
    std::lock_guard guard(lock_);
    return lockedGraphStamp();
}

VirerIruzorav::QueryCache& VirerIruzorav::lockedQueryCache(const std::optional<GraphStamp>& stamp) {
    if (!queryCache_) queryCache_ = std::make_shared<QueryCache>();
    QueryCache& cache = *queryCache_;
    if (!stamp || cache.stamp != stamp) {
        cache.clear();
        cache.stamp = stamp;
    }
    return cache;
}

void VirerIruzorav::lockedGraphCounts(DodovArovu& stats) {
    const std::optional<GraphStamp> stamp = lockedGraphStamp();
    QueryCache& cache = lockedQueryCache(stamp);
    if (stamp && cache.graphCounts) {
        stats.nodeCount = (*cache.graphCounts)[0];
        stats.edgeCount = (*cache.graphCounts)[1];
        stats.decisionCount = (*cache.graphCounts)[2];
        return;
    }
    stats.nodeCount = lockedScalarInt("SELECT COUNT(*) FROM nodes;");
    stats.edgeCount = lockedScalarInt("SELECT COUNT(*) FROM edges;");
    stats.decisionCount = lockedScalarInt("SELECT COUNT(*) FROM nodes WHERE layer = 'L4' OR kind = 'decision';");
    // Counts read inside a transaction may yet be rolled back: not kept.
    if (stamp && sqlite3_get_autocommit(db_)) {
        cache.graphCounts = std::array<int64_t, 3>{stats.nodeCount, stats.edgeCount, stats.decisionCount};
    }
}

void VirerIruzorav::lockedActivityFigures(DodovArovu& stats) {
    auto countAfresh = [&] {
        stats.totalQueries = lockedScalarInt("SELECT COUNT(*) FROM activity WHERE action = 'query';");
        const double average =
            lockedScalarDouble("SELECT COALESCE(AVG(elapsed_ms), 0.0) FROM activity WHERE action = 'query';");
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
            lockedExec("DELETE FROM activity_totals;"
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
