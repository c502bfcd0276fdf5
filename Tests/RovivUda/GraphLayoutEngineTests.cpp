/*
 * Pins the two graph layouts, and the hash and bloom order they rest on, to exact numbers. The
 * helpers build nodes, compute a bloom order from them and pass both to a layout, whose snapshot
 * holds placements by id, repository badges and an ordered id list. The radial tests check angles
 * and ring distances, often against the same layout with one input changed. The constellation is
 * iterative, so its tests check properties instead: bounds, which inputs change the result, and
 * equality between runs. The last tests cover stopping and threads, where a result must match the
 * single-threaded one bit for bit.
 */
#include "GraphCanvasView/GraphLayoutEngine.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>

#include <gtest/gtest.h>

#include "GraphFixtures.hpp"

using namespace zavri;
using zavri::Testing::edge;
namespace E = zavri::GraphLayoutEngine;

namespace {

constexpr double kPi = std::numbers::pi;

// With the defaults, nodes tie on repository and creation time, and an empty label becomes the id,
// so nodes of one layer rank by id unless a test says otherwise.
MemoryNode node(std::string id, MemoryLayer layer, std::string repo = "repo-a", std::string label = "",
                double createdAt = 0, std::optional<std::string> parent = std::nullopt) {
    MemoryNode n;
    n.id = id;
    // Reads the id a second time, so the line above has to copy it; moving it there would leave
    // the label empty.
    n.label = label.empty() ? id : label;
    n.layer = layer;
    n.repoId = std::move(repo);
    n.createdAt = createdAt;
    n.parentId = std::move(parent);
    return n;
}

// Passes no edges: in these tests the radial layout depends on layers, repositories, times, labels
// and parents alone.
GraphLayoutSnapshot gource(const std::vector<MemoryNode>& nodes) {
    return E::computeGourceRadial(nodes, {}, E::computeBloomOrder(nodes));
}

// Takes the overload without a stop token, which returns a snapshot directly; the one with a token
// returns an optional.
GraphLayoutSnapshot graphify(const std::vector<MemoryNode>& nodes, const std::vector<MemoryEdge>& edges = {}) {
    return E::computeGraphifyConstellation(nodes, edges, E::computeBloomOrder(nodes));
}

double distance(GraphPoint p) { return std::hypot(p.x, p.y); }

// Two ids (from "<prefix>0", "<prefix>1", ...) whose hashes agree modulo 3600 × 130: the
// constellation starts them at the same point.
std::pair<std::string, std::string> coincidentIds(const std::string& prefix) {
    // Maps each remainder to the first id that produced it.
    std::unordered_map<uint64_t, std::string> seen;
    // Needs no upper bound: there are 468000 remainders, so the 468001st id repeats one at the
    // latest, and by the birthday effect a repeat is expected after roughly a thousand.
    for (int i = 0;; ++i) {
        std::string id = prefix + std::to_string(i);
        // On a repeated remainder emplace keeps the stored entry, so the iterator gives the
        // earlier id and the local string is the later one.
        auto [it, inserted] = seen.emplace(E::stableHash(id) % 468000, id);
        if (!inserted) return {it->second, id};
    }
}

// Where two snapshots differ in any bit of any number; empty when they do not.
std::string bitDifference(const GraphLayoutSnapshot& a, const GraphLayoutSnapshot& b) {
    // Compares bit patterns because == would call 0.0 and -0.0 equal, and would report a NaN as
    // different from itself.
    auto same = [](double x, double y) { return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y); };
    // The size check is needed because the loop below walks only the placements of the first
    // snapshot and would miss an extra one in the second. Mode and bloom order are not compared.
    if (a.orderedIds != b.orderedIds || a.placements.size() != b.placements.size()) return "node lists";
    for (const auto& [id, p] : a.placements) {
        const GraphNodePlacement& q = b.placements.at(id);
        if (!same(p.position.x, q.position.x) || !same(p.position.y, q.position.y) || !same(p.angle, q.angle) ||
            !same(p.radius, q.radius))
            return "placement of " + id;
    }
    if (a.clusters.size() != b.clusters.size()) return "badge count";
    for (size_t i = 0; i < a.clusters.size(); ++i) {
        const GraphClusterBadge& p = a.clusters[i];
        const GraphClusterBadge& q = b.clusters[i];
        if (p.repoId != q.repoId || !same(p.center.x, q.center.x) || !same(p.center.y, q.center.y) ||
            !same(p.radius, q.radius))
            return "badge of " + p.repoId;
    }
    return "";
}

} // namespace

