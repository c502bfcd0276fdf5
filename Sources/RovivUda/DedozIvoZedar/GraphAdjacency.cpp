/*
 * Builds and queries an index from ids to node positions and to the edges at each id. The
 * constructor gives each distinct id a slot through slotFor, nodes first and then edge ends, and
 * group then lays out the edge positions per slot. Lookups hash the id, probe the table for its
 * slot and read the arrays by that slot. Slots are handed out in order from 0 and do not change
 * when the table grows, so the other arrays can use them as indexes.
 */
#include "DedozIvoZedar/GraphAdjacency.hpp"

#include <functional>

namespace zavri {
namespace {

// Lists edge positions per slot, in edge order: count, turn the counts into starts, place.
void group(const std::vector<uint32_t>& slotOfEdge, size_t slotCount, std::vector<uint32_t>& first,
           std::vector<uint32_t>& edges) {
    // With edges in slots {1, 0, 1} and two slots, the counts become the starts {0, 1, 3} and
    // edges ends as {1, 0, 2}: slot 0 has edge 1, slot 1 has edges 0 and 2. The extra last entry
    // gives the last slot an end too.
    first.assign(slotCount + 1, 0);
    for (uint32_t slot : slotOfEdge) ++first[slot + 1];
    for (size_t s = 0; s < slotCount; ++s) first[s + 1] += first[s];
    edges.resize(slotOfEdge.size());
    // A copy of the starts serves as write cursors, since first itself must stay unchanged for the
    // lookups.
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    for (size_t e = 0; e < slotOfEdge.size(); ++e) edges[next[slotOfEdge[e]]++] = uint32_t(e);
}

} // namespace

GraphAdjacency::GraphAdjacency(const std::vector<MemoryNode>& nodes, const std::vector<MemoryEdge>& edges) {
    // Every node's id and a few ids that only edges name, at most half full.
    size_t capacity = 64;
    while (capacity < 2 * (nodes.size() + edges.size() / 8 + 16)) capacity *= 2;
    // The capacity is a power of two, which the masks below need: 1000 nodes and 4000 edges ask
    // for 3032 buckets and get 4096.
    table_.assign(capacity, Bucket{});
    idOfSlot_.reserve(nodes.size());
    nodeOfSlot_.reserve(nodes.size());
    // Nodes go in before edges: an id first entered by an edge would keep kNoNode, and nodeIndex
    // would not find its node.
    for (size_t i = 0; i < nodes.size(); ++i) slotFor(nodes[i].id, uint32_t(i));

    std::vector<uint32_t> sources(edges.size()), targets(edges.size());
    for (size_t e = 0; e < edges.size(); ++e) {
        sources[e] = slotFor(edges[e].source, kNoNode);
        targets[e] = slotFor(edges[e].target, kNoNode);
    }
    // Grouping waits until both ends of every edge have slots, so both start arrays cover the
    // final slot count.
    group(sources, nodeOfSlot_.size(), firstOut_, outEdges_);
    group(targets, nodeOfSlot_.size(), firstIn_, inEdges_);
}

uint32_t GraphAdjacency::slotFor(std::string_view id, uint32_t node) {
    const size_t hash = std::hash<std::string_view>{}(id);
    const size_t mask = table_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        Bucket& bucket = table_[at];
        if (bucket.slot == kEmpty) {
            // Ids that only edges name can outgrow the first guess: stay at most half full.
            if (2 * (idOfSlot_.size() + 1) > table_.size()) {
                // Growing moves the buckets, so the probe position is stale and the search starts
                // over.
                grow();
                return slotFor(id, node);
            }
            bucket = {hash, uint32_t(idOfSlot_.size())};
            idOfSlot_.push_back(id);
            nodeOfSlot_.push_back(node);
            return bucket.slot;
        }
        // The first node with an id keeps it.
        if (bucket.hash == hash && idOfSlot_[bucket.slot] == id) return bucket.slot;
    }
}

void GraphAdjacency::grow() {
    std::vector<Bucket> old = std::move(table_);
    table_.assign(old.size() * 2, Bucket{});
    const size_t mask = table_.size() - 1;
    for (const Bucket& bucket : old) {
        if (bucket.slot == kEmpty) continue;
        // The stored hash is enough to place a bucket again, and the ids are already distinct, so
        // no text is compared.
        size_t at = bucket.hash & mask;
        while (table_[at].slot != kEmpty) at = (at + 1) & mask;
        table_[at] = bucket;
    }
}

std::optional<uint32_t> GraphAdjacency::slotOf(std::string_view id) const {
    // A default-constructed index has no buckets, and the mask would wrap around.
    if (table_.empty()) return std::nullopt;
    const size_t hash = std::hash<std::string_view>{}(id);
    const size_t mask = table_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Bucket& bucket = table_[at];
        // Ids are never removed, so an empty bucket proves that the id is absent.
        if (bucket.slot == kEmpty) return std::nullopt;
        if (bucket.hash == hash && idOfSlot_[bucket.slot] == id) return bucket.slot;
    }
}

std::optional<size_t> GraphAdjacency::nodeIndex(std::string_view id) const {
    const auto slot = slotOf(id);
    // An id that only edges name has a slot but no node position.
    if (!slot || nodeOfSlot_[*slot] == kNoNode) return std::nullopt;
    return nodeOfSlot_[*slot];
}

std::span<const uint32_t> GraphAdjacency::outgoing(std::string_view id) const {
    const auto slot = slotOf(id);
    if (!slot) return {};
    // The span points into this index's own array, so it must not be used after the index is
    // destroyed or replaced.
    return std::span<const uint32_t>(outEdges_).subspan(firstOut_[*slot], firstOut_[*slot + 1] - firstOut_[*slot]);
}

std::span<const uint32_t> GraphAdjacency::incoming(std::string_view id) const {
    const auto slot = slotOf(id);
    if (!slot) return {};
    return std::span<const uint32_t>(inEdges_).subspan(firstIn_[*slot], firstIn_[*slot + 1] - firstIn_[*slot]);
}

} // namespace zavri
