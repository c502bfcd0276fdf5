#include "HybridRetrieval/Graph.hpp"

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
    hashes_.resize(nodes.size());
    for (size_t position = 0; position < nodes.size(); ++position) hashes_[position] = hashId(nodes[position].id);
    fill();
}

IdIndex::IdIndex(const std::vector<MemoryNode>& nodes, const IdIndex& previous,
                 const std::vector<int64_t>& previousPosition)
    : nodes_(nodes) {
    hashes_.resize(nodes.size());
    for (size_t position = 0; position < nodes.size(); ++position) {
        const int64_t before = previousPosition[position];
        hashes_[position] = before >= 0 ? previous.hashes_[size_t(before)] : hashId(nodes[position].id);
    }
    fill();
}

void IdIndex::fill() {
    size_t capacity = 16;
    while (capacity < nodes_.size() * 2) capacity <<= 1;
    slots_.assign(capacity, kEmpty);
    mask_ = capacity - 1;
    for (uint32_t position = 0; position < nodes_.size(); ++position) {
        const uint64_t hash = hashes_[position];
        const uint64_t tag = tagOf(hash);
        size_t i = homeOf(hash);
        while (slots_[i] != kEmpty &&
               ((slots_[i] & kTagMask) != tag || nodes_[positionIn(slots_[i])].id != nodes_[position].id))
            i = (i + 1) & mask_;
        if (slots_[i] != kEmpty) duplicates_ = true;
        slots_[i] = tag | position;
    }
}

size_t IdIndex::homeOf(uint64_t hash) const { return size_t(hash >> 7) & mask_; }

int64_t IdIndex::find(std::string_view id) const {
    const uint64_t hash = hashId(id);
    const uint64_t tag = tagOf(hash);
    size_t i = homeOf(hash);
    while (slots_[i] != kEmpty) {
        // The tag spares reading the ids of other nodes, which lie far apart in memory.
        if ((slots_[i] & kTagMask) == tag && nodes_[positionIn(slots_[i])].id == id) return positionIn(slots_[i]);
        i = (i + 1) & mask_;
    }
    return -1;
}

namespace {

// The forward weight of an edge: its weight (at least the minimum) times its kind's factor.
double forwardWeight(const MemoryEdge& edge) {
    double base = edge.weight;
    if (std::isnan(base) || base < kMinimumWeight) base = kMinimumWeight;
    return kindFactor(edge.kind) * base;
}

// Lays out the graph from each edge's resolved ends and forward weight, in edge order.
LinkGraph layOut(size_t n, std::vector<int32_t> source, std::vector<int32_t> target, std::vector<double> forward) {
    LinkGraph graph;
    // Accepted edges in their given order, each walked both ways.
    struct Link {
        uint32_t from;
        uint32_t to;
        double weight;
    };
    std::vector<Link> links;
    links.reserve(source.size() * 2);
    std::vector<double>& outWeight = graph.outWeight;
    outWeight.assign(n, 0.0);
    std::vector<uint32_t> outStart(n + 1, 0);
    for (size_t e = 0; e < source.size(); ++e) {
        if (source[e] < 0 || target[e] < 0 || source[e] == target[e]) continue;
        const auto s = uint32_t(source[e]);
        const auto t = uint32_t(target[e]);
        const double reverse = forward[e] * kReverseFactor;
        links.push_back({s, t, forward[e]});
        outWeight[s] += forward[e];
        links.push_back({t, s, reverse});
        outWeight[t] += reverse;
        ++outStart[s + 1];
        ++outStart[t + 1];
    }
    graph.divisor.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const bool carries = outWeight[i] > 0;
        graph.divisor[i] = carries ? outWeight[i] : 1.0;
        if (!carries) graph.dangling.push_back(uint32_t(i));
    }

    // Each source's entries in their order, then turned around: walking the sources in
    // ascending order and appending every entry to its target's list keeps, per
    // target, the order in which a walk over the sources would add the terms.
    for (size_t i = 0; i < n; ++i) outStart[i + 1] += outStart[i];
    std::vector<uint32_t> fill(outStart.begin(), outStart.end() - 1);
    std::vector<uint32_t> outTarget(links.size());
    std::vector<double> outEntryWeight(links.size());
    std::vector<uint32_t> inCount(n + 1, 0);
    for (const Link& link : links) {
        const uint32_t slot = fill[link.from]++;
        outTarget[slot] = link.to;
        outEntryWeight[slot] = link.weight;
        if (outWeight[link.from] > 0) ++inCount[link.to + 1];
    }
    links = {};
    graph.inStart.assign(n + 1, 0);
    for (size_t i = 0; i < n; ++i) graph.inStart[i + 1] = graph.inStart[i] + inCount[i + 1];
    graph.inSource.resize(graph.inStart[n]);
    graph.inWeight.resize(graph.inStart[n]);
    fill.assign(graph.inStart.begin(), graph.inStart.end() - 1);
    for (uint32_t j = 0; j < n; ++j) {
        if (!(outWeight[j] > 0)) continue;
        for (uint32_t e = outStart[j]; e < outStart[j + 1]; ++e) {
            const uint32_t slot = fill[outTarget[e]]++;
            graph.inSource[slot] = j;
            graph.inWeight[slot] = outEntryWeight[e];
        }
    }
    graph.edgeSource = std::move(source);
    graph.edgeTarget = std::move(target);
    graph.edgeForward = std::move(forward);
    return graph;
}