// The two-byte case has both bytes above 0x7F, so a hash that sign-extended a plain char before
// the xor would fail here while still passing the ASCII cases.
TEST(GraphLayoutEngine, StableHashIsSixtyFourBitFnv1a) {
    struct Case {
        std::string text;
        uint64_t hash;
    } cases[] = {
        {"", 0xcbf29ce484222325ull},
        {"a", 0xaf63dc4c8601ec8cull},
        {"foobar", 0x85944171f73967e8ull},
        {"\xc3\xa9", 0},
    };
    // UTF-8 bytes one by one: the hash of "é" is FNV-1a over 0xC3 0xA9.
    uint64_t expected = 0xcbf29ce484222325ull;
    // Xor comes before the multiplication, which is what makes it FNV-1a rather than FNV-1; the
    // unsigned product wraps modulo 2^64.
    for (unsigned char b : {0xC3, 0xA9}) expected = (expected ^ b) * 0x100000001b3ull;
    cases[3].hash = expected;
    for (const Case& c : cases) EXPECT_EQ(E::stableHash(c.text), c.hash) << c.text;
}

// The expected values follow rank / (count - 1) * 0.88: three nodes give 0, 0.44 and 0.88. A
// single node would divide by zero under that formula and must get 0.
TEST(GraphLayoutEngine, BloomOrderSpreadsThresholdsFromZeroTo088) {
    auto one = E::computeBloomOrder({node("a", MemoryLayer::l0)});
    EXPECT_EQ(one.at("a"), 0.0);

    auto two = E::computeBloomOrder({node("a", MemoryLayer::l0), node("b", MemoryLayer::l0, "r", "b", 1)});
    EXPECT_EQ(two.at("a"), 0.0);
    EXPECT_EQ(two.at("b"), 0.88);

    // Given out of order, so the thresholds must come from the layer ranking and not from input
    // positions.
    auto three = E::computeBloomOrder(
        {node("c", MemoryLayer::l2), node("a", MemoryLayer::l0), node("b", MemoryLayer::l1)});
    EXPECT_EQ(three.at("a"), 0.0);
    EXPECT_EQ(three.at("b"), 0.44);
    EXPECT_EQ(three.at("c"), 0.88);
    EXPECT_TRUE(E::computeBloomOrder({}).empty());
}

TEST(GraphLayoutEngine, BloomOrderRanksLayersThenTimeThenLabel) {
    // Decisions (L4) come right after architecture, before subsystems, modules and symbols;
    // equal layer and time fall back to the label, compared as canonical scalar values.
    std::vector<MemoryNode> nodes = {
        node("s", MemoryLayer::l3, "r", "sym", 0),
        node("m", MemoryLayer::l2, "r", "mod", 0),
        node("u", MemoryLayer::l1, "r", "sub", 0),
        node("d", MemoryLayer::l4, "r", "dec", 50),
        node("late", MemoryLayer::l0, "r", "a", 9),
        node("early", MemoryLayer::l0, "r", "z", 1),
        node("e-acute", MemoryLayer::l0, "r", "e\xcc\x81", 9),
        node("f", MemoryLayer::l0, "r", "f", 9),
    };
    auto bloom = E::computeBloomOrder(nodes);
    std::vector<std::string> order(nodes.size());
    // Turns a threshold back into a rank; 7 is the node count minus one. Rank 3 has the threshold
    // 0.377, and 0.377 / 0.88 * 7 rounds to 3. Two nodes with one rank would share a slot and
    // leave another one empty, failing the comparison.
    for (const auto& n : nodes) order[size_t(std::lround(bloom.at(n.id) / 0.88 * 7))] = n.id;
    // "early" leads despite its label "z" because time outranks the label, and "d" precedes "u"
    // despite its later time because layer outranks time. The decomposed e-acute counts as U+00E9
    // and so follows "f" (U+0066); by raw bytes it would begin with "e" and come first.
    EXPECT_EQ(order, (std::vector<std::string>{"early", "late", "f", "e-acute", "d", "u", "m", "s"}));
}

