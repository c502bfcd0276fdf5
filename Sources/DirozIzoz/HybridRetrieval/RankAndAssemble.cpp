// The ranking of a query in its stages: dense scores from the prepared node vectors,
// the graph signal, fusion of the three rankings and the walk down the fused ranking
// that fills the token budget, to the positions of the hits; then, with the hits' nodes,
// their excerpts and the context document.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "DirozIzoz/Common/TextForms.hpp"
#include "DirozIzoz/HybridRetrieval.hpp"
#include "HybridRetrieval/Fusion.hpp"
#include "HybridRetrieval/Prepared.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::HybridRetrieval {

namespace {

constexpr double kLexicalSeedShare = 0.65;
constexpr double kDenseSeedShare = 0.35;
constexpr size_t kMaxHits = 16;

double roundHalfAway(double value, double scale) { return std::round(value * scale) / scale; }

std::string heading(const QueryHit& hit) {
    const MemoryNode& node = hit.node;
    std::string line = "## [";
    line += rawValue(node.layer);
    line += ' ';
    line += title(node.layer);
    line += "] ";
    line += node.label;
    line += " (";
    line += rawValue(node.status);
    line += ", rev ";
    line += std::to_string(node.revision);
    line += ", ";
    line += rawValue(hit.tier);
    line += ')';
    if (!node.path.empty()) {
        line += " \u2014 `";
        line += node.path;
        line += '`';
    }
    return line;
}

std::string contextDocument(std::string_view query, const std::vector<QueryHit>& hits, int64_t used, int64_t budget,
                            int64_t baseline) {
    std::vector<const QueryHit*> ordered;
    ordered.reserve(hits.size());
    for (const QueryHit& hit : hits) ordered.push_back(&hit);
    std::stable_sort(ordered.begin(), ordered.end(), [](const QueryHit* a, const QueryHit* b) {
        const int la = sortOrder(a->node.layer);
        const int lb = sortOrder(b->node.layer);
        if (la != lb) return la < lb;
        return a->rrfScore > b->rrfScore;
    });

    std::string document = "# Zavri Memory Context\nQuery: ";
    document += query;
    document += "\nBudget: " + std::to_string(used) + "/" + std::to_string(budget) + " tokens (baseline " +
                std::to_string(baseline) + " tokens)\n";
    for (const QueryHit* hit : ordered) {
        document += '\n';
        document += heading(*hit);
        document += '\n';
        document += hit->excerpt;
        document += '\n';
        if (!hit->node.citations.empty()) {
            document += "Citations: ";
            for (size_t i = 0; i < hit->node.citations.size(); ++i) {
                if (i > 0) document += ", ";
                document += hit->node.citations[i];
            }
            document += '\n';
        }
    }
    document = std::string(Text::trimWhitespaceAndNewlines(document));
    return document;
}

// Lexical, dense and graph scores of every candidate. Scores are kept by node id, so a
// repeated id takes the values of its later position everywhere.
Detail::Signals scoreCandidates(std::string_view query, Detail::PreparedCandidates& prepared,
                                const Detail::LexicalScores& lexical) {
    const size_t n = prepared.size();
    const std::vector<double> dense = prepared.denseScores(query);

    Detail::Signals signals;
    signals.lexical.assign(n, 0.0);
    for (const auto& [position, score] : lexical.byPosition) signals.lexical[position] = score;
    // The scale is the highest score that holds: of entries naming one position only the
    // later, so each is read back from where the later one was written.
    double maxBM25 = lexical.outsideMax;
    for (const auto& entry : lexical.byPosition) maxBM25 = std::max(maxBM25, signals.lexical[entry.first]);
    if (prepared.index().hasDuplicates()) {
        for (size_t i = 0; i < n; ++i) signals.lexical[i] = signals.lexical[prepared.canonical(i)];
    }
    signals.vector.resize(n);
    for (size_t i = 0; i < n; ++i) signals.vector[i] = dense[prepared.canonical(i)];

    std::vector<double> seeds(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t c = prepared.canonical(i);
        const double lexicalPart = maxBM25 > 0 ? signals.lexical[c] / maxBM25 * kLexicalSeedShare : 0.0;
        seeds[i] = lexicalPart + kDenseSeedShare * dense[c];
    }
    const std::vector<double> rank = Detail::pageRank(prepared.graph(), std::move(seeds), prepared.pageRankRoom());
    signals.pagerank.resize(n);
    for (size_t i = 0; i < n; ++i) signals.pagerank[i] = rank[prepared.canonical(i)];
    return signals;
}

// What the budget walk gives a candidate with `remaining` tokens left after `hitsSoFar`
// hits. Only its prepared token estimates and layer decide it, so the positions a query
// takes are known before any node is read.
enum class Tier { full, summary, trimmed, stop };

Tier chooseTier(const Detail::PreparedCandidates& prepared, size_t position, int64_t remaining, size_t hitsSoFar) {
    const int layer = prepared.layerOrder(position);
    const bool openLayer = layer == sortOrder(MemoryLayer::l0) || layer == sortOrder(MemoryLayer::l4);
    const int64_t fullTokens = prepared.fullTokens(position);
    if (fullTokens <= remaining && (hitsSoFar < 3 || openLayer || fullTokens <= remaining / 2)) return Tier::full;
    if (prepared.summaryTokens(position) <= remaining) return Tier::summary;
    if (remaining < 6 && hitsSoFar > 0) return Tier::stop;
    return Tier::trimmed;
}

struct Excerpt {
    BudgetTier tier;
    std::string text;
    int64_t tokens;
};

// The excerpt of a node at the tier chooseTier gave it (never `stop`). A trimmed
// excerpt's tokens depend on its text: the label's start when fewer than six tokens
// are left, else the summary's.
Excerpt excerptOf(Tier tier, const MemoryNode& node, const Detail::PreparedCandidates& prepared, size_t position,
                  int64_t remaining) {
    if (tier == Tier::full) return Excerpt{BudgetTier::full, node.content, prepared.fullTokens(position)};
    if (tier == Tier::summary) return Excerpt{BudgetTier::summary, node.summary, prepared.summaryTokens(position)};
    if (remaining < 6) {
        std::string text = Text::prefixCharacters(node.label, 4 * remaining);
        const int64_t tokens = std::min(Detail::tokenEstimate(text), remaining);
        return Excerpt{BudgetTier::trimmed, std::move(text), tokens};
    }
    std::string text = Text::prefixCharacters(node.summary, 4 * remaining - 3) + "...";
    const int64_t tokens = std::min(Detail::tokenEstimate(text), remaining);
    return Excerpt{BudgetTier::trimmed, std::move(text), tokens};
}

} // namespace

