#include "HybridRetrieval/Graph.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "Common/IdHash.hpp"
#include "DirozIzoz/HybridRetrieval.hpp"

namespace zavri::HybridRetrieval {

namespace Detail {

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

IdIndex::IdIndex(const std::vector<MemoryNode>& nodes) : nodes_(nodes) {
    std::vector<uint64_t> hashes(nodes.size());
    for (size_t position = 0; position < nodes.size(); ++position) hashes[position] = idHash(nodes[position].id);
    hashes_ = std::move(hashes);
    fill();
}

IdIndex::IdIndex(const std::vector<MemoryNode>& nodes, const IdIndex& previous,
                 const std::vector<int64_t>& previousPosition)
    : nodes_(nodes) {
    std::vector<uint64_t> hashes(nodes.size());
    for (size_t position = 0; position < nodes.size(); ++position) {
        const int64_t before = previousPosition[position];
        hashes[position] = before >= 0 ? previous.hashes_[size_t(before)] : idHash(nodes[position].id);
    }
    hashes_ = std::move(hashes);
    fill();
}

IdIndex::IdIndex(NodeIds ids, KeptArray<uint64_t> slots, KeptArray<uint64_t> hashes, bool duplicates)
    : nodes_(std::move(ids)),
      slots_(std::move(slots)),
      hashes_(std::move(hashes)),
      mask_(slots_.size() - 1),
      duplicates_(duplicates) {
    const size_t n = nodes_.size();
    const size_t capacity = slots_.size();
    if (hashes_.size() != n || capacity < 16 || (capacity & (capacity - 1)) != 0 || capacity < 2 * n)
        throw FlatFile::Mismatch("id slots");
    // Each id holds at most one slot, so at least half of them are empty and every probe ends.
    size_t taken = 0;
    for (const uint64_t slot : slots_) {
        if (slot == kEmpty) continue;
        if (positionIn(slot) >= n || ++taken > n) throw FlatFile::Mismatch("id slots");
    }
}

void IdIndex::fill() {
    size_t capacity = 16;
    while (capacity < nodes_.size() * 2) capacity <<= 1;
    std::vector<uint64_t> slots(capacity, kEmpty);
    mask_ = capacity - 1;
    for (uint32_t position = 0; position < nodes_.size(); ++position) {
        const uint64_t hash = hashes_[position];
        const uint64_t tag = tagOf(hash);
        size_t i = homeOf(hash);
        while (slots[i] != kEmpty && ((slots[i] & kTagMask) != tag || nodes_[positionIn(slots[i])] != nodes_[position]))
            i = (i + 1) & mask_;
        if (slots[i] != kEmpty) duplicates_ = true;
        slots[i] = tag | position;
    }
    slots_ = std::move(slots);
}

size_t IdIndex::homeOf(uint64_t hash) const { return size_t(hash >> 7) & mask_; }

int64_t IdIndex::find(std::string_view id) const {
    const uint64_t hash = idHash(id);
    const uint64_t tag = tagOf(hash);
    size_t i = homeOf(hash);
    // At most one round: the slots of a file edited in place under the mapping may all be
    // taken, and the lookup must still end.
    for (size_t probes = 0; probes <= mask_ && slots_[i] != kEmpty; ++probes) {
        // The tag spares reading the ids of other nodes, which lie far apart in memory.
        if ((slots_[i] & kTagMask) == tag && nodes_[positionIn(slots_[i])] == id) return positionIn(slots_[i]);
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
    std::vector<uint32_t> gatherOrder, groupStart, inStart, inSource, dangling;
    std::vector<double> inWeight, divisor;
    // Accepted edges in their given order, each walked both ways: every node's entries
    // and outgoing weight, then its entries in that order.
    const auto accepted = [&](size_t e) { return source[e] >= 0 && target[e] >= 0 && source[e] != target[e]; };
    std::vector<double> outWeight(n, 0.0);
    std::vector<uint32_t> outStart(n + 1, 0);
    for (size_t e = 0; e < source.size(); ++e) {
        if (!accepted(e)) continue;
        outWeight[size_t(source[e])] += forward[e];
        outWeight[size_t(target[e])] += forward[e] * kReverseFactor;
        ++outStart[size_t(source[e]) + 1];
        ++outStart[size_t(target[e]) + 1];
    }
    for (size_t i = 0; i < n; ++i) outStart[i + 1] += outStart[i];
    std::vector<uint32_t> fill(outStart.begin(), outStart.end() - 1);
    std::vector<uint32_t> outTarget(outStart[n]);
    std::vector<double> outEntryWeight(outStart[n]);
    std::vector<uint32_t> inCount(n, 0);
    const auto addEntry = [&](uint32_t from, uint32_t to, double weight) {
        const uint32_t slot = fill[from]++;
        outTarget[slot] = to;
        outEntryWeight[slot] = weight;
        if (outWeight[from] > 0) ++inCount[to];
    };
    for (size_t e = 0; e < source.size(); ++e) {
        if (!accepted(e)) continue;
        addEntry(uint32_t(source[e]), uint32_t(target[e]), forward[e]);
        addEntry(uint32_t(target[e]), uint32_t(source[e]), forward[e] * kReverseFactor);
    }

    // The slots: nodes grouped by their count of incoming entries.
    constexpr uint32_t kGroups = LinkGraph::kFixedGroups + 1;
    const auto groupOf = [&](size_t i) { return std::min(inCount[i], LinkGraph::kFixedGroups); };
    groupStart.assign(kGroups + 1, 0);
    for (size_t i = 0; i < n; ++i) ++groupStart[groupOf(i) + 1];
    for (uint32_t g = 0; g < kGroups; ++g) groupStart[g + 1] += groupStart[g];
    gatherOrder.resize(n);
    fill.assign(groupStart.begin(), groupStart.end() - 1);
    for (size_t i = 0; i < n; ++i) gatherOrder[fill[groupOf(i)]++] = uint32_t(i);
    // The last group by count, so that nodes gathered side by side have close counts.
    std::stable_sort(gatherOrder.begin() + groupStart[LinkGraph::kFixedGroups], gatherOrder.end(),
                     [&](uint32_t a, uint32_t b) { return inCount[a] < inCount[b]; });
    std::vector<uint32_t> slotOf(n);
    for (uint32_t slot = 0; slot < n; ++slot) slotOf[gatherOrder[slot]] = slot;
    divisor.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const bool carries = outWeight[i] > 0;
        divisor[slotOf[i]] = carries ? outWeight[i] : 1.0;
        if (!carries) dangling.push_back(slotOf[i]);
    }

    // Turned around: walking the sources in ascending order and appending every entry to
    // its target's list keeps, per target, the order in which a walk over the sources
    // would add the terms.
    inStart.assign(n + 1, 0);
    for (uint32_t slot = 0; slot < n; ++slot) inStart[slot + 1] = inStart[slot] + inCount[gatherOrder[slot]];
    inSource.resize(inStart[n]);
    inWeight.resize(inStart[n]);
    fill.assign(n, 0);
    for (size_t i = 0; i < n; ++i) fill[i] = inStart[slotOf[i]];
    for (uint32_t j = 0; j < n; ++j) {
        if (!(outWeight[j] > 0)) continue;
        for (uint32_t e = outStart[j]; e < outStart[j + 1]; ++e) {
            const uint32_t entry = fill[outTarget[e]]++;
            inSource[entry] = slotOf[j];
            inWeight[entry] = outEntryWeight[e];
        }
    }
    int64_t lastEnd = -1;
    for (size_t e = 0; e < source.size(); ++e) lastEnd = std::max<int64_t>({lastEnd, source[e], target[e]});
    LinkGraph graph;
    graph.lastEnd = lastEnd;
    graph.gatherOrder = std::move(gatherOrder);
    graph.groupStart = std::move(groupStart);
    graph.inStart = std::move(inStart);
    graph.inSource = std::move(inSource);
    graph.inWeight = std::move(inWeight);
    graph.divisor = std::move(divisor);
    graph.dangling = std::move(dangling);
    graph.edgeSource = std::move(source);
    graph.edgeTarget = std::move(target);
    graph.edgeForward = std::move(forward);
    return graph;
}

int32_t positionOf(const IdIndex& index, std::string_view id) { return int32_t(index.find(id)); }

// The slots of a graph of n > 0 nodes: see checkLaidOut.
template <class Fail>
void checkSlots(const LinkGraph& graph, size_t n, const Fail& fail) {
    const KeptArray<uint32_t>& order = graph.gatherOrder;
    if (order.size() != n || graph.inStart.size() != n + 1 || graph.divisor.size() != n)
        fail("not laid out for its nodes");
    // Every position once: a rank is read back into its node's place.
    std::vector<uint8_t> seen(n, 0);
    for (const uint32_t position : order) {
        if (position >= n || seen[position]) fail("gather order");
        seen[position] = 1;
    }
    const KeptArray<uint32_t>& start = graph.inStart;
    if (start[0] != 0 || start[n] != graph.inSource.size() || graph.inWeight.size() != graph.inSource.size())
        fail("entries");
    for (size_t slot = 0; slot < n; ++slot) {
        if (start[slot] > start[slot + 1]) fail("entries out of order");
    }
    for (const uint32_t source : graph.inSource) {
        if (source >= n) fail("entry source");
    }
    // The fixed groups are gathered by their count alone.
    const KeptArray<uint32_t>& group = graph.groupStart;
    if (group.size() != LinkGraph::kFixedGroups + 2 || group[0] != 0 || group.back() != n) fail("groups");
    for (uint32_t g = 0; g + 1 < group.size(); ++g) {
        if (group[g] > group[g + 1]) fail("groups out of order");
    }
    for (uint32_t g = 0; g < LinkGraph::kFixedGroups; ++g) {
        for (uint32_t slot = group[g]; slot < group[g + 1]; ++slot) {
            if (start[slot + 1] - start[slot] != g) fail("a group's count of entries");
        }
    }
    for (const uint32_t slot : graph.dangling) {
        if (slot >= n) fail("dangling slot");
    }
}

} // namespace

void checkLaidOut(const LinkGraph& graph, size_t n) {
    const auto fail = [](const char* what) { throw FlatFile::Mismatch(std::string("link graph: ") + what); };
    if (n > 0) checkSlots(graph, n, fail);
    else if (!graph.gatherOrder.empty() || !graph.inStart.empty() || !graph.dangling.empty())
        fail("entries without nodes");
    const size_t edges = graph.edgeSource.size();
    if (graph.edgeTarget.size() != edges || graph.edgeForward.size() != edges) fail("edges");
    int64_t lastEnd = -1;
    for (size_t e = 0; e < edges; ++e) {
        for (const int32_t end : {graph.edgeSource[e], graph.edgeTarget[e]}) {
            if (end < -1 || end >= int64_t(n)) fail("edge end");
            lastEnd = std::max<int64_t>(lastEnd, end);
        }
    }
    // A rebuild keeps the ends as they are when no position up to the last one moved.
    if (graph.lastEnd != lastEnd) fail("last edge end");
    if (!std::is_sorted(graph.openEnds.begin(), graph.openEnds.end())) fail("open ends");
}

namespace {

// The hashes of the ids the ends not among the nodes name (see LinkGraph::openEnds).
template <class SourceId, class TargetId>
std::vector<uint64_t> openEndsOf(const std::vector<int32_t>& source, const std::vector<int32_t>& target,
                                 SourceId&& sourceId, TargetId&& targetId) {
    std::vector<uint64_t> open;
    for (size_t e = 0; e < source.size(); ++e) {
        if (source[e] < 0) {
            open.push_back(idHash(sourceId(e)));
        } else if (target[e] < 0) {
            open.push_back(idHash(targetId(e)));
        }
    }
    std::sort(open.begin(), open.end());
    open.erase(std::unique(open.begin(), open.end()), open.end());
    return open;
}

// The graph after a change of nodes alone of which none has or gets an edge end: every
// entry stays in its slot, and so does every unchanged node (whose order the listing
// keeps); the changed nodes take the slots of those that went (which had no entries),
// then slots added past the others. None when the change is of another kind. `now[p]` is
// where the node at earlier position p is now, -1 when it changed or went.
std::optional<LinkGraph> withEdgelessNodesChanged(const IdIndex& index, const LinkGraph& previous,
                                                  const std::vector<int32_t>& now,
                                                  const std::vector<int64_t>& previousPosition) {
    const size_t before = previous.gatherOrder.size();
    const size_t laidOut = previous.laidOut();
    if (laidOut == 0) return std::nullopt;
    // The nodes changed, by position; none may carry an id an edge end names.
    std::vector<uint32_t> changed;
    for (size_t i = 0; i < previousPosition.size(); ++i) {
        if (previousPosition[i] >= 0) continue;
        if (std::binary_search(previous.openEnds.begin(), previous.openEnds.end(), index.hashes()[i]))
            return std::nullopt;
        changed.push_back(uint32_t(i));
    }
    // The slots of the nodes that went, which must have had no entries: a node with an
    // accepted edge has entries from its other end, which carries weight.
    std::vector<uint32_t> order(std::max(before, previousPosition.size()));
    std::vector<uint32_t> freed;
    for (uint32_t slot = 0; slot < before; ++slot) {
        const int32_t position = now[previous.gatherOrder[slot]];
        if (position >= 0) {
            order[slot] = uint32_t(position);
            continue;
        }
        if (slot < laidOut && previous.inStart[slot] != previous.inStart[slot + 1]) return std::nullopt;
        freed.push_back(slot);
    }
    if (freed.size() > changed.size()) return std::nullopt;
    std::vector<uint32_t> slotOfChanged(changed.size());
    for (size_t k = 0; k < changed.size(); ++k) {
        slotOfChanged[k] = k < freed.size() ? freed[k] : uint32_t(before + k - freed.size());
        order[slotOfChanged[k]] = changed[k];
    }

    LinkGraph graph;
    // Ends that name a position that moved are written again; one on a node that changed
    // would need its id looked up: laid out anew then.
    size_t firstMoved = 0;
    while (firstMoved < before && now[firstMoved] == int32_t(firstMoved)) ++firstMoved;
    if (previous.lastEnd < int64_t(firstMoved)) {
        graph.edgeSource = previous.edgeSource;
        graph.edgeTarget = previous.edgeTarget;
        graph.lastEnd = previous.lastEnd;
    } else {
        const size_t count = previous.edgeSource.size();
        std::vector<int32_t> source(count);
        std::vector<int32_t> target(count);
        for (size_t e = 0; e < count; ++e) {
            source[e] = previous.edgeSource[e];
            target[e] = previous.edgeTarget[e];
            for (int32_t* end : {&source[e], &target[e]}) {
                if (*end < 0) continue;
                *end = now[size_t(*end)];
                if (*end < 0) return std::nullopt;
                graph.lastEnd = std::max<int64_t>(graph.lastEnd, *end);
            }
        }
        graph.edgeSource = std::move(source);
        graph.edgeTarget = std::move(target);
    }

    // The dangling slots by ascending position: those of unchanged nodes keep their order,
    // the changed nodes' (all dangling) are put among them.
    std::vector<uint32_t> dangling;
    dangling.reserve(previous.dangling.size() + changed.size());
    size_t next = 0;
    for (const uint32_t slot : previous.dangling) {
        if (now[previous.gatherOrder[slot]] < 0) continue;
        for (; next < changed.size() && changed[next] < order[slot]; ++next) dangling.push_back(slotOfChanged[next]);
        dangling.push_back(slot);
    }
    for (; next < changed.size(); ++next) dangling.push_back(slotOfChanged[next]);

    order.resize(previousPosition.size());
    graph.gatherOrder = std::move(order);
    graph.dangling = std::move(dangling);
    graph.groupStart = previous.groupStart;
    graph.inStart = previous.inStart;
    graph.inSource = previous.inSource;
    graph.inWeight = previous.inWeight;
    graph.divisor = previous.divisor;
    graph.edgeForward = previous.edgeForward;
    graph.openEnds = previous.openEnds;
    return graph;
}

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
    std::vector<uint64_t> open = openEndsOf(
        source, target, [&](size_t e) -> std::string_view { return edges[e].source; },
        [&](size_t e) -> std::string_view { return edges[e].target; });
    LinkGraph graph = layOut(nodes.size(), std::move(source), std::move(target), std::move(forward));
    graph.openEnds = std::move(open);
    return graph;
}

LinkGraph rebuildLinkGraph(const std::vector<MemoryNode>& nodes, const IdIndex& index, const EdgeEnds& edges,
                           const LinkGraph& previous, const std::vector<int64_t>& previousPosition,
                           const std::vector<int64_t>& previousEdge) {
    // With repeated ids an end may resolve to another node than before.
    if (nodes.empty() || index.hasDuplicates()) return buildLinkGraph(nodes, index, edges.whole());
    std::vector<int32_t> now(previous.gatherOrder.size(), -1); // earlier position -> position now
    for (size_t i = 0; i < previousPosition.size(); ++i) {
        if (previousPosition[i] >= 0) now[size_t(previousPosition[i])] = int32_t(i);
    }
    bool edgesUnchanged = edges.size() == previous.edgeSource.size();
    for (size_t e = 0; e < previousEdge.size() && edgesUnchanged; ++e) edgesUnchanged = previousEdge[e] == int64_t(e);
    if (edgesUnchanged) {
        if (std::optional<LinkGraph> graph = withEdgelessNodesChanged(index, previous, now, previousPosition))
            return std::move(*graph);
    }
    // An end on an unchanged node is that node still; any other end is looked up (a
    // node written since may carry its id).
    const auto end = [&](int32_t before, std::string_view id) {
        if (before >= 0 && now[size_t(before)] >= 0) return now[size_t(before)];
        return positionOf(index, id);
    };
    const size_t count = edges.size();
    std::vector<int32_t> source(count);
    std::vector<int32_t> target(count);
    std::vector<double> forward(count);
    for (size_t e = 0; e < count; ++e) {
        const int64_t k = previousEdge[e];
        if (k < 0) {
            const MemoryEdge& edge = edges.whole()[e];
            source[e] = positionOf(index, edge.source);
            target[e] = source[e] < 0 ? -1 : positionOf(index, edge.target);
            forward[e] = forwardWeight(edge);
            continue;
        }
        source[e] = end(previous.edgeSource[size_t(k)], edges.source(e));
        target[e] = source[e] < 0 ? -1 : end(previous.edgeTarget[size_t(k)], edges.target(e));
        forward[e] = previous.edgeForward[size_t(k)];
    }
    // A changed edge comes with the edges themselves, whose ends these are.
    std::vector<uint64_t> open = openEndsOf(
        source, target, [&](size_t e) { return edges.source(e); }, [&](size_t e) { return edges.target(e); });
    LinkGraph graph = layOut(nodes.size(), std::move(source), std::move(target), std::move(forward));
    graph.openEnds = std::move(open);
    return graph;
}

namespace {

// Gathers the slots [from, to), each with exactly `Count` incoming entries from `entry` on.
template <uint32_t Count>
void gatherGroup(uint32_t from, uint32_t to, const uint32_t* inSource, const double* inWeight, uint32_t entry,
                 const double* shares, double restart, const double* p, double* next) {
    for (uint32_t slot = from; slot < to; ++slot, entry += Count) {
        double gathered = 0.0;
        for (uint32_t k = 0; k < Count; ++k) gathered += shares[inSource[entry + k]] * inWeight[entry + k];
        next[slot] = gathered + restart * p[slot];
    }
}

template <uint32_t... Counts>
void gatherFixedGroups(const LinkGraph& graph, const double* shares, double restart, const double* p, double* next,
                       std::integer_sequence<uint32_t, Counts...>) {
    (gatherGroup<Counts>(graph.groupStart[Counts], graph.groupStart[Counts + 1], graph.inSource.data(),
                         graph.inWeight.data(), graph.inStart[graph.groupStart[Counts]], shares, restart, p, next),
     ...);
}

} // namespace

std::vector<double> pageRank(const LinkGraph& graph, std::vector<double> seeds) {
    PageRankRoom room;
    return pageRank(graph, std::move(seeds), room);
}

std::vector<double> pageRank(const LinkGraph& graph, std::vector<double> seeds, PageRankRoom& room) {
    const size_t n = seeds.size();
    if (n == 0) return {};

    // Personalization, summed in position order.
    double sum = 0;
    for (double& value : seeds) {
        if (std::isnan(value) || value < 0) value = 0;
        sum += value;
    }
    if (sum > 0) {
        for (double& value : seeds) value /= sum;
    } else {
        for (double& value : seeds) value = 1.0 / double(n);
    }

    // Each pass gives every node with weight going out a share of its rank per unit
    // of that weight, and every node gathers its incoming entries' shares in the
    // order the graph lists them; dangling nodes' rank restarts with the teleport.
    // Gathering reads the shares where spreading them would write to scattered nodes,
    // and the shares are divided out in one run the compiler can vectorize. All of it
    // by slot.
    const uint32_t* const order = graph.gatherOrder.data();
    // Every value of the room is written before it is read.
    std::vector<double>& p = room.p;
    std::vector<double>& r = room.r;
    std::vector<double>& next = room.next;
    std::vector<double>& share = room.share;
    p.resize(n);
    next.resize(n);
    share.resize(n);
    for (size_t slot = 0; slot < n; ++slot) p[slot] = seeds[order[slot]];
    r.assign(p.begin(), p.end());
    // Slots past the laid-out ones have no entries and a divisor of 1.
    const size_t laidOut = graph.laidOut();
    const double teleport = 1.0 - kDamping;
    const double* const divisor = graph.divisor.data();
    const uint32_t* const inStart = graph.inStart.data();
    const uint32_t* const inSource = graph.inSource.data();
    const double* const inWeight = graph.inWeight.data();
    const uint32_t manyFrom = graph.groupStart[LinkGraph::kFixedGroups];
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        const double* const rank = r.data();
        double* const shares = share.data();
        for (size_t slot = 0; slot < laidOut; ++slot) shares[slot] = rank[slot] * kDamping / divisor[slot];
        for (size_t slot = laidOut; slot < n; ++slot) shares[slot] = rank[slot] * kDamping;
        double dangling = 0;
        for (const uint32_t slot : graph.dangling) dangling += rank[slot];
        const double restart = teleport + kDamping * dangling;
        gatherFixedGroups(graph, shares, restart, p.data(), next.data(),
                          std::make_integer_sequence<uint32_t, LinkGraph::kFixedGroups>());
        // Nodes with many entries, four at a time: each sum is a chain of additions that
        // waits on the one before, so four chains go side by side. Neighbouring slots of
        // this group have close counts (it is ordered by count).
        size_t slot = manyFrom;
        for (; slot + 4 <= laidOut; slot += 4) {
            uint32_t e[4];
            uint32_t end[4];
            double gathered[4] = {0.0, 0.0, 0.0, 0.0};
            for (size_t k = 0; k < 4; ++k) {
                e[k] = inStart[slot + k];
                end[k] = inStart[slot + k + 1];
            }
            const uint32_t together = std::min({end[0] - e[0], end[1] - e[1], end[2] - e[2], end[3] - e[3]});
            for (uint32_t step = 0; step < together; ++step) {
                for (size_t k = 0; k < 4; ++k) {
                    gathered[k] += shares[inSource[e[k]]] * inWeight[e[k]];
                    ++e[k];
                }
            }
            for (size_t k = 0; k < 4; ++k) {
                for (; e[k] < end[k]; ++e[k]) gathered[k] += shares[inSource[e[k]]] * inWeight[e[k]];
                next[slot + k] = gathered[k] + restart * p[slot + k];
            }
        }
        for (; slot < laidOut; ++slot) {
            double gathered = 0.0;
            for (uint32_t e = inStart[slot]; e < inStart[slot + 1]; ++e) gathered += shares[inSource[e]] * inWeight[e];
            next[slot] = gathered + restart * p[slot];
        }
        for (; slot < n; ++slot) next[slot] = 0.0 + restart * p[slot];
        r.swap(next);
    }
    for (size_t slot = 0; slot < n; ++slot) seeds[order[slot]] = r[slot];
    return seeds;
}

std::vector<double> pageRank(const std::vector<MemoryNode>& nodes, const IdIndex& index,
                             const std::vector<MemoryEdge>& edges, std::vector<double> seeds) {
    if (nodes.empty()) return {};
    return pageRank(buildLinkGraph(nodes, index, edges), std::move(seeds));
}

} // namespace Detail

ScoreMap personalizedPageRank(const std::vector<MemoryNode>& nodes, const std::vector<MemoryEdge>& edges,
                              const ScoreMap& seedWeights) {
    ScoreMap result;
    if (nodes.empty()) return result;
    const Detail::IdIndex index(nodes);
    std::vector<double> seeds(nodes.size(), 0.0);
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (auto it = seedWeights.find(nodes[i].id); it != seedWeights.end()) seeds[i] = it->second;
    }
    const std::vector<double> rank = Detail::pageRank(nodes, index, edges, std::move(seeds));
    result.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (index.find(nodes[i].id) == int64_t(i)) result.emplace(nodes[i].id, rank[i]);
    }
    return result;
}

} // namespace zavri::HybridRetrieval
