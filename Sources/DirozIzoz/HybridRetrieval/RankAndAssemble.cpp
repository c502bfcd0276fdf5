// The ranking of a query in its stages: dense scores from the prepared node vectors,
// the graph signal, fusion of the three rankings, the walk down the fused ranking
// that fills the token budget, and the context document.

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
    document = std::string(text::trimWhitespaceAndNewlines(document));
    return document;
}

// Lexical, dense and graph scores of every candidate. Scores are kept by node id, so a
// repeated id takes the values of its later position everywhere.
detail::Signals scoreCandidates(std::string_view query, detail::PreparedCandidates& prepared,
                                const detail::LexicalScores& lexical) {
    const size_t n = prepared.size();
    const std::vector<double> dense = prepared.denseScores(query);

    detail::Signals signals;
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
    const std::vector<double> rank = detail::pageRank(prepared.graph(), std::move(seeds), prepared.pageRankRoom());
    signals.pagerank.resize(n);
    for (size_t i = 0; i < n; ++i) signals.pagerank[i] = rank[prepared.canonical(i)];
    return signals;
}

struct Excerpt {
    BudgetTier tier;
    std::string text;
    int64_t tokens;
};

// The excerpt a node gets with `remaining` tokens left after `hitsSoFar` hits, given
// the token estimates of its content and summary; none when the walk stops here.
std::optional<Excerpt> chooseExcerpt(const MemoryNode& node, int64_t fullTokens, int64_t summaryTokens,
                                     int64_t remaining, size_t hitsSoFar) {
    const bool openLayer = node.layer == MemoryLayer::l0 || node.layer == MemoryLayer::l4;
    if (fullTokens <= remaining && (hitsSoFar < 3 || openLayer || fullTokens <= remaining / 2))
        return Excerpt{BudgetTier::full, node.content, fullTokens};
    if (summaryTokens <= remaining) return Excerpt{BudgetTier::summary, node.summary, summaryTokens};
    if (remaining < 6) {
        if (hitsSoFar > 0) return std::nullopt;
        std::string text = text::prefixCharacters(node.label, 4 * remaining);
        const int64_t tokens = std::min(detail::tokenEstimate(text), remaining);
        return Excerpt{BudgetTier::trimmed, std::move(text), tokens};
    }
    std::string text = text::prefixCharacters(node.summary, 4 * remaining - 3) + "...";
    const int64_t tokens = std::min(detail::tokenEstimate(text), remaining);
    return Excerpt{BudgetTier::trimmed, std::move(text), tokens};
}

// Walks down the fused ranking, giving each node an excerpt until the budget is spent
// or the hits are complete. Returns the tokens used.
int64_t walkBudget(const detail::PreparedCandidates& prepared, const detail::Signals& signals,
                   const std::vector<detail::FusedEntry>& fused, int64_t budget, const detail::HitNodeReader& hitNode,
                   std::vector<QueryHit>& hits) {
    int64_t remaining = budget;
    int64_t used = 0;
    for (const detail::FusedEntry& entry : fused) {
        if (remaining <= 0) break;
        const size_t i = entry.position;
        MemoryNode read;
        const MemoryNode& node = hitNode ? (read = hitNode(i)) : prepared.candidates()[i];
        std::optional<Excerpt> excerpt = chooseExcerpt(node, prepared.fullTokens(i), prepared.summaryTokens(i),
                                                       remaining, hits.size());
        if (!excerpt) break;
        hits.push_back(QueryHit{node, entry.rrf, signals.lexical[i], signals.vector[i], signals.pagerank[i],
                                excerpt->tier, excerpt->tokens, std::move(excerpt->text)});
        remaining -= excerpt->tokens;
        used += excerpt->tokens;
        if (hits.size() >= kMaxHits) break;
    }
    return used;
}

} // namespace

namespace detail {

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
                           int64_t maxTokens, const std::function<double()>& elapsedMsProvider,
                           const HitNodeReader& hitNode) {
    return rankPreparedByPosition(query, prepared, lexicalScoresOf(prepared, bm25Scores), maxTokens, elapsedMsProvider,
                                  hitNode);
}

QueryResponse rankPreparedByPosition(std::string_view query, PreparedCandidates& prepared, const LexicalScores& lexical,
                                     int64_t maxTokens, const std::function<double()>& elapsedMsProvider,
                                     const HitNodeReader& hitNode) {
    const int64_t budget = std::max<int64_t>(maxTokens, 1);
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

    const detail::Signals signals = scoreCandidates(query, prepared, lexical);
    const std::vector<detail::FusedEntry> fused = detail::fusedHead(prepared, signals, kMaxHits);
    const int64_t used = walkBudget(prepared, signals, fused, budget, hitNode, response.hits);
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

} // namespace detail

QueryResponse rankAndAssemble(std::string_view query, const std::vector<MemoryNode>& candidates,
                              const std::vector<MemoryEdge>& edges, const ScoreMap& bm25Scores, int64_t maxTokens,
                              const std::function<double()>& elapsedMsProvider) {
    detail::PreparedCandidates prepared(candidates, edges, true);
    return detail::rankPrepared(query, prepared, bm25Scores, maxTokens, elapsedMsProvider);
}

} // namespace zavri::HybridRetrieval
