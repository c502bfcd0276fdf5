#pragma once

// Internal form of the personalized PageRank: by node position, not by id.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "Common/FlatFile.hpp"
#include "Common/KeptArray.hpp"
#include "DirozIzoz/Models.hpp"

namespace zavri::HybridRetrieval::Detail {

// The ids of nodes by position: the nodes' own, or those a prepared file lists (which
// the value keeps viewed).
class NodeIds {
public:
    NodeIds(const std::vector<MemoryNode>& nodes) : nodes_(&nodes) {} // NOLINT: the nodes stand for their ids
    explicit NodeIds(FlatFile::Texts ids) : ids_(std::move(ids)) {}
    size_t size() const { return nodes_ ? nodes_->size() : ids_.size(); }
    std::string_view operator[](size_t position) const {
        return nodes_ ? std::string_view((*nodes_)[position].id) : ids_[position];
    }

private:
    const std::vector<MemoryNode>* nodes_ = nullptr;
    FlatFile::Texts ids_;
};

// Node id -> position; a repeated id maps to its later position. A flat
// open-addressing table over views of the nodes' ids (the nodes must outlive it).
class IdIndex {
public:
    explicit IdIndex(const std::vector<MemoryNode>& nodes);
    // The same after a change of a few nodes: the hashes of unchanged ids are taken from
    // `previous` (`previousPosition[i]` is node i's position there, or -1 when changed).
    IdIndex(const std::vector<MemoryNode>& nodes, const IdIndex& previous,
            const std::vector<int64_t>& previousPosition);

    // The same again from what slots() and hashes() gave for the same nodes (a prepared
    // file): `slots` holds a power of two of them, at least twice as many as nodes, `hashes`
    // one per node. Throws FlatFile::Mismatch when they cannot be that.
    IdIndex(NodeIds ids, KeptArray<uint64_t> slots, KeptArray<uint64_t> hashes, bool duplicates);

    // The position of `id`, or -1.
    int64_t find(std::string_view id) const;
    bool hasDuplicates() const { return duplicates_; }
    std::string_view id(size_t position) const { return nodes_[position]; }
    const KeptArray<uint64_t>& slots() const { return slots_; }
    const KeptArray<uint64_t>& hashes() const { return hashes_; }

private:
    // A slot holds a position in its low half and the high half of its id's hash in
    // its high half.
    static constexpr uint64_t kEmpty = ~uint64_t(0);
    static constexpr uint64_t kTagMask = ~uint64_t(0) << 32;
    static uint64_t tagOf(uint64_t hash) { return hash & kTagMask; }
    static uint32_t positionIn(uint64_t slot) { return uint32_t(slot); }
    size_t homeOf(uint64_t hash) const;
    void fill();

