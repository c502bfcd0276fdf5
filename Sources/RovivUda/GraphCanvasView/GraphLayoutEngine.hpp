#pragma once

// World positions of the memory graph: the radial layout (one sector per repository,
// one ring per layer), the force-directed constellation and the bloom reveal order.
// Pure functions of their arguments: no randomness (the only scatter comes from a hash
// of the node id), no state, no Qt, no input or output; the same input gives the same
// snapshot in every run of every process.

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DirozIzoz/Models.hpp"
#include "DedozIvoZedar/StudioTab.hpp"

namespace zavri {

// A point in world units; the origin is the centre of the layout, y grows downwards.
struct GraphPoint {
    double x = 0;
    double y = 0;
    bool operator==(const GraphPoint&) const = default;
};

struct GraphNodePlacement {
    std::string id;
    GraphPoint position;
    double radius = 0; // drawn radius in world units: the node radius of its layer
    double angle = 0;  // radians, from +x towards +y
    bool operator==(const GraphNodePlacement&) const = default;
};

struct GraphClusterBadge {
    std::string repoId;
    GraphPoint center;
    double radius = 0;
    bool operator==(const GraphClusterBadge&) const = default;
};

struct GraphLayoutSnapshot {
    std::unordered_map<std::string, GraphNodePlacement> placements; // by node id
    std::vector<std::string> orderedIds;                            // placement order = draw order
    std::unordered_map<std::string, double> bloomOrder;             // reveal threshold in [0, 0.88]
    std::vector<GraphClusterBadge> clusters;                        // ascending repository id
    GraphRenderMode mode = GraphRenderMode::gource;

    static GraphLayoutSnapshot empty() { return {}; }
    bool operator==(const GraphLayoutSnapshot&) const = default;
};

namespace GraphLayoutEngine {

// The per-layer constants of the graph.
struct LayerVisual {
    int ringIndex;     // also the bloom rank
    double nodeRadius; // world units
    double ringRadius; // world units
};
LayerVisual layerVisual(MemoryLayer layer);

// Inner to outer: L0, L4, L1, L2, L3.
inline constexpr std::array<MemoryLayer, 5> kRingOrder{MemoryLayer::l0, MemoryLayer::l4, MemoryLayer::l1,
                                                       MemoryLayer::l2, MemoryLayer::l3};

// 64-bit FNV-1a over the UTF-8 bytes.
uint64_t stableHash(std::string_view text);

std::unordered_map<std::string, double> computeBloomOrder(const std::vector<MemoryNode>& nodes);

// The edges are not used by the radial layout; they are taken for a uniform signature.
GraphLayoutSnapshot computeGourceRadial(const std::vector<MemoryNode>& nodes, const std::vector<MemoryEdge>& edges,
                                        const std::unordered_map<std::string, double>& bloomOrder);

// `threads` share the repulsion, the calling thread being one; the snapshot is the same,
// to the last bit, for every number of threads (1 runs the plain pair loop alone).
GraphLayoutSnapshot computeGraphifyConstellation(const std::vector<MemoryNode>& nodes,
                                                 const std::vector<MemoryEdge>& edges,
                                                 const std::unordered_map<std::string, double>& bloomOrder,
                                                 unsigned threads = 1);

// The same constellation, giving up (no value) once `stop` is requested; checked between
// pieces of the force pass, so a stale run of a large graph ends within milliseconds.
std::optional<GraphLayoutSnapshot> computeGraphifyConstellation(
    const std::vector<MemoryNode>& nodes, const std::vector<MemoryEdge>& edges,
    const std::unordered_map<std::string, double>& bloomOrder, std::stop_token stop, unsigned threads = 1);

// Iterations of the force pass for n nodes (fewer for large graphs).
int graphifyIterations(size_t nodeCount);

// Node-pair visits of a constellation of n nodes: how expensive a layout will be.
double graphifyWork(size_t nodeCount);

} // namespace GraphLayoutEngine

} // namespace zavri
