#pragma once

// Internal form of the personalized PageRank: by node position, not by id.

#include <cstdint>
#include <string_view>
#include <vector>

#include "DirozIzoz/Models.hpp"

namespace zavri::HybridRetrieval::detail {

// Node id -> position; a repeated id maps to its later position. A flat
// open-addressing table over views of the nodes' ids (the nodes must outlive it).
class IdIndex {
public:
    explicit IdIndex(const std::vector<MemoryNode>& nodes);

    // The position of `id`, or -1.
    int64_t find(std::string_view id) const;
    bool hasDuplicates() const { return duplicates_; }

private:
    static constexpr uint32_t kEmpty = ~uint32_t(0);
    size_t home(std::string_view id) const;

    const std::vector<MemoryNode>& nodes_;
    std::vector<uint32_t> slots_;
    size_t mask_ = 0;
    bool duplicates_ = false;
};

// The accepted edges of a graph as adjacency lists by position, walked both ways:
// what PageRank needs of the edges, independent of the seeds.
struct LinkGraph {
    std::vector<uint32_t> start;     // position -> first entry; n + 1 values
    std::vector<uint32_t> neighbour; // entry -> position
    std::vector<double> weight;      // entry -> weight
    std::vector<double> outWeight;   // position -> sum of its entries' weights
};

LinkGraph buildLinkGraph(const std::vector<MemoryNode>& nodes, const IdIndex& index,
                         const std::vector<MemoryEdge>& edges);

// `seeds` holds the raw seed weight of every position (negative and not-a-number
// values count as 0). Returns the rank of every position.
std::vector<double> pageRank(const LinkGraph& graph, std::vector<double> seeds);

std::vector<double> pageRank(const std::vector<MemoryNode>& nodes, const IdIndex& index,
                             const std::vector<MemoryEdge>& edges, std::vector<double> seeds);

} // namespace zavri::HybridRetrieval::detail
