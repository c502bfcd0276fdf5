#pragma once

// Positions ordered by their scores, highest first, ties (and scores that are not a
// number, which come last) by position: the order of a stable descending sort, found
// by radix passes over the scores' bits rather than by comparisons. Every candidate of
// a query is ranked this way, in three rankings, so the cost is paid on every query.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace zavri::HybridRetrieval::detail {

struct ScoredPosition {
    double score;
    uint32_t position;
};

// The 1-based rank of each of `positions` (ascending, distinct) when they are ordered
// by `scores[position]` descending, then by position ascending; a score that is not a
// number counts as lower than any other. 0 for every other position. The result holds
// one entry per score.
std::vector<uint32_t> descendingRanks(const std::vector<double>& scores, const std::vector<uint32_t>& positions);

// The head of such a ranking without ranking the rest: of the positions whose score
// passes `admit`, those ranked 1 to `count` (fewer when fewer pass), in rank order,
// and how many pass in all. None when a score that passes is not a number: those rank
// by position behind every other, which is not followed here.
struct RankingHead {
    std::vector<ScoredPosition> first;
    size_t admitted = 0;
    // Every admitted position is in `first`, so any other ranks nowhere.
    bool complete() const { return first.size() == admitted; }
};

template <class Admit>
std::optional<RankingHead> rankingHead(const std::vector<double>& scores, Admit admit, size_t count) {
    RankingHead head;
    if (count == 0) return std::nullopt;
    // A heap of the best `count` seen so far, the worst of them on top. Positions come in
    // ascending order, so a later score equal to the worst ranks behind it and stays out.
    const auto better = [](const ScoredPosition& a, const ScoredPosition& b) {
        return a.score > b.score || (a.score == b.score && a.position < b.position);
    };
    std::vector<ScoredPosition>& heap = head.first;
    heap.reserve(count);
    const double* const score = scores.data();
    const auto n = uint32_t(scores.size());
    uint32_t i = 0;
    for (; i < n && heap.size() < count; ++i) {
        if (!admit(score[i])) continue;
        if (std::isnan(score[i])) return std::nullopt;
        heap.push_back({score[i], i});
        std::push_heap(heap.begin(), heap.end(), better);
    }
    size_t admitted = heap.size();
    double worst = heap.empty() ? 0.0 : heap.front().score;
    for (; i < n; ++i) {
        const double s = score[i];
        if (!admit(s)) continue;
        ++admitted;
        if (s > worst) {
            std::pop_heap(heap.begin(), heap.end(), better);
            heap.back() = {s, i};
            std::push_heap(heap.begin(), heap.end(), better);
            worst = heap.front().score;
        } else if (std::isnan(s)) {
            return std::nullopt;
        }
    }
    head.admitted = admitted;
    std::sort(heap.begin(), heap.end(), better);
    return head;
}

} // namespace zavri::HybridRetrieval::detail
