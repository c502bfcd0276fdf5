// The store's retrieval operation: nodes and edges in scope, the weighted BM25
// search over the full-text table, hybrid ranking, and the "query" activity event.

#include "DirozIzoz/VirerIruzorav.hpp"

#include <algorithm>
#include <unordered_set>

#include <sqlite3.h>

#include "DirozIzoz/Common/Clock.hpp"
#include "DirozIzoz/HybridRetrieval.hpp"

namespace zavri {

namespace {

const char* const bm25SQL =
    "SELECT node_id, bm25(nodes_fts, 0.0, 4.0, 2.5, 1.0, 2.0, 1.5) AS score\n"
    "FROM nodes_fts\n"
    "WHERE nodes_fts MATCH ?\n"
    "ORDER BY score ASC\n"
    "LIMIT 200;";

} // namespace

QueryResponse VirerIruzorav::query(const std::string& text, int64_t maxTokens, bool includeSuperseded,
                                   const std::optional<std::string>& repoId, const std::string& agent) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const double start = absoluteSeconds();

    const std::vector<MemoryNode> candidates = lockedAllNodes(repoId, includeSuperseded);
    const std::vector<MemoryEdge> edges = lockedAllEdges(repoId);

    std::unordered_set<std::string_view> inScope;
    inScope.reserve(candidates.size());
    for (const MemoryNode& node : candidates) inScope.insert(node.id);

    // Lexical scores. The search is best effort: a statement that cannot be
    // prepared, or a step that fails, leaves the scores read so far.
    HybridRetrieval::ScoreMap bm25;
    if (const std::optional<std::string> match = HybridRetrieval::ftsMatchExpression(text)) {
        Statement statement;
        try {
            statement = lockedPrepare(bm25SQL);
        } catch (const ZodezAzuzu&) {
        }
        if (statement) {
            statement.bindText(1, *match);
            while (statement.stepRaw() == SQLITE_ROW) {
                std::string id = statement.columnText(0);
                const double score = statement.columnDouble(1);
                if (inScope.count(id) == 0) continue;
                bm25[std::move(id)] = std::max(-score, 0.0001);
            }
            statement.finalize();
        }
    }

    QueryResponse response = HybridRetrieval::rankAndAssemble(
        text, candidates, edges, bm25, maxTokens, [start] { return (absoluteSeconds() - start) * 1000.0; });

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
    lockedLogActivity(event, tokensSaved);
    return response;
}

} // namespace zavri
