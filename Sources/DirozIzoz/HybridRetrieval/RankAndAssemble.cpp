#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "DirozIzoz/Common/TextForms.hpp"
#include "DirozIzoz/HybridRetrieval.hpp"
#include "DirozIzoz/HybridRetrieval/Graph.hpp"
#include "DirozIzoz/HybridRetrieval/StableSort.hpp"
#include "DirozIzoz/HybridRetrieval/Trigrams.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::HybridRetrieval {

namespace {

constexpr double kRRFK = 60;
constexpr double kGraphShare = 0.65;
constexpr double kLexicalSeedShare = 0.65;
constexpr double kDenseSeedShare = 0.35;
constexpr double kDenseThreshold = 0.01;
constexpr double kTieTolerance = 1e-9;
constexpr int64_t kContentCharacterCap = 3000;
constexpr size_t kMaxHits = 16;

// A candidate with its fused and separate scores, while ranking.
struct ScoredNode {
    const MemoryNode* node;
    double rrf;
    double bm25;
    double vector;
    double pagerank;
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

// The first `limit` characters of `text`, viewed in place when that is possible.
std::string_view firstCharacters(std::string_view text, bool ascii, int64_t limit, std::string& storage) {
    if (int64_t(text.size()) <= limit) return text; // never more characters than bytes
    if (ascii) {
        size_t i = 0;
        for (int64_t count = 0; count < limit && i < text.size(); ++count) {
            i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        }
        return text.substr(0, i);
    }
    storage = text::prefixCharacters(text, limit);
    return storage;
}

// Text order of labels: scalar values after canonical normalization (UTF-8 byte
// order is scalar order).
bool labelLess(const std::string& a, const std::string& b) {
    if (detail::isASCII(a) && detail::isASCII(b)) return a < b;
    return text::canonicalComposition(a) < text::canonicalComposition(b);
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

std::string contextDocument(std::string_view query, const std::vector<QueryHit>& hits, int64_t used,
                            int64_t budget, int64_t baseline) {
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
// pass `admit`; 0 for the others.
template <class Admit>
std::vector<uint32_t> ranking(const std::vector<double>& score, Admit admit) {
    std::vector<uint32_t> order;
    order.reserve(score.size());
    for (uint32_t i = 0; i < score.size(); ++i) {
        if (admit(score[i])) order.push_back(i);
    }
    // A score that is not a number (a graph score after an infinite edge weight)
    // ranks last, so that the order stays a strict weak ordering.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return score[a] > score[b] || (std::isnan(score[b]) && !std::isnan(score[a]));
    });
    std::vector<uint32_t> rank(score.size(), 0);
    for (uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r + 1;
    return rank;
}

double term(double share, uint32_t rank) { return rank == 0 ? 0.0 : share / (kRRFK + double(rank)); }

} // namespace

QueryResponse rankAndAssemble(std::string_view query,
                              const std::vector<MemoryNode>& candidates,
                              const std::vector<MemoryEdge>& edges,
                              const ScoreMap& bm25Scores,
                              int64_t maxTokens,
                              const std::function<double()>& elapsedMsProvider) {
    const int64_t budget = std::max<int64_t>(maxTokens, 1);
    QueryResponse response;
    response.query = std::string(query);
    response.maxTokens = budget;

    auto finishElapsed = [&] {
        const double elapsed = elapsedMsProvider ? elapsedMsProvider() : 0.0;
        response.elapsedMs = std::max(roundHalfAway(elapsed, 100), 0.01);
    };

    if (candidates.empty()) {
        response.tokensUsed = 0;
        response.baselineTokens = 1;
        response.savingsPct = 0;
        finishElapsed();
        return response;
    }

    const size_t n = candidates.size();

    // Contents are the long texts: whether each is ASCII is found once.
    std::vector<uint8_t> contentASCII(n);
    int64_t baseline = 0;
    for (size_t i = 0; i < n; ++i) {
        contentASCII[i] = detail::isASCII(candidates[i].content);
        baseline += detail::tokenEstimate(candidates[i].content, contentASCII[i]);
    }
    baseline = std::max<int64_t>(baseline, 1);

    // Dense scores. Nodes are built in the dense table unless their texts could add
    // more half units to one entry than it holds; those take the plain table.
    detail::KeyInterner interner;
    detail::TrigramBuilder builder(interner);
    detail::TrigramTable denseTable(true);
    detail::TrigramTable plainTable(false);
    auto unitBound = [](std::string_view text, bool ascii, double weight) {
        // Trigrams of a text: at most its bytes when ASCII; lower-casing may
        // lengthen other text, by at most three scalars per scalar.
        const uint64_t trigrams = ascii ? text.size() : 3 * text.size() + 2;
        return trigrams * uint64_t(detail::TrigramTable::denseUnits(weight));
    };
    auto tableFor = [&](uint64_t bound) -> detail::TrigramTable& {
        return bound <= detail::TrigramTable::kMaxDenseUnits ? denseTable : plainTable;
    };
    const bool queryASCII = detail::isASCII(query);
    detail::TrigramTable& queryTable = tableFor(unitBound(query, queryASCII, 1.0));
    builder.mergeVector(queryTable, query, 1.0, queryASCII);
    const detail::QueryVector queryVector = detail::makeQueryVector(queryTable);
    queryTable.clear();
    std::vector<double> dense(n, 0.0);
    if (!queryVector.empty()) {
        std::string capped;
        for (size_t i = 0; i < n; ++i) {
            const MemoryNode& node = candidates[i];
            const std::string_view content =
                firstCharacters(node.content, contentASCII[i], kContentCharacterCap, capped);
            const bool labelASCII = detail::isASCII(node.label);
            const bool summaryASCII = detail::isASCII(node.summary);
            const bool pathASCII = detail::isASCII(node.path);
            const bool cappedASCII = contentASCII[i] || detail::isASCII(content);
            const uint64_t bound = unitBound(node.label, labelASCII, 3.0) +
                                   unitBound(node.summary, summaryASCII, 2.0) +
                                   unitBound(node.path, pathASCII, 1.5) + unitBound(content, cappedASCII, 1.0);
            detail::TrigramTable& table = tableFor(bound);
            builder.mergeVector(table, node.label, 3.0, labelASCII);
            builder.mergeVector(table, node.summary, 2.0, summaryASCII);
            builder.mergeVector(table, node.path, 1.5, pathASCII);
            builder.mergeVector(table, content, 1.0, cappedASCII);
            dense[i] = detail::cosine(queryVector, table);
            table.clear();
        }
    }

    // Scores are kept by node id, so a repeated id takes the values of its later
    // position everywhere.
    const detail::IdIndex index(candidates);
    std::vector<uint32_t> canonical(n);
    for (size_t i = 0; i < n; ++i) {
        canonical[i] = index.hasDuplicates() ? uint32_t(index.find(candidates[i].id)) : uint32_t(i);
    }

    double maxBM25 = 0;
    if (!bm25Scores.empty()) {
        maxBM25 = -std::numeric_limits<double>::infinity();
        for (const auto& entry : bm25Scores) maxBM25 = std::max(maxBM25, entry.second);
    }
    std::vector<double> lexical(n, 0.0);
    if (!index.hasDuplicates() && bm25Scores.size() < n) {
        for (const auto& [id, score] : bm25Scores) {
            if (const int64_t position = index.find(id); position >= 0) lexical[size_t(position)] = score;
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            if (auto it = bm25Scores.find(candidates[i].id); it != bm25Scores.end()) lexical[i] = it->second;
        }
    }
    std::vector<double> vector(n);
    for (size_t i = 0; i < n; ++i) vector[i] = dense[canonical[i]];

    std::vector<double> seeds(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t c = canonical[i];
        const double lexicalPart = maxBM25 > 0 ? lexical[c] / maxBM25 * kLexicalSeedShare : 0.0;
        seeds[i] = lexicalPart + kDenseSeedShare * dense[c];
    }
    const std::vector<double> rank = detail::pageRank(candidates, index, edges, std::move(seeds));
    std::vector<double> pagerank(n);
    for (size_t i = 0; i < n; ++i) pagerank[i] = rank[canonical[i]];

    // Three rankings and their fusion.
    const auto lexicalRank = ranking(lexical, [](double s) { return s > 0; });
    const auto denseRank = ranking(vector, [](double s) { return s > kDenseThreshold; });
    const auto graphRank = ranking(pagerank, [](double) { return true; });

    std::vector<ScoredNode> scored;
    scored.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const double rrf = term(1.0, lexicalRank[i]) + term(1.0, denseRank[i]) + term(kGraphShare, graphRank[i]);
        scored.push_back({&candidates[i], rrf * statusWeight(candidates[i].status), lexical[i], vector[i],
                          pagerank[i]});
    }
    // Scores within the tolerance count as equal, which is not transitive: the
    // merge sort stays well defined where std::stable_sort would not.
    detail::stableSortBy(scored, [](const ScoredNode& a, const ScoredNode& b) {
        if (std::fabs(a.rrf - b.rrf) > kTieTolerance) return a.rrf > b.rrf;
        const int la = sortOrder(a.node->layer);
        const int lb = sortOrder(b.node->layer);
        if (la != lb) return la < lb;
        return labelLess(a.node->label, b.node->label);
    });

