#include "HybridRetrieval/Fusion.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "HybridRetrieval/DescendingOrder.hpp"
#include "HybridRetrieval/Prepared.hpp"
#include "HybridRetrieval/StableSort.hpp"

namespace zavri::HybridRetrieval::Detail {

namespace {

constexpr double kRRFK = 60;
constexpr double kGraphShare = 0.65;
constexpr double kDenseThreshold = 0.01;
constexpr double kTieTolerance = 1e-9;
constexpr double kHighestStatusWeight = 1.08;

double statusWeight(MemoryStatus status) {
    switch (status) {
    case MemoryStatus::accepted: return kHighestStatusWeight;
    case MemoryStatus::proposed: return 1.0;
    case MemoryStatus::recorded: return 1.0;
    case MemoryStatus::superseded: return 0.6;
    }
    return 1.0;
}

// What each ranking admits: lexical scores above zero, dense ones above the threshold,
// every graph score.
constexpr auto admitLexical = [](double score) { return score > 0; };
constexpr auto admitDense = [](double score) { return score > kDenseThreshold; };
constexpr auto admitGraph = [](double) { return true; };

double term(double share, uint32_t rank) { return rank == 0 ? 0.0 : share / (kRRFK + double(rank)); }

// Scores within the tolerance count as equal, which is not transitive: the fused
// ranking is the order the stable merge sort gives under this relation.
bool fusedBefore(const FusedEntry& a, const FusedEntry& b) {
    if (std::fabs(a.rrf - b.rrf) > kTieTolerance) return a.rrf > b.rrf;
    if (a.layerOrder != b.layerOrder) return a.layerOrder < b.layerOrder;
    return a.labelRank < b.labelRank;
}

// Below this many candidates ranking them all costs about as much.
constexpr size_t kHeadFrom = 512;
// The first depth of the three ranking heads; each try that does not settle the fused
// head takes four times as many, up to an eighth of the candidates.
constexpr size_t kFirstDepth = 256;

// 1-based rank of each position in a stable descending sort of the positions that
// pass `admit`; 0 for the others.
template <class Admit>
std::vector<uint32_t> ranking(const std::vector<double>& score, Admit admit) {
    std::vector<uint32_t> admitted;
    admitted.reserve(score.size());
    for (uint32_t i = 0; i < score.size(); ++i) {
        if (admit(score[i])) admitted.push_back(i);
    }
    return descendingRanks(score, admitted);
}

} // namespace

std::vector<FusedEntry> fusedInFull(const PreparedCandidates& prepared, const Signals& signals, size_t count) {
    const size_t n = prepared.size();
    const auto lexicalRank = ranking(signals.lexical, admitLexical);
    const auto denseRank = ranking(signals.vector, admitDense);
    const auto graphRank = ranking(signals.pagerank, admitGraph);

    std::vector<FusedEntry> fused;
    fused.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const double rrf = term(1.0, lexicalRank[i]) + term(1.0, denseRank[i]) + term(kGraphShare, graphRank[i]);
        fused.push_back(
            {rrf * statusWeight(prepared.status(i)), uint32_t(i), prepared.labelRank(i), prepared.layerOrder(i)});
    }
    stableSortHeadBy(
        fused, count, [](const FusedEntry& e) { return e.rrf; }, kTieTolerance, fusedBefore);
    return fused;
}

