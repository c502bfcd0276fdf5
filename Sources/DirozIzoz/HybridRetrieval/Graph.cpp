#include "DirozIzoz/HybridRetrieval/Graph.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "DirozIzoz/HybridRetrieval.hpp"

namespace zavri::HybridRetrieval {

namespace detail {

namespace {

constexpr double kDamping = 0.85;
constexpr int kIterations = 10;
constexpr double kReverseFactor = 0.55;
constexpr double kMinimumWeight = 0.1;

double kindFactor(std::string_view kind) {
    if (kind == "governs") return 1.4;
    if (kind == "imports") return 1.15;
    if (kind == "calls") return 1.15;
    if (kind == "contains") return 0.95;
    if (kind == "supersedes") return 0.6;
    return 1.0;
}

} // namespace

namespace {

uint64_t hashId(std::string_view id) {
    uint64_t h = 0x243F6A8885A308D3ull ^ id.size();
    const char* p = id.data();
    size_t n = id.size();
    while (n >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    h = (h ^ tail) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
    return h * 0xD6E8FEB86659FD93ull;
}

} // namespace

IdIndex::IdIndex(const std::vector<MemoryNode>& nodes) : nodes_(nodes) {
    size_t capacity = 16;
    while (capacity < nodes.size() * 2) capacity <<= 1;
    slots_.assign(capacity, kEmpty);
    mask_ = capacity - 1;
    for (uint32_t position = 0; position < nodes.size(); ++position) {
        const std::string_view id = nodes[position].id;
        size_t i = home(id);
        while (slots_[i] != kEmpty && nodes[slots_[i]].id != id) i = (i + 1) & mask_;
        if (slots_[i] != kEmpty) duplicates_ = true;
        slots_[i] = position;
    }
}

size_t IdIndex::home(std::string_view id) const { return size_t(hashId(id) >> 7) & mask_; }

int64_t IdIndex::find(std::string_view id) const {
    size_t i = home(id);
    while (slots_[i] != kEmpty) {
        if (nodes_[slots_[i]].id == id) return slots_[i];
        i = (i + 1) & mask_;
    }
    return -1;
}

LinkGraph buildLinkGraph(const std::vector<MemoryNode>& nodes, const IdIndex& index,
                         const std::vector<MemoryEdge>& edges) {
    const size_t n = nodes.size();
    LinkGraph graph;
    graph.outWeight.assign(n, 0.0);
    graph.start.assign(n + 1, 0);
    if (n == 0) return graph;

    // Accepted edges in their given order, then laid out as adjacency lists that
    // keep that order per node.
    struct Link {
        uint32_t from;
        uint32_t to;
        double weight;
    };
    std::vector<Link> links;
    links.reserve(edges.size() * 2);
    std::vector<double>& outWeight = graph.outWeight;
    std::vector<uint32_t> degree(n + 1, 0);
    for (const MemoryEdge& edge : edges) {
        const int64_t source = index.find(edge.source);
        if (source < 0) continue;
        const int64_t target = index.find(edge.target);
        if (target < 0) continue;
        const auto s = uint32_t(source);
        const auto t = uint32_t(target);
        if (s == t) continue;
        double base = edge.weight;
        if (std::isnan(base) || base < kMinimumWeight) base = kMinimumWeight;
        const double forward = kindFactor(edge.kind) * base;
        const double reverse = forward * kReverseFactor;
        links.push_back({s, t, forward});
        outWeight[s] += forward;
        links.push_back({t, s, reverse});
        outWeight[t] += reverse;
        ++degree[s];
        ++degree[t];
    }
    std::vector<uint32_t>& start = graph.start;
    for (size_t i = 0; i < n; ++i) start[i + 1] = start[i] + degree[i];
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    graph.neighbour.resize(links.size());
    graph.weight.resize(links.size());
    for (const Link& link : links) {
        const uint32_t slot = fill[link.from]++;
        graph.neighbour[slot] = link.to;
        graph.weight[slot] = link.weight;
    }
    return graph;
}

std::vector<double> pageRank(const LinkGraph& graph, std::vector<double> seeds) {
    const size_t n = seeds.size();
    if (n == 0) return {};
    const std::vector<uint32_t>& start = graph.start;
    const std::vector<uint32_t>& neighbour = graph.neighbour;
    const std::vector<double>& weight = graph.weight;
    const std::vector<double>& outWeight = graph.outWeight;

    // Personalization.
    std::vector<double>& p = seeds;
    double sum = 0;
    for (double& value : p) {
        if (std::isnan(value) || value < 0) value = 0;
        sum += value;
    }
    if (sum > 0) {
        for (double& value : p) value /= sum;
    } else {
        for (double& value : p) value = 1.0 / double(n);
    }

    std::vector<double> r = p;
    std::vector<double> next(n);
    const double teleport = 1.0 - kDamping;
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        std::fill(next.begin(), next.end(), 0.0);
        double dangling = 0;
        for (size_t j = 0; j < n; ++j) {
            if (!(outWeight[j] > 0)) {
                dangling += r[j];
                continue;
            }
            const double share = r[j] * kDamping / outWeight[j];
            for (uint32_t e = start[j]; e < start[j + 1]; ++e) next[neighbour[e]] += share * weight[e];
        }
        const double restart = teleport + kDamping * dangling;
        for (size_t i = 0; i < n; ++i) next[i] += restart * p[i];
        r.swap(next);
    }
    return r;
}

std::vector<double> pageRank(const std::vector<MemoryNode>& nodes, const IdIndex& index,
                             const std::vector<MemoryEdge>& edges, std::vector<double> seeds) {
    if (nodes.empty()) return {};
    return pageRank(buildLinkGraph(nodes, index, edges), std::move(seeds));
}

} // namespace detail

ScoreMap personalizedPageRank(const std::vector<MemoryNode>& nodes,
                              const std::vector<MemoryEdge>& edges,
                              const ScoreMap& seedWeights) {
    ScoreMap result;
    if (nodes.empty()) return result;
    const detail::IdIndex index(nodes);
    std::vector<double> seeds(nodes.size(), 0.0);
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (auto it = seedWeights.find(nodes[i].id); it != seedWeights.end()) seeds[i] = it->second;
    }
    const std::vector<double> rank = detail::pageRank(nodes, index, edges, std::move(seeds));
    result.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (index.find(nodes[i].id) == int64_t(i)) result.emplace(nodes[i].id, rank[i]);
    }
    return result;
}

} // namespace zavri::HybridRetrieval