int32_t positionOf(const IdIndex& index, std::string_view id) { return int32_t(index.find(id)); }

} // namespace

LinkGraph buildLinkGraph(const std::vector<MemoryNode>& nodes, const IdIndex& index,
                         const std::vector<MemoryEdge>& edges) {
    if (nodes.empty()) return layOut(0, {}, {}, {});
    std::vector<int32_t> source(edges.size());
    std::vector<int32_t> target(edges.size());
    std::vector<double> forward(edges.size());
    for (size_t e = 0; e < edges.size(); ++e) {
        const MemoryEdge& edge = edges[e];
        source[e] = positionOf(index, edge.source);
        target[e] = source[e] < 0 ? -1 : positionOf(index, edge.target);
        forward[e] = forwardWeight(edge);
    }
    return layOut(nodes.size(), std::move(source), std::move(target), std::move(forward));
}

LinkGraph rebuildLinkGraph(const std::vector<MemoryNode>& nodes, const IdIndex& index,
                           const std::vector<MemoryEdge>& edges, const LinkGraph& previous,
                           const std::vector<int64_t>& previousPosition, const std::vector<int64_t>& previousEdge) {
    // With repeated ids an end may resolve to another node than before.
    if (nodes.empty() || index.hasDuplicates()) return buildLinkGraph(nodes, index, edges);
    std::vector<int32_t> now(previous.outWeight.size(), -1); // earlier position -> position now
    for (size_t i = 0; i < previousPosition.size(); ++i) {
        if (previousPosition[i] >= 0) now[size_t(previousPosition[i])] = int32_t(i);
    }
    // An end on an unchanged node is that node still; any other end is looked up (a
    // node written since may carry its id).
    const auto end = [&](int32_t before, const std::string& id) {
        if (before >= 0 && now[size_t(before)] >= 0) return now[size_t(before)];
        return positionOf(index, id);
    };
    std::vector<int32_t> source(edges.size());
    std::vector<int32_t> target(edges.size());
    std::vector<double> forward(edges.size());
    for (size_t e = 0; e < edges.size(); ++e) {
        const MemoryEdge& edge = edges[e];
        const int64_t k = previousEdge[e];
        if (k < 0) {
            source[e] = positionOf(index, edge.source);
            target[e] = source[e] < 0 ? -1 : positionOf(index, edge.target);
            forward[e] = forwardWeight(edge);
            continue;
        }
        source[e] = end(previous.edgeSource[size_t(k)], edge.source);
        target[e] = source[e] < 0 ? -1 : end(previous.edgeTarget[size_t(k)], edge.target);
        forward[e] = previous.edgeForward[size_t(k)];
    }
    return layOut(nodes.size(), std::move(source), std::move(target), std::move(forward));
}

std::vector<double> pageRank(const LinkGraph& graph, std::vector<double> seeds) {
    const size_t n = seeds.size();
    if (n == 0) return {};
    const uint32_t* const inStart = graph.inStart.data();
    const uint32_t* const inSource = graph.inSource.data();
    const double* const inWeight = graph.inWeight.data();
    const double* const divisor = graph.divisor.data();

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

    // Each pass gives every node with weight going out a share of its rank per unit
    // of that weight, and every node gathers its incoming entries' shares in the
    // order the graph lists them; dangling nodes' rank restarts with the teleport.
    // Gathering reads the shares where spreading them would write to scattered nodes,
    // and the shares are divided out in one run the compiler can vectorize.
    std::vector<double> r = p;
    std::vector<double> next(n);
    std::vector<double> share(n);
    const double teleport = 1.0 - kDamping;
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        const double* const rank = r.data();
        double* const shares = share.data();
        for (size_t j = 0; j < n; ++j) shares[j] = rank[j] * kDamping / divisor[j];
        double dangling = 0;
        for (const uint32_t j : graph.dangling) dangling += rank[j];
        const double restart = teleport + kDamping * dangling;
        for (size_t i = 0; i < n; ++i) {
            double gathered = 0.0;
            for (uint32_t e = inStart[i]; e < inStart[i + 1]; ++e) gathered += shares[inSource[e]] * inWeight[e];
            next[i] = gathered + restart * p[i];
        }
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

ScoreMap personalizedPageRank(const std::vector<MemoryNode>& nodes, const std::vector<MemoryEdge>& edges,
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