TEST(GraphLayoutEngine, GourceLoneArchitectureNodeSitsInTheMiddle) {
    auto layout = gource({node("arch", MemoryLayer::l0)});
    const auto& p = layout.placements.at("arch");
    EXPECT_EQ(p.position, (GraphPoint{0, 0}));
    EXPECT_EQ(p.radius, 7.5);
    EXPECT_DOUBLE_EQ(p.angle, -kPi / 2);
    ASSERT_EQ(layout.clusters.size(), 1u);
    EXPECT_EQ(layout.clusters[0].repoId, "repo-a");
    // Computed with cos rather than written as 0: the cosine of the rounded π/2 is about 6e-17,
    // and a comparison within a few units in the last place would not accept 0 for the resulting
    // tiny number.
    EXPECT_DOUBLE_EQ(layout.clusters[0].center.x, 372 * std::cos(kPi / 2));
    EXPECT_DOUBLE_EQ(layout.clusters[0].center.y, 372 * std::sin(kPi / 2));
    EXPECT_EQ(layout.clusters[0].radius, 40);
    EXPECT_EQ(layout.mode, GraphRenderMode::gource);
    EXPECT_EQ(layout.orderedIds, std::vector<std::string>{"arch"});
}

// A lone subsystem node keeps its ring distance of 188, unlike a lone architecture node, and is
// turned 0.28 radians from the upright start angle. Two architecture nodes leave the middle for a
// ring of 54, half a turn apart.
TEST(GraphLayoutEngine, GourceSingleRepositoryRings) {
    auto lone = gource({node("sub", MemoryLayer::l1)}).placements.at("sub");
    EXPECT_DOUBLE_EQ(lone.angle, -kPi / 2 + 2 * 0.14);
    EXPECT_DOUBLE_EQ(distance(lone.position), 188);
    EXPECT_EQ(lone.radius, 5.5);

    auto pair = gource({node("a", MemoryLayer::l0), node("b", MemoryLayer::l0)});
    EXPECT_DOUBLE_EQ(pair.placements.at("a").angle, -kPi / 2);
    EXPECT_DOUBLE_EQ(pair.placements.at("b").angle, kPi / 2);
    EXPECT_DOUBLE_EQ(distance(pair.placements.at("a").position), 54);
    EXPECT_DOUBLE_EQ(distance(pair.placements.at("b").position), 54);
}

// Each repository gets a sector of π, centred on 0 for repo-a and on π for repo-b. The input
// starts with repo-b, so input order must not decide which sector comes first.
TEST(GraphLayoutEngine, GourceTwoRepositoriesShareTheCircleInSectors) {
    auto layout = gource({node("b1", MemoryLayer::l1, "repo-b"), node("a1", MemoryLayer::l1, "repo-a"),
                          node("a2", MemoryLayer::l2, "repo-a"), node("a3", MemoryLayer::l2, "repo-a")});
    EXPECT_DOUBLE_EQ(layout.placements.at("a1").angle, 0);
    EXPECT_DOUBLE_EQ(layout.placements.at("b1").angle, kPi);
    // Two nodes of a ring span 0.84 of the half-circle sector, both ends included.
    EXPECT_DOUBLE_EQ(layout.placements.at("a2").angle, -0.84 * kPi / 2);
    EXPECT_DOUBLE_EQ(layout.placements.at("a3").angle, 0.84 * kPi / 2);
    ASSERT_EQ(layout.clusters.size(), 2u);
    EXPECT_EQ(layout.clusters[0].repoId, "repo-a");
    EXPECT_DOUBLE_EQ(distance(layout.clusters[0].center), 378);
    EXPECT_NEAR(layout.clusters[1].center.x, -378, 1e-9);
    EXPECT_EQ(layout.orderedIds, (std::vector<std::string>{"a1", "a2", "a3", "b1"}));
}

// Ten nodes still fit on the plain ring at 258. With eleven, indexes 1, 3, 5 and so on move out by
// 24 to 282, while the even ones stay.
TEST(GraphLayoutEngine, GourceCrowdedRingStaggersOddNodesOutwards) {
    for (size_t count : {10u, 11u}) {
        std::vector<MemoryNode> nodes;
        // Numbering from 10 keeps two digits in each name, so text order and numeric order agree.
        for (size_t i = 0; i < count; ++i) nodes.push_back(node("m" + std::to_string(10 + i), MemoryLayer::l2));
        auto layout = gource(nodes);
        for (size_t i = 0; i < count; ++i) {
            const double expected = 258 + (count > 10 && i % 2 == 1 ? 24 : 0);
            // Looks the node up through the ordered ids, since the stagger goes by a node's index
            // there.
            EXPECT_DOUBLE_EQ(distance(layout.placements.at(layout.orderedIds[i]).position), expected)
                << count << " nodes, index " << i;
        }
    }
}

