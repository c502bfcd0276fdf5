/*
 * Turns the adjacency index's edge positions for a node into display rows, dropping unusable and
 * repeated edges. The model overload only passes its lists and index on.
 */
#include "StudioViews/InspectorEdgeLink.hpp"

#include <algorithm>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "DedozIvoZedar/GraphAdjacency.hpp"

namespace zavri {

// The index has to describe these same two lists, since its positions are used directly in them.
std::vector<InspectorEdgeLink> directedEdges(const std::vector<MemoryNode>& nodes, const std::vector<MemoryEdge>& edges,
                                             const GraphAdjacency& adjacency, const MemoryNode& node,
                                             InspectorEdgeLink::Direction direction) {
    const bool outgoing = direction == InspectorEdgeLink::Direction::outgoing;
    const std::span<const uint32_t> incident = outgoing ? adjacency.outgoing(node.id) : adjacency.incoming(node.id);
    std::vector<InspectorEdgeLink> links;
    for (uint32_t position : incident) {
        // The limit counts kept rows, so skipped edges use up no place.
        if (links.size() == kInspectorEdgeLimit) break;
        // A position beyond the list is skipped rather than read; the neighbour's index is checked
        // likewise.
        if (position >= edges.size()) continue;
        const MemoryEdge& edge = edges[position];
        const std::string& neighbourId = outgoing ? edge.target : edge.source;
        const std::optional<size_t> neighbour = adjacency.nodeIndex(neighbourId);
        if (!neighbour || *neighbour >= nodes.size()) continue;
        // An outgoing "uses" edge to "n7" gives "out:n7:uses"; a second one is dropped.
        std::string key = (outgoing ? "out:" : "in:") + neighbourId + ":" + edge.kind;
        // At most eight rows: a linear search of the kept keys is the cheapest set.
        if (std::any_of(links.begin(), links.end(), [&](const InspectorEdgeLink& l) { return l.id == key; })) continue;
        links.push_back({std::move(key), nodes[*neighbour], edge.kind, direction});
    }
    return links;
}

std::vector<InspectorEdgeLink> directedEdges(const DedozIvoZedar& model, const MemoryNode& node,
                                             InspectorEdgeLink::Direction direction) {
    return directedEdges(model.nodes(), model.edges(), model.adjacency(), node, direction);
}

} // namespace zavri