// A candidate in none of the heads, or ranked beyond the head of a ranking that admits
// it, has a rank there beyond the depth: its fused score is at most what that rank
// would give. The head is the candidates whose fused scores are known in full and
// stand above every other candidate's bound, and above the next known score, by more
// than the tolerance: the full merge sort then takes each of them ahead of every other
// candidate, and the merges restricted to them give their order.
std::optional<std::vector<FusedEntry>> fusedHeadAtDepth(const PreparedCandidates& prepared, const Signals& signals,
                                                        size_t count, size_t depth) {
    const std::optional<RankingHead> heads[3] = {rankingHead(signals.lexical, admitLexical, depth),
                                                 rankingHead(signals.vector, admitDense, depth),
                                                 rankingHead(signals.pagerank, admitGraph, depth)};
    if (!heads[0] || !heads[1] || !heads[2]) return std::nullopt;
    const double shares[3] = {1.0, 1.0, kGraphShare};
    const std::vector<double>* scores[3] = {&signals.lexical, &signals.vector, &signals.pagerank};
    bool (*const admits[3])(double) = {+admitLexical, +admitDense, +admitGraph};

    // The candidates met in a head, each with its rank in every ranking (0: not met).
    struct Met {
        uint32_t position;
        uint32_t rank[3];
    };
    std::vector<Met> met;
    std::vector<uint32_t> metAt(prepared.size(), 0); // position -> index in met, plus one
    for (size_t r = 0; r < 3; ++r) {
        const std::vector<ScoredPosition>& first = heads[r]->first;
        for (size_t k = 0; k < first.size(); ++k) {
            uint32_t& at = metAt[first[k].position];
            if (at == 0) {
                met.push_back({first[k].position, {0, 0, 0}});
                at = uint32_t(met.size());
            }
            met[at - 1].rank[r] = uint32_t(k + 1);
        }
    }

    // The bound of a term whose rank lies beyond a ranking's head.
    double beyond[3];
    for (size_t r = 0; r < 3; ++r)
        beyond[r] = heads[r]->complete() ? 0.0 : term(shares[r], uint32_t(heads[r]->first.size() + 1));
    // Candidates in no head; rounding is monotonic, so the bound holds as computed.
    double bound = (beyond[0] + beyond[1] + beyond[2]) * kHighestStatusWeight;
    std::vector<FusedEntry> known;
    known.reserve(met.size());
    for (const Met& m : met) {
        const uint32_t i = m.position;
        bool exact = true;
        double terms[3];
        for (size_t r = 0; r < 3; ++r) {
            if (m.rank[r] != 0 || !admits[r]((*scores[r])[i])) {
                terms[r] = term(shares[r], m.rank[r]);
            } else {
                terms[r] = beyond[r];
                exact = false;
            }
        }
        const double rrf = (terms[0] + terms[1] + terms[2]) * statusWeight(prepared.status(i));
        if (exact) known.push_back({rrf, i, prepared.labelRank(i), prepared.layerOrder(i)});
        else bound = std::max(bound, rrf);
    }

    std::sort(known.begin(), known.end(), [](const FusedEntry& a, const FusedEntry& b) { return a.rrf > b.rrf; });
    size_t head = 0;
    for (size_t k = count; k <= known.size() && known[k - 1].rrf - bound > kTieTolerance; ++k) {
        if (k == known.size() ||
            (known[k - 1].rrf > known[k].rrf && std::fabs(known[k - 1].rrf - known[k].rrf) > kTieTolerance)) {
            head = k;
            break;
        }
    }
    if (head == 0) return std::nullopt;
    known.resize(head);
    std::sort(known.begin(), known.end(),
              [](const FusedEntry& a, const FusedEntry& b) { return a.position < b.position; });
    std::vector<size_t> position(head);
    for (size_t k = 0; k < head; ++k) position[k] = known[k].position;
    mergeHeldBy(known, std::move(position), prepared.size(), fusedBefore);
    return known;
}

std::vector<FusedEntry> fusedHead(const PreparedCandidates& prepared, const Signals& signals, size_t count) {
    const size_t n = prepared.size();
    if (n >= kHeadFrom && count > 0) {
        for (size_t depth = std::max(kFirstDepth, count); depth <= n / 8; depth *= 4) {
            if (std::optional<std::vector<FusedEntry>> head = fusedHeadAtDepth(prepared, signals, count, depth))
                return std::move(*head);
        }
    }
    return fusedInFull(prepared, signals, count);
}

} // namespace zavri::HybridRetrieval::Detail
