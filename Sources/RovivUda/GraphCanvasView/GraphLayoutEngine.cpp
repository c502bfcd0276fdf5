/*
 * Computes node positions for two views of the memory graph: a fixed radial arrangement by
 * repository and layer, and a force simulation pulled towards one anchor per repository. Both sort
 * indices by canonical text and leave the input vectors untouched, then return a snapshot holding
 * placements by node id, an id order and one cluster per repository. The bloom order is computed
 * separately and copied into either snapshot. No random source is used in this code: the
 * simulation's starting points come from a hash of each id.
 */
#include "GraphCanvasView/GraphLayoutEngine.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <numeric>

#include "DirozIzoz/TextMeasure.hpp"
#include "GraphCanvasView/GraphRepulsion.hpp"

namespace zavri::GraphLayoutEngine {

namespace {

constexpr double kPi = std::numbers::pi;

// Dates that are not numbers sort after every date, so the order stays a strict weak one.
bool dateLess(double a, double b) {
    // Plain `<` is false both ways for a NaN, which would make it equal to every date and break
    // the sort's ordering rules. Here two NaNs are equal to each other and later than the rest.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

// Canonical forms computed once per text: comparisons then are plain byte comparisons.
std::vector<std::string> canonicalForms(const std::vector<MemoryNode>& nodes, std::string MemoryNode::*field) {
    // Keys stand at the same index as their node; the sorts therefore reorder indices and leave
    // both vectors alone.
    std::vector<std::string> keys;
    keys.reserve(nodes.size());
    for (const MemoryNode& node : nodes) keys.push_back(Text::canonicalForm(node.*field));
    return keys;
}

std::vector<size_t> identity(size_t n) {
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    return order;
}

// Canonical node id -> index of the first node with it.
std::unordered_map<std::string, size_t> indexById(const std::vector<std::string>& canonicalIds) {
    std::unordered_map<std::string, size_t> index;
    index.reserve(canonicalIds.size());
    // emplace leaves an existing entry alone, which is what makes the first of several equal ids
    // win.
    for (size_t i = 0; i < canonicalIds.size(); ++i) index.emplace(canonicalIds[i], i);
    return index;
}

} // namespace

// Rings do not follow the layer numbers: l4 has ring index 1, between l0 and l1.
LayerVisual layerVisual(MemoryLayer layer) {
    switch (layer) {
    case MemoryLayer::l0: return {0, 7.5, 54};
    case MemoryLayer::l4: return {1, 6.5, 118};
    case MemoryLayer::l1: return {2, 5.5, 188};
    case MemoryLayer::l2: return {3, 4.5, 258};
    case MemoryLayer::l3: return {4, 3.4, 326};
    }
    // Reached only by a value outside the five enumerators, which is then treated like l3.
    return {4, 3.4, 326};
}

// This is 64-bit FNV-1a, used because std::hash may differ between library builds. Bytes are read
// as unsigned so that those above 127 are not sign-extended. Changing it would move the
// simulation's starting points.
uint64_t stableHash(std::string_view text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Gives each id the moment of its reveal, from inner rings outwards, then by date, then by label.
// Values run evenly from 0 to 0.88, so five nodes get 0, 0.22, 0.44, 0.66 and 0.88. If an id
// occurs twice, its later position wins.
std::unordered_map<std::string, double> computeBloomOrder(const std::vector<MemoryNode>& nodes) {
    const std::vector<std::string> labels = canonicalForms(nodes, &MemoryNode::label);
    std::vector<size_t> order = identity(nodes.size());
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int ra = layerVisual(nodes[a].layer).ringIndex;
        const int rb = layerVisual(nodes[b].layer).ringIndex;
        if (ra != rb) return ra < rb;
        if (dateLess(nodes[a].createdAt, nodes[b].createdAt)) return true;
        if (dateLess(nodes[b].createdAt, nodes[a].createdAt)) return false;
        return labels[a] < labels[b];
    });
    const size_t n = nodes.size();
    std::unordered_map<std::string, double> bloom;
    bloom.reserve(n);
    for (size_t position = 0; position < n; ++position) {
        const double value = n == 1 ? 0.0 : (double(position) / double(std::max<size_t>(n - 1, 1))) * 0.88;
        bloom[nodes[order[position]].id] = value;
    }
    return bloom;
}

// Gives each repository a sector of the circle and each layer a ring within it. Nodes are placed
// first; the parent pull comes afterwards because it needs all the placements.
GraphLayoutSnapshot computeGourceRadial(const std::vector<MemoryNode>& nodes, const std::vector<MemoryEdge>& /*edges*/,
                                        const std::unordered_map<std::string, double>& bloomOrder) {
    GraphLayoutSnapshot snapshot;
    snapshot.mode = GraphRenderMode::gource;
    snapshot.bloomOrder = bloomOrder;
    snapshot.placements.reserve(nodes.size());
    snapshot.orderedIds.reserve(nodes.size());

    const std::vector<std::string> repoKeys = canonicalForms(nodes, &MemoryNode::repoId);
    const std::vector<std::string> labels = canonicalForms(nodes, &MemoryNode::label);

    // Repositories in ascending text order; each group keeps the input order.
    std::map<std::string, std::vector<size_t>> groups;
    for (size_t i = 0; i < nodes.size(); ++i) groups[repoKeys[i]].push_back(i);

    const size_t repoCount = groups.size();
    const bool single = repoCount < 2;
    const double sector = (2 * kPi) / double(std::max<size_t>(repoCount, 1));
    // With several repositories 16 % of each sector stays empty as a gap between neighbours; a
    // single one takes the full circle.
    const double spread = single ? 2 * kPi : sector * 0.84;
    const double badgeDistance = single ? 372 : 378;

    size_t p = 0;
    for (auto& [repoKey, members] : groups) {
        // A single repository has its centre at pi/2 and so starts at -pi/2. Two repositories are
        // centred on 0 and pi.
        const double centreAngle = sector * 0.5 + (sector * double(p) - kPi / 2);
        const double startAngle = centreAngle - spread * 0.5;

        std::stable_sort(members.begin(), members.end(), [&](size_t a, size_t b) {
            const int la = sortOrder(nodes[a].layer);
            const int lb = sortOrder(nodes[b].layer);
            if (la != lb) return la < lb;
            return labels[a] < labels[b];
        });
        // sortOrder must return 0 to 4, as its result indexes this array. Filling from the sorted
        // members keeps each bucket in label order.
        std::array<std::vector<size_t>, 5> buckets;
        for (size_t index : members) buckets[size_t(sortOrder(nodes[index].layer))].push_back(index);

        for (size_t k = 0; k < kRingOrder.size(); ++k) {
            const MemoryLayer layer = kRingOrder[k];
            const std::vector<size_t>& bucket = buckets[size_t(sortOrder(layer))];
            if (bucket.empty()) continue;
            const size_t c = bucket.size();
            const LayerVisual visual = layerVisual(layer);

            // The only l0 node of a single repository sits at the origin. It still gets an angle,
            // because its children are pulled towards that.
            if (layer == MemoryLayer::l0 && single && c == 1) {
                const MemoryNode& node = nodes[bucket[0]];
                snapshot.placements[node.id] = {node.id, {0, 0}, visual.nodeRadius, -kPi / 2};
                snapshot.orderedIds.push_back(node.id);
                continue;
            }
            for (size_t i = 0; i < c; ++i) {
                double t = 0.5;
                double extra = 0;
                if (single || c != 1) {
                    // A full circle divides by c, so the last node does not land on the first:
                    // four nodes get 0, 0.25, 0.5 and 0.75. A sector divides by c - 1 to use both
                    // edges: three nodes get 0, 0.5 and 1. A lone node in a sector keeps 0.5,
                    // which also avoids dividing by zero.
                    t = single ? double(i) / double(c) : double(i) / double(c - 1);
                    // Above ten nodes every second one moves 24 farther out, which makes two
                    // staggered rows.
                    extra = (c > 10 && i % 2 == 1) ? 24 : 0;
                }
                // Each further ring of a single repository starts 0.14 radians later, so the first
                // nodes of the rings do not line up.
                const double twist = single ? double(k) * 0.14 : 0;
                const double angle = (startAngle + spread * t) + twist;
                const double distance = visual.ringRadius + extra;
                const MemoryNode& node = nodes[bucket[i]];
                snapshot.placements[node.id] = {node.id,
                                                {distance * std::cos(angle), distance * std::sin(angle)},
                                                layerVisual(node.layer).nodeRadius,
                                                angle};
                snapshot.orderedIds.push_back(node.id);
            }
        }
        // The cluster takes the repository id as the first member spells it, not the canonical
        // key. A group exists only once it has a member, so front() is valid.
        snapshot.clusters.push_back({nodes[members.front()].repoId,
                                     {badgeDistance * std::cos(centreAngle), badgeDistance * std::sin(centreAngle)},
                                     40});
        ++p;
    }

    // Parent pull: each child turns 22 % of the way towards its parent's angle, keeping
    // its distance from the origin. Input order, so a child follows an already pulled parent.
    const std::vector<std::string> ids = canonicalForms(nodes, &MemoryNode::id);
    const auto byId = indexById(ids);
    for (const MemoryNode& node : nodes) {
        if (!node.parentId) continue;
        const auto parentIndex = byId.find(Text::canonicalForm(*node.parentId));
        if (parentIndex == byId.end()) continue;
        const MemoryNode& parent = nodes[parentIndex->second];
        const auto parentPlacement = snapshot.placements.find(parent.id);
        const auto placement = snapshot.placements.find(node.id);
        if (parentPlacement == snapshot.placements.end() || placement == snapshot.placements.end()) continue;
        // A parent on the same layer does not pull, so siblings on one ring keep their spacing.
        if (parent.layer == node.layer) continue;
        const double x = placement->second.position.x;
        const double y = placement->second.position.y;
        const double angle = placement->second.angle;
        const double parentAngle = parentPlacement->second.angle;
        const double d = std::hypot(x, y);
        // A node at the origin has no direction to turn, so the central l0 node stays put.
        if (d <= 1) continue;
        // atan2 of the sine and cosine wraps the difference so the turn goes the shorter way. From
        // -3.0 towards 3.0 the plain difference is 6.0, the wrapped one about -0.283, and the node
        // turns by about -0.062.
        const double delta = std::atan2(std::sin(parentAngle - angle), std::cos(parentAngle - angle));
        const double pulled = angle + delta * 0.22;
        placement->second.position = {d * std::cos(pulled), d * std::sin(pulled)};
        placement->second.angle = pulled;
    }
    return snapshot;
}

int graphifyIterations(size_t nodeCount) { return nodeCount > 180 ? 35 : 65; }

// Counts the node pairs visited over all passes: 100 nodes make 65 * 4950 = 321750. Working in
// double keeps n - 1 from wrapping round when there are no nodes.
double graphifyWork(size_t nodeCount) {
    const double n = double(nodeCount);
    return double(graphifyIterations(nodeCount)) * n * (n - 1) * 0.5;
}

// Runs the force simulation, then centres and scales the result. Work is done on indices sorted by
// canonical id, so the input order matters only between equal ids. Returns nullopt if the force
// computation reports that it did not finish.
std::optional<GraphLayoutSnapshot> computeGraphifyConstellation(
    const std::vector<MemoryNode>& nodes, const std::vector<MemoryEdge>& edges,
    const std::unordered_map<std::string, double>& bloomOrder, std::stop_token stop, unsigned threads) {
    const size_t n = nodes.size();
    const std::vector<std::string> ids = canonicalForms(nodes, &MemoryNode::id);
    std::vector<size_t> sorted = identity(n);
    std::stable_sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) { return ids[a] < ids[b]; });

    // Sorted index by canonical id (the first of equal ids).
    std::unordered_map<std::string, size_t> indexOf;
    indexOf.reserve(n);
    for (size_t i = 0; i < n; ++i) indexOf.emplace(ids[sorted[i]], i);

    std::map<std::string, size_t> repoIndex;
    std::vector<std::string> repoKey(n);
    for (size_t i = 0; i < n; ++i) {
        repoKey[i] = Text::canonicalForm(nodes[sorted[i]].repoId);
        repoIndex.emplace(repoKey[i], 0);
    }
    size_t next = 0;
    // The zeros stored above are placeholders; the map's key order now numbers the repositories,
    // which fixes their anchors whatever order the nodes came in.
    for (auto& entry : repoIndex) entry.second = next++;
    const size_t repoCount = repoIndex.size();

    // A single repository is anchored at the origin; several share a circle of radius 195 that
    // begins at -pi/4.
    const double anchorDistance = repoCount > 1 ? 195 : 0;
    std::vector<double> anchorX(n), anchorY(n), px(n), py(n), vx(n, 0.0), vy(n, 0.0), fx(n), fy(n);
    std::vector<size_t> repoOf(n);
    for (size_t i = 0; i < n; ++i) {
        repoOf[i] = repoIndex[repoKey[i]];
        const double phi = (double(repoOf[i]) * (2 * kPi)) / double(std::max<size_t>(repoCount, 1)) + (-kPi / 4);
        anchorX[i] = anchorDistance * std::cos(phi);
        anchorY[i] = anchorDistance * std::sin(phi);
        const uint64_t h = stableHash(nodes[sorted[i]].id);
        // One hash gives both parts of the starting point: the remainder sets the angle and the
        // quotient a distance from 38 to 167. A hash of 7500 leaves 300, which is 30 degrees, and
        // a quotient of 2, which is a distance of 40.
        const double beta = ((double(h % 3600) / 3600) * kPi) * 2;
        const double length = double((h / 3600) % 130 + 38);
        px[i] = anchorX[i] + std::cos(beta) * length;
        py[i] = anchorY[i] + std::sin(beta) * length;
    }

    struct Spring {
        size_t s, t;
        double w;
    };
    std::vector<Spring> springs;
    for (const MemoryEdge& edge : edges) {
        const auto s = indexOf.find(Text::canonicalForm(edge.source));
        const auto t = indexOf.find(Text::canonicalForm(edge.target));
        // Edges to unknown nodes and edges from a node to itself exert no force.
        if (s == indexOf.end() || t == indexOf.end() || s->second == t->second) continue;
        springs.push_back({s->second, t->second, std::max(std::min(edge.weight, 2.0), 0.2)});
    }

    const int iterations = graphifyIterations(n);
    for (int r = 0; r < iterations; ++r) {
        if (!GraphRepulsion::computeForces(px.data(), py.data(), fx.data(), fy.data(), n, threads, stop))
            return std::nullopt;
        for (const Spring& spring : springs) {
            const double dx = px[spring.t] - px[spring.s];
            const double dy = py[spring.t] - py[spring.s];
            // The floor of 1 keeps nodes at the same point from causing a division by zero.
            const double length = std::max(std::hypot(dx, dy), 1.0);
            // Springs rest at length 95. With weight 1, a length of 195 pulls with 4.5 and a
            // length of 75 pushes with 0.9. Both ends get the same force in opposite directions.
            const double m = spring.w * ((length - 95) * 0.045);
            const double forceX = (dx / length) * m;
            const double forceY = (dy / length) * m;
            fx[spring.s] += forceX;
            fy[spring.s] += forceY;
            fx[spring.t] -= forceX;
            fy[spring.t] -= forceY;
        }
        // Falls from 1 towards zero without reaching it: with 65 passes the last factor is 9/73,
        // about 0.12.
        const double cooling = 1 - double(r) / double(iterations + 8);
        for (size_t i = 0; i < n; ++i) {
            const double forceX = fx[i] + (anchorX[i] - px[i]) * 0.018;
            const double forceY = fy[i] + (anchorY[i] - py[i]) * 0.018;
            // Cooling weakens the new force only; the speed carried over is damped by the constant
            // 0.82.
            vx[i] = (cooling * forceX + vx[i]) * 0.82;
            vy[i] = (cooling * forceY + vy[i]) * 0.82;
            // Limits the step on each axis, not the stored speed, so one strong force cannot fling
            // a node away in a single pass.
            px[i] += std::clamp(vx[i], -28.0, 28.0);
            py[i] += std::clamp(vy[i], -28.0, 28.0);
        }
    }

    GraphLayoutSnapshot snapshot;
    snapshot.mode = GraphRenderMode::graphify;
    snapshot.bloomOrder = bloomOrder;
    // Returns before the divisions by n below.
    if (n == 0) return snapshot;

    double sumX = 0;
    double sumY = 0;
    for (size_t i = 0; i < n; ++i) {
        sumX += px[i];
        sumY += py[i];
    }
    const double meanX = sumX / double(n);
    const double meanY = sumY / double(n);
    double largest = 1;
    for (size_t i = 0; i < n; ++i) {
        px[i] -= meanX;
        py[i] -= meanY;
        largest = std::max(largest, std::hypot(px[i], py[i]));
    }
    // Layouts are only ever shrunk: a farthest distance of 620 gives 0.5, while a small layout
    // keeps its size.
    const double scale = largest > 310 ? 310 / largest : 1;

    snapshot.placements.reserve(n);
    snapshot.orderedIds.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const MemoryNode& node = nodes[sorted[i]];
        px[i] = scale * px[i];
        py[i] = scale * py[i];
        snapshot.placements[node.id] = {
            node.id, {px[i], py[i]}, layerVisual(node.layer).nodeRadius, std::atan2(py[i], px[i])};
        snapshot.orderedIds.push_back(node.id);
    }

    // Each repository index came from at least one node, so no group is empty and the divisions
    // and front() below hold.
    std::vector<std::vector<size_t>> members(repoCount);
    for (size_t i = 0; i < n; ++i) members[repoOf[i]].push_back(i);
    for (const std::vector<size_t>& group : members) {
        double centerX = 0;
        double centerY = 0;
        for (size_t i : group) centerX += px[i];
        for (size_t i : group) centerY += py[i];
        centerX /= double(group.size());
        centerY /= double(group.size());
        double farthest = 0;
        for (size_t i : group) farthest = std::max(farthest, std::hypot(px[i] - centerX, py[i] - centerY));
        // The radius leaves 24 beyond the farthest member and is at least 46, so a lone node gets
        // 46 and a farthest distance of 50 gives 74.
        snapshot.clusters.push_back(
            {nodes[sorted[group.front()]].repoId, {centerX, centerY}, std::max(farthest + 24, 46.0)});
    }
    return snapshot;
}

GraphLayoutSnapshot computeGraphifyConstellation(const std::vector<MemoryNode>& nodes,
                                                 const std::vector<MemoryEdge>& edges,
                                                 const std::unordered_map<std::string, double>& bloomOrder,
                                                 unsigned threads) {
    // A default stop_token can never report a stop. The dereference relies on computeForces
    // returning false for no other reason.
    return *computeGraphifyConstellation(nodes, edges, bloomOrder, std::stop_token{}, threads);
}

} // namespace zavri::GraphLayoutEngine
