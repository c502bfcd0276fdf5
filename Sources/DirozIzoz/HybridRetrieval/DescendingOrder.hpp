#pragma once

// Positions ordered by their scores, highest first, ties (and scores that are not a
// number, which come last) by position: the order of a stable descending sort, found
// by radix passes over the scores' bits rather than by comparisons. Every candidate of
// a query is ranked this way, in three rankings, so the cost is paid on every query.

#include <cstdint>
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

} // namespace zavri::HybridRetrieval::detail