    NodeIds nodes_;
    KeptArray<uint64_t> slots_;
    KeptArray<uint64_t> hashes_; // position -> hash of its id
    size_t mask_ = 0;
    bool duplicates_ = false;
};

// The accepted edges of a graph, walked both ways, in the form PageRank reads them:
// what it needs of the edges, independent of the seeds. Each node's incoming entries
// are listed in the order a walk over the sources (ascending, each source's entries in
// edge order) meets them, so that a node's sum takes its terms in that order whichever
// way the walk is written. Entries out of a node whose outgoing weight is not positive
// carry nothing and are left out.
//
// PageRank works on the nodes in an order of its own, by slot: grouped by their count of
// incoming entries (a group per count below kFixedGroups, in position order, then one
// for all larger counts, by count and then position). A group of one count is gathered without a loop per
// node, so the processor does not guess at every node where its entries end. Only the
// order of each node's entries and of the dangling slots decides the ranks, not which
// slot a node has: nodes without edges added after the layout take slots of their own
// past the laid-out ones (see laidOut), without entries, with a divisor of 1.
struct LinkGraph {
    static constexpr uint32_t kFixedGroups = 8;
    // The slots the entries and divisors were laid out for; the rest are of nodes without edges.
    size_t laidOut() const { return inStart.empty() ? 0 : inStart.size() - 1; }
    // Laid out here, or viewed where a prepared file holds them.
    KeptArray<uint32_t> gatherOrder; // slot -> position
    KeptArray<uint32_t> groupStart;  // group -> first slot; kFixedGroups + 2 values
    KeptArray<uint32_t> inStart;     // slot -> first incoming entry; n + 1 values
    KeptArray<uint32_t> inSource;    // entry -> the slot of its source
    KeptArray<double> inWeight;      // entry -> weight
    // By slot: the sum of its outgoing entries' weights where positive, else 1 (such a
    // node's share is never read).
    KeptArray<double> divisor;
    KeptArray<uint32_t> dangling; // slots whose outgoing weight is not positive, by ascending position
    // Per edge of the list it was built from: the positions of its source and target
    // (-1 for an end that is not among the nodes; a target is not looked up for an
    // edge without source) and its forward weight.
    KeptArray<int32_t> edgeSource;
    KeptArray<int32_t> edgeTarget;
    KeptArray<double> edgeForward;
    // The highest position an edge end names, -1 when none does.
    int64_t lastEnd = -1;
    // The hashes (idHash) of the ids named by the ends that are not among the nodes (a
    // source, or the target of an edge whose source is), sorted: a node added under one of
    // them may join an edge.
    KeptArray<uint64_t> openEnds;
};

// Throws FlatFile::Mismatch unless `graph` is laid out for `n` nodes as PageRank and a
// rebuild walk it: every slot, position, entry and edge end in range, each group's slots
// with the count of entries their group stands for, the open ends sorted. A graph read
// from a prepared file is checked so before anything reads it: a file that passes its
// checksum may still have been written wrong.
void checkLaidOut(const LinkGraph& graph, size_t n);

LinkGraph buildLinkGraph(const std::vector<MemoryNode>& nodes, const IdIndex& index,
                         const std::vector<MemoryEdge>& edges);

// The edges a graph is laid out again from after a change of a few nodes: the edges
// themselves, or, while no edge changed since a prepared file listed them, only their ends
// as the file lists them (the forward weights are then the graph's before), with a way to
// read them whole when the ends alone do not do.
class EdgeEnds {
public:
    EdgeEnds(const std::vector<MemoryEdge>& edges)
        : edges_(&edges) {} // NOLINT: the edges themselves stand for their ends
    EdgeEnds(const FlatFile::Texts& sources, const FlatFile::Texts& targets,
             std::function<const std::vector<MemoryEdge>&()> whole)
        : sources_(&sources), targets_(&targets), whole_(std::move(whole)) {}
    size_t size() const { return edges_ ? edges_->size() : sources_->size(); }
    std::string_view source(size_t e) const { return edges_ ? std::string_view((*edges_)[e].source) : (*sources_)[e]; }
    std::string_view target(size_t e) const { return edges_ ? std::string_view((*edges_)[e].target) : (*targets_)[e]; }
    const std::vector<MemoryEdge>& whole() const { return edges_ ? *edges_ : whole_(); }

private:
    const std::vector<MemoryEdge>* edges_ = nullptr;
    const FlatFile::Texts* sources_ = nullptr;
    const FlatFile::Texts* targets_ = nullptr;
    std::function<const std::vector<MemoryEdge>&()> whole_;
};

// The same graph after a change of a few nodes and edges, reading the ids of only
// what changed: `previousPosition[i]` is node i's position in `previous` when the node
// is unchanged, else -1; `previousEdge[e]` likewise for edge e and the edge list
// `previous` was built from. When no edge changed and no node changed joins or leaves
// one (a note remembered), the entries stay as they are and only the slots' positions
// are written again; otherwise the graph is laid out anew.
LinkGraph rebuildLinkGraph(const std::vector<MemoryNode>& nodes, const IdIndex& index, const EdgeEnds& edges,
                           const LinkGraph& previous, const std::vector<int64_t>& previousPosition,
                           const std::vector<int64_t>& previousEdge);

// `seeds` holds the raw seed weight of every position (negative and not-a-number
// values count as 0). Returns the rank of every position.
std::vector<double> pageRank(const LinkGraph& graph, std::vector<double> seeds);

// What a walk works in, kept from one walk to the next so that a query neither asks
// for fresh memory nor clears it.
struct PageRankRoom {
    std::vector<double> p, r, next, share;
};
std::vector<double> pageRank(const LinkGraph& graph, std::vector<double> seeds, PageRankRoom& room);

std::vector<double> pageRank(const std::vector<MemoryNode>& nodes, const IdIndex& index,
                             const std::vector<MemoryEdge>& edges, std::vector<double> seeds);

} // namespace zavri::HybridRetrieval::Detail
