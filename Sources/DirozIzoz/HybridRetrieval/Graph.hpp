#pragma once

// Internal form of the personalized PageRank: by node position, not by id.

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Models.hpp"

namespace zavri::HybridRetrieval::detail {

// Node id -> position; a repeated id maps to its later position.
using IdIndex = std::unordered_map<std::string_view, uint32_t>;

IdIndex indexById(const std::vector<MemoryNode>& nodes);

// `seeds` holds the raw seed weight of every position (negative and not-a-number
// values count as 0). Returns the rank of every position.
std::vector<double> pageRank(const std::vector<MemoryNode>& nodes, const IdIndex& index,
                             const std::vector<MemoryEdge>& edges, std::vector<double> seeds);

} // namespace zavri::HybridRetrieval::detail
