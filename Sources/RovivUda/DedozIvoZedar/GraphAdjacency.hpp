#pragma once

// Who links to whom in the model's graph, indexed once per change of its nodes or edges:
// a node's position by id and, per node id, the positions of the edges leaving and entering
// it in the edge list's order. The inspector reads a node's edges from it instead of walking
// every edge and every node of a graph of tens of thousands at each selection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
    const std::vector<uint32_t>& outgoing(std::string_view id) const;
    const std::vector<uint32_t>& incoming(std::string_view id) const;

private:
    struct Entry {
        std::optional<size_t> node;
        std::vector<uint32_t> out;
        std::vector<uint32_t> in;
    };
    // Lets the map be searched with a string_view, without building a string per lookup.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    const Entry* find(std::string_view id) const;

    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
};

} // namespace zavri