namespace Detail {

LexicalScores lexicalScoresOf(const PreparedCandidates& prepared, const ScoreMap& bm25Scores) {
    LexicalScores lexical;
    lexical.byPosition.reserve(bm25Scores.size());
    for (const auto& [id, score] : bm25Scores) {
        if (const int64_t position = prepared.index().find(id); position >= 0)
            lexical.byPosition.emplace_back(uint32_t(position), score);
        else lexical.outsideMax = std::max(lexical.outsideMax, score);
    }
    return lexical;
}

QueryResponse rankPrepared(std::string_view query, PreparedCandidates& prepared, const ScoreMap& bm25Scores,
                           int64_t maxTokens, const std::function<double()>& elapsedMsProvider) {
    return rankPreparedByPosition(query, prepared, lexicalScoresOf(prepared, bm25Scores), maxTokens, elapsedMsProvider);
}

RankedQuery rankToPositions(std::string_view query, PreparedCandidates& prepared, const LexicalScores& lexical,
                            int64_t maxTokens) {
    RankedQuery ranked;
    ranked.budget = std::max<int64_t>(maxTokens, 1);
    if (prepared.size() == 0) return ranked;

    const Detail::Signals signals = scoreCandidates(query, prepared, lexical);
    const std::vector<Detail::FusedEntry> fused = Detail::fusedHead(prepared, signals, kMaxHits);
    const auto take = [&](const Detail::FusedEntry& entry) {
        const size_t i = entry.position;
        ranked.positions.push_back(entry.position);
        ranked.scores.push_back(
            RankedQuery::Scores{entry.rrf, signals.lexical[i], signals.vector[i], signals.pagerank[i]});
    };
    // The walk assembleResponse makes, as far as the prepared estimates tell it.
    int64_t remaining = ranked.budget;
    for (size_t k = 0; k < fused.size() && remaining > 0 && ranked.positions.size() < kMaxHits; ++k) {
        const size_t i = fused[k].position;
        const Tier tier = chooseTier(prepared, i, remaining, ranked.positions.size());
        if (tier == Tier::stop) break;
        take(fused[k]);
        if (tier == Tier::trimmed) {
            // What a trimmed excerpt leaves of the budget depends on its text: every entry
            // that could still become a hit is taken.
            for (++k; k < fused.size() && ranked.positions.size() < kMaxHits; ++k) take(fused[k]);
            break;
        }
        remaining -= tier == Tier::full ? prepared.fullTokens(i) : prepared.summaryTokens(i);
    }
    return ranked;
}

QueryResponse assembleResponse(std::string_view query, const PreparedCandidates& prepared, const RankedQuery& ranked,
                               const std::vector<const MemoryNode*>& nodes,
                               const std::function<double()>& elapsedMsProvider) {
    const int64_t budget = ranked.budget;
    QueryResponse response;
    response.query = std::string(query);
    response.maxTokens = budget;

    auto finishElapsed = [&] {
        const double elapsed = elapsedMsProvider ? elapsedMsProvider() : 0.0;
        response.elapsedMs = std::max(roundHalfAway(elapsed, 100), 0.01);
    };

    if (prepared.size() == 0) {
        response.tokensUsed = 0;
        response.baselineTokens = 1;
        response.savingsPct = 0;
        finishElapsed();
        return response;
    }

    // Walks down the ranked positions, giving each node an excerpt until the budget is
    // spent or the hits are complete.
    int64_t remaining = budget;
    int64_t used = 0;
    for (size_t k = 0; k < ranked.positions.size() && remaining > 0; ++k) {
        const size_t i = ranked.positions[k];
        const Tier tier = chooseTier(prepared, i, remaining, response.hits.size());
        if (tier == Tier::stop) break;
        const MemoryNode& node = *nodes[k];
        Excerpt excerpt = excerptOf(tier, node, prepared, i, remaining);
        const RankedQuery::Scores& scores = ranked.scores[k];
        response.hits.push_back(QueryHit{node, scores.rrf, scores.lexical, scores.vector, scores.pagerank, excerpt.tier,
                                         excerpt.tokens, std::move(excerpt.text)});
        remaining -= excerpt.tokens;
        used += excerpt.tokens;
        if (response.hits.size() >= kMaxHits) break;
    }
    const int64_t baseline = prepared.baselineTokens();

    double savings = roundHalfAway((1.0 - double(used) / double(baseline)) * 100.0, 10);
    savings = std::min(savings, 99.9);
    if (savings < 0) savings = 0;

    response.tokensUsed = used;
    response.baselineTokens = baseline;
    response.savingsPct = savings;
    response.assembledContext = contextDocument(query, response.hits, used, budget, baseline);
    finishElapsed();
    return response;
}

QueryResponse rankPreparedByPosition(std::string_view query, PreparedCandidates& prepared, const LexicalScores& lexical,
                                     int64_t maxTokens, const std::function<double()>& elapsedMsProvider) {
    const RankedQuery ranked = rankToPositions(query, prepared, lexical, maxTokens);
    std::vector<const MemoryNode*> nodes;
    nodes.reserve(ranked.positions.size());
    for (const uint32_t position : ranked.positions) nodes.push_back(&prepared.candidates()[position]);
    return assembleResponse(query, prepared, ranked, nodes, elapsedMsProvider);
}

} // namespace Detail

QueryResponse rankAndAssemble(std::string_view query, const std::vector<MemoryNode>& candidates,
                              const std::vector<MemoryEdge>& edges, const ScoreMap& bm25Scores, int64_t maxTokens,
                              const std::function<double()>& elapsedMsProvider) {
    Detail::PreparedCandidates prepared(candidates, edges, true);
    return Detail::rankPrepared(query, prepared, bm25Scores, maxTokens, elapsedMsProvider);
}

} // namespace zavri::HybridRetrieval
