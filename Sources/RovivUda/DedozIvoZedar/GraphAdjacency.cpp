#include "RovivUda/DedozIvoZedar/GraphAdjacency.hpp"

namespace zavri {

GraphAdjacency::GraphAdjacency(const std::vector<MemoryNode>& nodes, const std::vector<MemoryEdge>& edges) {
    entries_.reserve(nodes.size() + nodes.size() / 8);
    for (size_t i = 0; i < nodes.size(); ++i) {
        Entry& entry = entries_[nodes[i].id];
        if (!entry.node) entry.node = i;
    }
    for (size_t i = 0; i < edges.size(); ++i) {
        entries_[edges[i].source].out.push_back(uint32_t(i));
        entries_[edges[i].target].in.push_back(uint32_t(i));
    }
}

const GraphAdjacency::Entry* GraphAdjacency::find(std::string_view id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

std::optional<size_t> GraphAdjacency::nodeIndex(std::string_view id) const {
    const Entry* entry = find(id);
    return entry ? entry->node : std::nullopt;
}

const std::vector<uint32_t>& GraphAdjacency::outgoing(std::string_view id) const {
    static const std::vector<uint32_t> none;
    const Entry* entry = find(id);
    return entry ? entry->out : none;
}

const std::vector<uint32_t>& GraphAdjacency::incoming(std::string_view id) const {
    static const std::vector<uint32_t> none;
    const Entry* entry = find(id);
    return entry ? entry->in : none;
}

} // namespace zavri