    // Budget walk.
    int64_t remaining = budget;
    int64_t used = 0;
    std::vector<QueryHit>& hits = response.hits;
    for (const ScoredNode& candidate : scored) {
        if (remaining <= 0) break;
        const MemoryNode& node = *candidate.node;
        const int64_t full = detail::tokenEstimate(node.content);
        const int64_t summary = detail::tokenEstimate(node.summary);
        BudgetTier tier;
        std::string excerpt;
        int64_t tokens;
        const bool openLayer = node.layer == MemoryLayer::l0 || node.layer == MemoryLayer::l4;
        if (full <= remaining && (hits.size() < 3 || openLayer || full <= remaining / 2)) {
            tier = BudgetTier::full;
            excerpt = node.content;
            tokens = full;
        } else if (summary <= remaining) {
            tier = BudgetTier::summary;
            excerpt = node.summary;
            tokens = summary;
        } else if (remaining < 6) {
            if (!hits.empty()) break;
            tier = BudgetTier::trimmed;
            excerpt = text::prefixCharacters(node.label, 4 * remaining);
            tokens = std::min(detail::tokenEstimate(excerpt), remaining);
        } else {
            tier = BudgetTier::trimmed;
            excerpt = text::prefixCharacters(node.summary, 4 * remaining - 3) + "...";
            tokens = std::min(detail::tokenEstimate(excerpt), remaining);
        }
        hits.push_back(QueryHit{node, candidate.rrf, candidate.bm25, candidate.vector, candidate.pagerank, tier,
                                tokens, std::move(excerpt)});
        remaining -= tokens;
        used += tokens;
        if (hits.size() >= kMaxHits) break;
    }

    double savings = roundHalfAway((1.0 - double(used) / double(baseline)) * 100.0, 10);
    savings = std::min(savings, 99.9);
    if (savings < 0) savings = 0;

    response.tokensUsed = used;
    response.baselineTokens = baseline;
    response.savingsPct = savings;
    response.assembledContext = contextDocument(query, hits, used, budget, baseline);
    finishElapsed();
    return response;
}

} // namespace zavri::HybridRetrieval
