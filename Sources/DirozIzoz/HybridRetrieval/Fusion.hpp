#pragma once

// Reciprocal-rank fusion of a query's three rankings (lexical, dense, graph), each
// weighted by the candidate's status, and the head of the fused ranking the budget
// walk reads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zavri::HybridRetrieval::Detail {

class PreparedCandidates;

// The three signals of every candidate, by position.
struct Signals {
    std::vector<double> lexical;
    std::vector<double> vector;
    std::vector<double> pagerank;
};

// A candidate in the fused ranking: what its place is decided by.
struct FusedEntry {
    double rrf;
    uint32_t position;
    uint32_t labelRank;
    int layerOrder;
};

// The first entries of the fused ranking, in its order: at least min(count, size) of
// them, and nothing after them. Only the heads of the three rankings are worked out
// where they settle the fused head; otherwise, as fusedInFull.
std::vector<FusedEntry> fusedHead(const PreparedCandidates& prepared, const Signals& signals, size_t count);

// The fused head from the three rankings' heads of `depth` positions each, when they
// settle it; none when they do not.
std::optional<std::vector<FusedEntry>> fusedHeadAtDepth(const PreparedCandidates& prepared, const Signals& signals,
                                                        size_t count, size_t depth);

// The same from every candidate ranked in each of the three rankings in full: the
// first min(count, size) entries at least, in order, and maybe some of the others.
std::vector<FusedEntry> fusedInFull(const PreparedCandidates& prepared, const Signals& signals, size_t count);

} // namespace zavri::HybridRetrieval::Detail
