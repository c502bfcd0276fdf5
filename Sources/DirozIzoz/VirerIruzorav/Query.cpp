// The store's retrieval operation: nodes and edges in scope, the weighted BM25
// search over the full-text table, hybrid ranking, and the "query" activity event.
// The nodes and edges in scope, prepared for ranking, are kept while the graph's
// stamp stays the same; the full-text search runs on every query.

#include <algorithm>

#include <sqlite3.h>

#include "DirozIzoz/Common/Clock.hpp"
#include "DirozIzoz/HybridRetrieval.hpp"
#include "DirozIzoz/HybridRetrieval/Prepared.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"
#include "DirozIzoz/VirerIruzorav/QueryCache.hpp"

namespace zavri {

namespace {

const char* const bm25SQL =
    "SELECT node_id, bm25(nodes_fts, 0.0, 4.0, 2.5, 1.0, 2.0, 1.5) AS score\n"
    "FROM nodes_fts\n"
    "WHERE nodes_fts MATCH ?\n"
    "ORDER BY score ASC\n"
    "LIMIT 200;";

// The same search within one repository: the scope applies before the 200-row limit,
// so that the repository's own best matches are the ones read.
const char* const bm25InRepositorySQL =
    "SELECT node_id, bm25(nodes_fts, 0.0, 4.0, 2.5, 1.0, 2.0, 1.5) AS score\n"
    "FROM nodes_fts\n"
    "WHERE nodes_fts MATCH ? AND node_id IN (SELECT id FROM nodes WHERE repo_id = ?)\n"
    "ORDER BY score ASC\n"
    "LIMIT 200;";

} // namespace

QueryResponse VirerIruzorav::query(const std::string& text, int64_t maxTokens, bool includeSuperseded,
                                   const std::optional<std::string>& repoId, const std::string& agent) {
    std::lock_guard guard(lock_);
    const double start = absoluteSeconds();

    // The stamp is read before the nodes: a write that lands after it moves the stamp,
    // so nodes read later are never kept under an older stamp than what they show.
    const std::optional<GraphStamp> stamp = lockedGraphStamp();
    QueryCache& cache = lockedQueryCache(stamp);
    QueryCache::Scope* scope = cache.find(repoId, includeSuperseded);
    std::unique_ptr<QueryCache::Scope> unkept;
    if (scope) {
        scope->prepared->keepVectors();
    } else {
        std::vector<MemoryNode> nodes = lockedAllNodes(repoId, includeSuperseded);
        const std::vector<MemoryEdge> edges = lockedAllEdges(repoId);
        auto fresh = std::make_unique<QueryCache::Scope>(repoId, includeSuperseded, std::move(nodes), edges);
        // Inside a transaction what was read may yet be rolled back: it is not kept.
        if (stamp && sqlite3_get_autocommit(db_)) {
            scope = cache.keep(std::move(fresh));
        } else {
            unkept = std::move(fresh);
            scope = unkept.get();
        }
    }
    HybridRetrieval::detail::PreparedCandidates& prepared = *scope->prepared;

    // Lexical scores. The search is best effort: a statement that cannot be
    // prepared, or a step that fails, leaves the scores read so far.
    HybridRetrieval::ScoreMap bm25;
    if (const std::optional<std::string> match = HybridRetrieval::ftsMatchExpression(text)) {
        Statement statement;
        try {
            statement = lockedPrepare(repoId ? bm25InRepositorySQL : bm25SQL);
        } catch (const ZodezAzuzu&) {
        }
        if (statement) {
            statement.bindText(1, *match);
            if (repoId) statement.bindText(2, *repoId);
            while (statement.stepRaw() == SQLITE_ROW) {
                std::string id = statement.columnText(0);
                const double score = statement.columnDouble(1);
                if (prepared.index().find(id) < 0) continue; // out of scope
                bm25[std::move(id)] = std::max(-score, 0.0001);
            }
            statement.finalize();
        }
    }

    QueryResponse response = HybridRetrieval::detail::rankPrepared(
        text, prepared, bm25, maxTokens, [start] { return (absoluteSeconds() - start) * 1000.0; });

    const int64_t tokensSaved = std::max<int64_t>(response.baselineTokens - response.tokensUsed, 0);
    ActivityEvent event;
    event.id = newActivityId();
    event.timestamp = currentDate();
    event.agent = agent;
    event.action = "query";
    event.detail = text;
    event.elapsedMs = response.elapsedMs;
    event.tokensUsed = response.tokensUsed;
    event.targetNodeIds.reserve(response.hits.size());
    for (const QueryHit& hit : response.hits) event.targetNodeIds.push_back(hit.node.id);
    // The query text and the agent are stored, so they pass the secret scanner first.
    lockedLogRedactedActivity(std::move(event), tokensSaved, "querying");
    return response;
}

} // namespace zavri
