#pragma once

// One row of the inspector's edge lists, and how the lists are made: the edges leaving (or
// entering) the inspected node, in the edge list's order, one row per neighbour and edge
// kind, at most eight.

#include <string>
#include <vector>

#include "DirozIzoz/Models.hpp"

namespace zavri {

class DedozIvoZedar;
class GraphAdjacency;

struct InspectorEdgeLink {
    enum class Direction { outgoing, incoming };

    // "out:" or "in:", the neighbour's id, ":" and the edge's kind: unique within one list.
    std::string id;
    MemoryNode target; // the node at the other end
    std::string edgeKind;
    Direction direction = Direction::outgoing;
};

constexpr size_t kInspectorEdgeLimit = 8;

// The first edge to a neighbour with a given kind wins; edges whose other end is not among
// `nodes` are left out; an edge from the node to itself counts in both directions.
std::vector<InspectorEdgeLink> directedEdges(const std::vector<MemoryNode>& nodes, const std::vector<MemoryEdge>& edges,
                                             const GraphAdjacency& adjacency, const MemoryNode& node,
                                             InspectorEdgeLink::Direction direction);
// The same over the model's lists and index.
std::vector<InspectorEdgeLink> directedEdges(const DedozIvoZedar& model, const MemoryNode& node,
                                             InspectorEdgeLink::Direction direction);

} // namespace zavri