TEST(GraphLayoutEngine, GourceParentPull) {
    std::vector<MemoryNode> nodes = {
        node("arch", MemoryLayer::l0, "repo-a", "arch", 0, "dec"), // at the origin
        node("dec", MemoryLayer::l4),
        node("sub", MemoryLayer::l1, "repo-a", "sub", 0, "arch"),
        node("mod", MemoryLayer::l2, "repo-a", "mod", 0, "sub"),
        node("twin", MemoryLayer::l2, "repo-a", "twin", 0, "mod"),      // same layer as its parent
        node("orphan", MemoryLayer::l2, "repo-a", "orphan", 0, "gone"), // parent outside the call
    };
    // The same nodes without parents serve as the baseline, so any difference between the two
    // layouts is due to the pull.
    std::vector<MemoryNode> parentless = nodes;
    for (auto& n : parentless) n.parentId.reset();
    auto pulled = gource(nodes);
    auto unpulled = gource(parentless);
    for (const char* id : {"arch", "dec", "twin", "orphan"})
        EXPECT_EQ(pulled.placements.at(id), unpulled.placements.at(id)) << id;

    // Turns an angle 22% of the way to the parent's. The atan2 of sine and cosine wraps the
    // difference into -π to π, so the turn takes the shorter way round: from 3 towards -3 the raw
    // difference is -6, the wrapped one 0.283, and the result about 3.062 instead of 1.68.
    auto pull = [](double theta, double parent) {
        return theta + std::atan2(std::sin(parent - theta), std::cos(parent - theta)) * 0.22;
    };
    // The parent sits at the origin, where a position has no direction, so the pull uses its
    // stored angle of -π/2.
    const double sub = pull(unpulled.placements.at("sub").angle, -kPi / 2);
    EXPECT_DOUBLE_EQ(pulled.placements.at("sub").angle, sub);
    // The pull changes the angle only; the node stays on its ring.
    EXPECT_DOUBLE_EQ(distance(pulled.placements.at("sub").position), 188);
    // "sub" comes before "mod" in the input, so "mod" turns towards the pulled angle.
    EXPECT_DOUBLE_EQ(pulled.placements.at("mod").angle, pull(unpulled.placements.at("mod").angle, sub));
    EXPECT_DOUBLE_EQ(distance(pulled.placements.at("mod").position), 258);
    EXPECT_EQ(pulled.orderedIds, unpulled.orderedIds);
    EXPECT_EQ(pulled.clusters, unpulled.clusters);
}

TEST(GraphLayoutEngine, GourceChildFollowsAlreadyPulledParent) {
    // Two repositories so that no node sits at the origin.
    std::vector<MemoryNode> nodes = {
        node("x0", MemoryLayer::l0, "repo-b"),
        node("a0", MemoryLayer::l0, "repo-a"),
        node("a1", MemoryLayer::l1, "repo-a", "a1", 0, "x0"),
        node("a2", MemoryLayer::l2, "repo-a", "a2", 0, "a1"),
    };
    auto layout = gource(nodes);
    const double a1Start = 0; // single-node rings sit on the centre angle of repo-a
    // The parent lies exactly half a turn away, so rounding picks the direction: the sine of the
    // rounded π is slightly positive, which makes the turn +π and the angle 0.22π, about 0.691.
    const double a1 = a1Start + std::atan2(std::sin(kPi - a1Start), std::cos(kPi - a1Start)) * 0.22;
    EXPECT_DOUBLE_EQ(layout.placements.at("a1").angle, a1);
    // Gives about 0.152. Had the child used its parent's starting angle of 0, it would not have
    // moved at all.
    const double a2 = 0 + std::atan2(std::sin(a1 - 0), std::cos(a1 - 0)) * 0.22;
    EXPECT_DOUBLE_EQ(layout.placements.at("a2").angle, a2);
}

TEST(GraphLayoutEngine, GraphifyOneNodeIsCentred) {
    auto layout = graphify({node("solo", MemoryLayer::l2)});
    EXPECT_EQ(layout.placements.at("solo").position, (GraphPoint{0, 0}));
    EXPECT_EQ(layout.placements.at("solo").angle, 0);
    EXPECT_EQ(layout.placements.at("solo").radius, 4.5);
    ASSERT_EQ(layout.clusters.size(), 1u);
    EXPECT_EQ(layout.clusters[0].radius, 46);
    EXPECT_EQ(layout.mode, GraphRenderMode::graphify);
}

