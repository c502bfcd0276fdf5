#pragma once

// Positions ordered by their scores, highest first, ties (and scores that are not a
// number, which come last) by position: the order of a stable descending sort, found
// by radix passes over the scores' bits rather than by comparisons. Every candidate of
// a query is ranked this way, in three rankings, so the cost is paid on every query.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zavri::HybridRetrieval::Detail {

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
    if (count == 0) return std::nullopt;
    const auto better = [](const ScoredPosition& a, const ScoredPosition& b) {
        return a.score > b.score || (a.score == b.score && a.position < b.position);
    };
    const double* const score = scores.data();
    const auto n = uint32_t(scores.size());
    // A floor from every eighth score, below which the head most likely does not
    // reach: the scores at or above it are gathered in one pass and the head is
    // picked from them. When fewer than the head's length reach the floor (and not
    // every admitted score), the pass is made again without one.
    constexpr uint32_t kStride = 8;
    std::vector<double> sample;
    sample.reserve(n / kStride + 1);
    for (uint32_t i = 0; i < n; i += kStride) {
        if (admit(score[i]) && !std::isnan(score[i])) sample.push_back(score[i]);
    }
    const size_t wanted = (3 * count / 2 + kStride - 1) / kStride + 1; // sampled scores at or above the floor
    double floor = -HUGE_VAL;
    if (sample.size() > wanted) {
        std::nth_element(sample.begin(), sample.begin() + std::ptrdiff_t(wanted - 1), sample.end(),
                         std::greater<double>());
        floor = sample[wanted - 1];
    }
    RankingHead head;
    std::vector<ScoredPosition>& first = head.first;
    for (bool again = false;; again = true) {
        first.clear();
        size_t admitted = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const double s = score[i];
            if (!admit(s)) continue;
            ++admitted;
            if (s >= floor) first.push_back({s, i});
            else if (std::isnan(s)) return std::nullopt;
        }
        head.admitted = admitted;
        if (first.size() >= count || first.size() == admitted || again) break;
        floor = -HUGE_VAL;
    }
    // When at least `count` scores reach the floor, so does every score of the head:
    // each is at least the count-th best of those gathered.
    if (first.size() > count) {
        std::nth_element(first.begin(), first.begin() + std::ptrdiff_t(count), first.end(), better);
        first.resize(count);
    }
    std::sort(first.begin(), first.end(), better);
    return head;
}

} // namespace zavri::HybridRetrieval::Detail
