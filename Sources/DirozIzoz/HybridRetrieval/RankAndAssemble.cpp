// The ranking of a query in its stages: dense scores from the prepared node vectors,
// the graph signal, fusion of the three rankings, the walk down the fused ranking
// that fills the token budget, and the context document.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "DirozIzoz/Common/TextForms.hpp"
#include "DirozIzoz/HybridRetrieval.hpp"
#include "HybridRetrieval/DescendingOrder.hpp"
#include "HybridRetrieval/Prepared.hpp"
#include "HybridRetrieval/StableSort.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::HybridRetrieval {

namespace {

constexpr double kRRFK = 60;
constexpr double kGraphShare = 0.65;
constexpr double kLexicalSeedShare = 0.65;
constexpr double kDenseSeedShare = 0.35;
constexpr double kDenseThreshold = 0.01;
constexpr double kTieTolerance = 1e-9;
constexpr size_t kMaxHits = 16;

// The three signals of every candidate, by position.
struct Signals {
    std::vector<double> lexical;
    std::vector<double> vector;
    std::vector<double> pagerank;
};

// A candidate in the fused ranking: what the order is decided by.
struct FusedEntry {
    double rrf;
    uint32_t position;
    uint32_t labelRank;
    int layerOrder;
};

double statusWeight(MemoryStatus status) {
    switch (status) {
    case MemoryStatus::accepted: return 1.08;
    case MemoryStatus::proposed: return 1.0;
    case MemoryStatus::recorded: return 1.0;
    case MemoryStatus::superseded: return 0.6;
    }
    return 1.0;
}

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

// 1-based rank of each position in a stable descending sort of the positions that
// pass `admit`; 0 for the others. A score that is not a number (a graph score after an
// infinite edge weight) ranks last.
template <class Admit>
std::vector<uint32_t> ranking(const std::vector<double>& score, Admit admit) {
    std::vector<uint32_t> admitted;
    admitted.reserve(score.size());
    for (uint32_t i = 0; i < score.size(); ++i) {
        if (admit(score[i])) admitted.push_back(i);
    }
    return detail::descendingRanks(score, admitted);
}

double term(double share, uint32_t rank) { return rank == 0 ? 0.0 : share / (kRRFK + double(rank)); }

// Lexical, dense and graph scores of every candidate. Scores are kept by node id, so a
// repeated id takes the values of its later position everywhere.
Signals scoreCandidates(std::string_view query, detail::PreparedCandidates& prepared,
                        const detail::LexicalScores& lexical) {
    const size_t n = prepared.size();
    const std::vector<double> dense = prepared.denseScores(query);

    Signals signals;
    signals.lexical.assign(n, 0.0);
    for (const auto& [position, score] : lexical.byPosition) signals.lexical[position] = score;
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
    const std::vector<double> rank = detail::pageRank(prepared.graph(), std::move(seeds));
    signals.pagerank.resize(n);
    for (size_t i = 0; i < n; ++i) signals.pagerank[i] = rank[prepared.canonical(i)];
    return signals;
}

// Reciprocal-rank fusion of the three rankings, weighted by status, in fused order: at
// least the first kMaxHits entries (all when there are fewer).
std::vector<FusedEntry> fuse(const detail::PreparedCandidates& prepared, const Signals& signals) {
    const size_t n = prepared.size();
    const auto lexicalRank = ranking(signals.lexical, [](double s) { return s > 0; });
    const auto denseRank = ranking(signals.vector, [](double s) { return s > kDenseThreshold; });
    const auto graphRank = ranking(signals.pagerank, [](double) { return true; });

    std::vector<FusedEntry> fused;
    fused.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const double rrf = term(1.0, lexicalRank[i]) + term(1.0, denseRank[i]) + term(kGraphShare, graphRank[i]);
        fused.push_back(
            {rrf * statusWeight(prepared.status(i)), uint32_t(i), prepared.labelRank(i), prepared.layerOrder(i)});
    }
    // Scores within the tolerance count as equal, which is not transitive: the
    // merge sort stays well defined where std::stable_sort would not. The budget walk
    // reads at most one entry per hit, so only the head of the ranking is put in order.
    detail::stableSortHeadBy(
        fused, kMaxHits, [](const FusedEntry& e) { return e.rrf; }, kTieTolerance,
        [](const FusedEntry& a, const FusedEntry& b) {
            if (std::fabs(a.rrf - b.rrf) > kTieTolerance) return a.rrf > b.rrf;
            if (a.layerOrder != b.layerOrder) return a.layerOrder < b.layerOrder;
            return a.labelRank < b.labelRank;
        });
    return fused;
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
int64_t walkBudget(const detail::PreparedCandidates& prepared, const Signals& signals,
                   const std::vector<FusedEntry>& fused, int64_t budget, const detail::HitNodeReader& hitNode,
                   std::vector<QueryHit>& hits) {
    int64_t remaining = budget;
    int64_t used = 0;
    for (const FusedEntry& entry : fused) {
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
    return rankPreparedByPosition(query, prepared, lexicalScoresOf(prepared, bm25Scores), maxTokens,
                                  elapsedMsProvider, hitNode);
}

QueryResponse rankPreparedByPosition(std::string_view query, PreparedCandidates& prepared,
                                     const LexicalScores& lexical, int64_t maxTokens,
                                     const std::function<double()>& elapsedMsProvider,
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

    const Signals signals = scoreCandidates(query, prepared, lexical);
    const std::vector<FusedEntry> fused = fuse(prepared, signals);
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