TEST(GraphLayoutEngine, GraphifyCoincidentNodesPushApartAlongFixedDirection) {
    const auto [first, second] = coincidentIds("n");
    auto layout = graphify({node(second, MemoryLayer::l2), node(first, MemoryLayer::l2)});
    // The helper returns ids in counting order, which is not text order ("n10" sorts before "n9"),
    // so they are sorted here. The nodes go in as second, first to show that ids and not input
    // positions decide who is pushed where.
    const std::string& lower = first < second ? first : second;
    const std::string& upper = first < second ? second : first;
    const GraphPoint a = layout.placements.at(lower).position;
    const GraphPoint b = layout.placements.at(upper).position;
    // Coincident nodes have distance zero, and dividing by it would spread NaN or infinity through
    // the positions.
    EXPECT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(b.x) && std::isfinite(b.y));
    EXPECT_GT(a.x, b.x);
    // Pushed along (2, 0.5): the separation keeps roughly that slope (the step clamp bends it).
    EXPECT_NEAR((a.y - b.y) / (a.x - b.x), 0.25, 0.02);
}

// Runs the layout on both sides of the threshold, since the spread must stay within bounds with 35
// iterations as well as with 65.
TEST(GraphLayoutEngine, GraphifyIterationsDropAbove180Nodes) {
    EXPECT_EQ(E::graphifyIterations(180), 65);
    EXPECT_EQ(E::graphifyIterations(181), 35);
    for (size_t count : {180u, 181u}) {
        std::vector<MemoryNode> nodes;
        for (size_t i = 0; i < count; ++i)
            nodes.push_back(node("mem-" + std::to_string(i), MemoryLayer(i % 5), "repo-" + std::to_string(i % 3)));
        auto layout = graphify(nodes);
        ASSERT_EQ(layout.placements.size(), count);
        double sumX = 0, sumY = 0, farthest = 0;
        for (const auto& [id, p] : layout.placements) {
            sumX += p.position.x;
            sumY += p.position.y;
        }
        // Distances are measured from the mean position rather than the origin, with a small
        // allowance for rounding in the sums.
        for (const auto& [id, p] : layout.placements)
            farthest = std::max(farthest, std::hypot(p.position.x - sumX / count, p.position.y - sumY / count));
        EXPECT_LE(farthest, 310 + 1e-9);
        EXPECT_GT(farthest, 100); // spread out, not collapsed
        EXPECT_EQ(layout.clusters.size(), 3u);
        // Strictly increasing text order also rules out duplicates; "mem-10" comes before "mem-2".
        for (size_t i = 1; i < layout.orderedIds.size(); ++i) EXPECT_LT(layout.orderedIds[i - 1], layout.orderedIds[i]);
    }
}

TEST(GraphLayoutEngine, GraphifySpringsIgnoreLoopsAndStrangersAndClampWeights) {
    std::vector<MemoryNode> nodes = {node("a", MemoryLayer::l0), node("b", MemoryLayer::l1),
                                     node("c", MemoryLayer::l2)};
    auto base = graphify(nodes, {edge("a", "b", 1)});
    EXPECT_EQ(graphify(nodes, {edge("a", "b", 1), edge("c", "c"), edge("a", "elsewhere")}), base);
    // Shows that weight matters below the limit; without this, the two equalities that follow
    // would also hold for a layout that ignored weights.
    EXPECT_NE(graphify(nodes, {edge("a", "b", 2)}), base);
    EXPECT_EQ(graphify(nodes, {edge("a", "b", 10)}), graphify(nodes, {edge("a", "b", 2)}));
    EXPECT_EQ(graphify(nodes, {edge("a", "b", 0)}), graphify(nodes, {edge("a", "b", 0.2)}));
    // Duplicate edges are duplicate springs.
    EXPECT_NE(graphify(nodes, {edge("a", "b", 1), edge("a", "b", 1)}), base);
}

