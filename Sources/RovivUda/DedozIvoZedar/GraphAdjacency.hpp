#pragma once

// Who links to whom in the model's graph, indexed once per change of its nodes or edges:
// a node's position by id and, per id, the positions of the edges leaving and entering it
// in the edge list's order. The inspector reads a node's edges from it instead of walking
// every edge and every node of a graph of tens of thousands at each selection.
//
// The index refers to the ids inside the two lists it was built from (it copies no text):
// it must be rebuilt whenever either list changes, which the model does.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "DirozIzoz/Models.hpp"

namespace zavri {

class GraphAdjacency {
public:
    GraphAdjacency() = default;
    // Edges may name ids that no node has: they are indexed all the same (a selection that a
    // reload no longer finds still lists the edges that remain).
    GraphAdjacency(const std::vector<MemoryNode>& nodes, const std::vector<MemoryEdge>& edges);

    // Position in the node list of the node with this id; with two nodes of one id, the first.
    std::optional<size_t> nodeIndex(std::string_view id) const;
    // Positions in the edge list, ascending, of the edges whose source (or target) is `id`.
    std::span<const uint32_t> outgoing(std::string_view id) const;
    std::span<const uint32_t> incoming(std::string_view id) const;

private:
    static constexpr uint32_t kNoNode = UINT32_MAX;
    static constexpr uint32_t kEmpty = UINT32_MAX;
    std::optional<uint32_t> slotOf(std::string_view id) const;
    // The slot of `id`, a new one when it has none yet.
    uint32_t slotFor(std::string_view id, uint32_t node);
    void grow();

    // Every id of a node or an edge end gets a slot. The ids are found through an open
    // addressing table of (hash, slot) pairs: a graph change indexes some 70,000 edge ends,
    // and chained buckets with a string compare per step made that cost 20 ms.
    struct Bucket {
        size_t hash = 0;
        uint32_t slot = kEmpty;
    };
    std::vector<Bucket> table_;
    std::vector<std::string_view> idOfSlot_;
    std::vector<uint32_t> nodeOfSlot_; // node position, or kNoNode
    // Per slot, its edges: positions firstOut_[slot] .. firstOut_[slot + 1] of outEdges_ (and
    // the same for incoming edges).
    std::vector<uint32_t> firstOut_, outEdges_, firstIn_, inEdges_;
};

} // namespace zavri