TEST(GraphLayoutEngine, IdenticalInputsGiveIdenticalSnapshots) {
    std::vector<MemoryNode> nodes;
    std::vector<MemoryEdge> edges;
    for (int i = 0; i < 60; ++i) {
        // 7919 shares no factor with 1000, so the ids are distinct yet out of order. Labels and
        // times repeat to force ties, and the parent index i / 3 names a node already added: node
        // 6 gets node 2.
        nodes.push_back(node("mem-" + std::to_string(i * 7919 % 1000), MemoryLayer(i % 5), i % 2 ? "repo-x" : "repo-y",
                             "label " + std::to_string(i % 9), i % 4,
                             i > 5 ? std::optional<std::string>(nodes[size_t(i / 3)].id) : std::nullopt));
        if (i > 0) edges.push_back(edge(nodes[size_t(i)].id, nodes[size_t(i - 1)].id, 0.1 * i));
    }
    auto bloom = E::computeBloomOrder(nodes);
    EXPECT_EQ(bloom, E::computeBloomOrder(nodes));
    EXPECT_EQ(E::computeGourceRadial(nodes, edges, bloom), E::computeGourceRadial(nodes, edges, bloom));
    auto first = E::computeGraphifyConstellation(nodes, edges, bloom);
    EXPECT_EQ(first, E::computeGraphifyConstellation(nodes, edges, bloom));
    EXPECT_EQ(first.bloomOrder, bloom);
    EXPECT_EQ(first.placements.size(), nodes.size());
}

TEST(GraphLayoutEngine, EmptyInputGivesEmptySnapshots) {
    EXPECT_EQ(E::computeGourceRadial({}, {}, {}), GraphLayoutSnapshot::empty());
    auto graphified = E::computeGraphifyConstellation({}, {}, {});
    EXPECT_TRUE(graphified.placements.empty() && graphified.orderedIds.empty() && graphified.clusters.empty());
}

TEST(GraphLayoutEngine, StoppedConstellationGivesNoValue) {
    std::vector<MemoryNode> nodes;
    for (int i = 0; i < 50; ++i) nodes.push_back(node("n" + std::to_string(i), MemoryLayer::l3));
    std::stop_source stop;
    // Stopping before the call keeps the outcome independent of timing.
    stop.request_stop();
    EXPECT_FALSE(E::computeGraphifyConstellation(nodes, {}, {}, stop.get_token()).has_value());
}

TEST(GraphLayoutEngine, ThreadedConstellationEqualsSingleThreadedToTheLastBit) {
    // Sizes around the blocks of 64 nodes the threads share and the lanes of four: just over
    // one block, and block counts whose last block ends mid-lane. Each graph has coincident
    // nodes (the close-pair direction), three repositories and springs of every weight.
    for (size_t count : {65u, 333u, 1001u}) {
        std::vector<MemoryNode> nodes;
        std::vector<MemoryEdge> edges;
        for (const std::string prefix : {"x", "y"}) {
            const auto [first, second] = coincidentIds(prefix);
            nodes.push_back(node(first, MemoryLayer::l1, "repo-b"));
            nodes.push_back(node(second, MemoryLayer::l3, "repo-b"));
        }
        for (size_t i = nodes.size(); i < count; ++i) {
            nodes.push_back(
                node("mem-" + std::to_string(i * 7919 % 100000), MemoryLayer(i % 5), "repo-" + std::to_string(i % 3)));
            // The index i * 7 / 11 is below i, so the other end already exists: node 10 links to
            // node 6. In the larger graphs the weights run from 0 to 2.99, past both ends of the
            // clamped range.
            edges.push_back(edge(nodes[i].id, nodes[i * 7 / 11].id, 0.01 * double(i % 300)));
        }
        // The two coincident pairs count towards the total; otherwise the block sizes above would
        // be off.
        ASSERT_EQ(nodes.size(), count);
        const auto bloom = E::computeBloomOrder(nodes);
        const GraphLayoutSnapshot reference = E::computeGraphifyConstellation(nodes, edges, bloom, 1);
        // At 65 nodes there are only two blocks, so three and eight threads also cover having more
        // threads than blocks.
        for (unsigned threads : {2u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(count) + " nodes on " + std::to_string(threads) + " threads");
            // Comparing with an empty string makes a failure print which node or badge differed
            // first.
            EXPECT_EQ(bitDifference(E::computeGraphifyConstellation(nodes, edges, bloom, threads), reference), "");
        }
    }
}

// Five hundred nodes make eight blocks for four threads, so the stop must also end a run whose
// work is shared out.
TEST(GraphLayoutEngine, StoppedThreadedConstellationGivesNoValue) {
    std::vector<MemoryNode> nodes;
    for (int i = 0; i < 500; ++i) nodes.push_back(node("n" + std::to_string(i), MemoryLayer::l3));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(E::computeGraphifyConstellation(nodes, {}, {}, stop.get_token(), 4).has_value());
}
