#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>

#include "DirozIzoz/HybridRetrieval.hpp"
#include "HybridRetrieval/DescendingOrder.hpp"
#include "HybridRetrieval/Graph.hpp"
#include "HybridRetrieval/Prepared.hpp"
#include "HybridRetrieval/StableSort.hpp"
#include "HybridRetrieval/Trigrams.hpp"
#include "DirozIzoz/Common/TextForms.hpp"
#include "DirozIzoz/TextMeasure.hpp"

using namespace zavri;
namespace HR = zavri::HybridRetrieval;

namespace {

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::map<std::string, double> sorted(const HR::TrigramVector& v) { return {v.begin(), v.end()}; }

MemoryNode makeNode(std::string id, MemoryLayer layer = MemoryLayer::l2, std::string content = "tiny",
                    std::string summary = "tiny", MemoryStatus status = MemoryStatus::recorded) {
    MemoryNode node;
    node.id = id;
    node.label = "Node " + id;
    node.layer = layer;
    node.kind = "module";
    node.repoId = "repo";
    node.path = "";
    node.summary = std::move(summary);
    node.content = std::move(content);
    node.status = status;
    return node;
}

MemoryEdge makeEdge(std::string source, std::string target, std::string kind = "contains", double weight = 1) {
    return MemoryEdge{source + "->" + target, source, target, std::move(kind), weight};
}

// Lexical scores that put the candidates in the given order (highest first). With a
// query that has no trigrams, this order is also the graph order, so it is the
// fused order.
HR::ScoreMap descendingScores(const std::vector<MemoryNode>& nodes) {
    HR::ScoreMap scores;
    double value = double(nodes.size()) + 1;
    for (const MemoryNode& node : nodes) scores[node.id] = value--;
    return scores;
}

QueryResponse rank(const std::vector<MemoryNode>& nodes, int64_t maxTokens, const std::vector<MemoryEdge>& edges = {},
                   const std::string& query = "?") {
    return HR::rankAndAssemble(query, nodes, edges, descendingScores(nodes), maxTokens, [] { return 1.0; });
}

} // namespace

// ---------------------------------------------------------------------------
// Text vectors

TEST(TrigramVector, PadsTheNormalizedTextAndCountsEveryWindow) {
    using Entries = std::map<std::string, double>;
    struct Case {
        std::string text;
        double weight;
        Entries expected;
    };
    const std::vector<Case> cases = {
        {"Ab-c!", 2.0, {{" ab", 2}, {"ab ", 2}, {"b c", 2}, {" c ", 2}}},
        {"aaaa", 1.5, {{" aa", 1.5}, {"aaa", 3}, {"aa ", 1.5}}},
        {"A", 3.0, {{" a ", 3}}},
        {"__init__.py",
         1.0,
         {{" __", 1},
          {"__i", 1},
          {"_in", 1},
          {"ini", 1},
          {"nit", 1},
          {"it_", 1},
          {"t__", 1},
          {"__ ", 1},
          {"_ p", 1},
          {" py", 1},
          {"py ", 1}}},
        {"", 1.0, {}},
        {" . .  ", 1.0, {}},
        {"\xE2\x80\x94\xC2\xA9", 1.0, {}}, // em dash and copyright sign are separators
        // A decomposed é is one character of two scalars.
        {"E\xCC\x81te", 1.0, {{" e\xCC\x81t", 1}, {"e\xCC\x81te", 1}, {"te ", 1}}},
        // Only a combining mark: the padded text has two characters and is the one key.
        {"\xCC\x81", 2.0, {{" \xCC\x81 ", 2}}},
        // Capital sigma at the end of a word takes its final form.
        {"\xCE\x9F\xCE\xA3", 1.0, {{" \xCE\xBF\xCF\x82", 1}, {"\xCE\xBF\xCF\x82 ", 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sorted(HR::trigramVector(c.text, c.weight)), c.expected) << c.text;
    }
}

// The scalar walk of the trigram vectors (ASCII by byte, other scalars one at a time,
// texts with a capital sigma whole) against lower-casing the whole text at once.
TEST(LowercaseScalars, MatchLowercasingTheWholeText) {
    const std::string texts[] = {
        "",
        "Plain ASCII_42 \r\n\t!",
        "\xC4\xB0stanbul",                        // dotted capital I: two scalars
        "\xE1\xBA\x9E \xC3\x84 \xC3\x9F",         // capital sharp s, A umlaut, sharp s
        "\xCE\x9F\xCE\xA3",                       // capital sigma at the end of a word
        "\xCE\xA3\xCE\x91\xCE\xA3 \xCE\xA3",      // at the start, the end, and alone
        "\xCE\x91\xCE\xA3\xCE\x91",               // between letters
        "\xE2\x85\xAB \xE2\x92\xB6 \xEF\xBC\xA1", // roman twelve, circled A, fullwidth A
        "\xE1\x8E\xA0\xEA\xAD\xB0",               // Cherokee, capital and small
        "\xF0\x90\x90\x80 \xF0\x9E\xA4\x80",      // Deseret and Adlam capitals (outside the BMP)
        "A\xCC\x81 \xC7\x85",                     // a combining accent, a title-case digraph
        "a\xFF\xC3(\xED\xA0\x80Z\xCE",            // ill-formed bytes read as U+FFFD
        "\xCE\xA3\xFF\xCE",                       // ill-formed bytes with a capital sigma
    };
    for (const std::string& text : texts) {
        std::u32string scalars;
        HR::Detail::lowercaseScalars(text, scalars);
        std::string walked;
        for (char32_t c : scalars) HR::Detail::appendUTF8(walked, c);
        EXPECT_EQ(walked, Text::lowercased(text)) << text;
    }
}

TEST(TrigramVector, EqualNormalizedTextsGiveEqualVectors) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"Hybrid RRF, k=60!", "hybrid rrf k 60"},
        {"  --Hybrid\r\n\tretrieval--  ", "hybrid retrieval"},
        // Non-ASCII separators: dash, curly quotes, no-break space, circled sign.
        {"Hybrid\xE2\x80\x94Retrieval", "hybrid retrieval"},
        {"\xE2\x80\x9CQuoted\xE2\x80\x9D\xC2\xA0text \xC2\xAE", "quoted text"},
        // Non-ASCII letters and separators together.
        {"Stra\xC3\x9F"
         "e \xE2\x80\x94 \xC3\x9C"
         "ber",
         "stra\xC3\x9F"
         "e \xC3\xBC"
         "ber"},
        {"\xC3\x80"
         "B \xC3\x9C"
         "ber",
         "\xC3\xA0"
         "b \xC3\xBC"
         "ber"},
        {"STRA\xE1\xBA\x9E"
         "E",
         "stra\xC3\x9F"
         "e"},
    };
    for (const auto& [a, b] : pairs) {
        EXPECT_EQ(sorted(HR::trigramVector(a, 1)), sorted(HR::trigramVector(b, 1))) << a;
    }
}

TEST(CosineSimilarity, IsZeroWithoutOverlapAndOneForItself) {
    const HR::TrigramVector a = HR::trigramVector("hybrid retrieval engine", 1);
    const HR::TrigramVector b = HR::trigramVector("xyz", 1);
    EXPECT_EQ(HR::cosineSimilarity(a, {}), 0);
    EXPECT_EQ(HR::cosineSimilarity({}, a), 0);
    EXPECT_EQ(HR::cosineSimilarity(a, b), 0);
    const std::string longText = repeat("The quick brown fox jumps over the lazy dog. ", 97);
    for (const HR::TrigramVector& v : {a, HR::trigramVector(longText, 1.7)}) {
        const double self = HR::cosineSimilarity(v, v);
        EXPECT_LE(self, 1.0);
        EXPECT_NEAR(self, 1.0, 1e-12);
    }
    EXPECT_NEAR(HR::cosineSimilarity({{"x", 1}, {"y", 1}}, {{"x", 2}}), 1 / std::sqrt(2.0), 1e-15);
    EXPECT_EQ(HR::cosineSimilarity({{"x", 1}}, {{"x", -1}}), 0);
}

// ---------------------------------------------------------------------------
// Query tokens

TEST(QueryTokens, KeepsDistinctWordsOfTwoOrMoreCharacters) {
    struct Case {
        std::string query;
        std::vector<std::string> tokens;
    };
    const std::vector<Case> cases = {
        {"a b_c Ab AB", {"b_c", "ab"}},
        {"a b c", {}},
        {"?!... --", {}},
        {"RRF rrf Rrf fusion", {"rrf", "fusion"}},
        {"e\xCC\x81 x", {}},                            // one character of two scalars
        {"E\xCC\x81t\xC3\xA9", {"e\xCC\x81t\xC3\xA9"}}, // marks belong to the word
        {"k=60, __init__", {"60", "__init__"}},
        {"\xD0\x9F\xD0\xA0\xD0\x98 \xD0\xBF\xD1\x80\xD0\xB8", {"\xD0\xBF\xD1\x80\xD0\xB8"}},
    };
    for (const Case& c : cases) EXPECT_EQ(HR::extractQueryTokens(c.query), c.tokens) << c.query;
}

TEST(QueryTokens, MatchTextQuotesAndStarsEveryToken) {
    EXPECT_EQ(HR::ftsMatchExpression("How does RRF work?"), "\"how\"* OR \"does\"* OR \"rrf\"* OR \"work\"*");
    EXPECT_EQ(HR::ftsMatchExpression("zebra"), "\"zebra\"*");
    EXPECT_EQ(HR::ftsMatchExpression("a b c"), std::nullopt);
    EXPECT_EQ(HR::ftsMatchExpression(""), std::nullopt);
}

// ---------------------------------------------------------------------------
// Personalized PageRank

TEST(PageRank, WithoutEdgesReturnsTheNormalizedSeeds) {
    EXPECT_TRUE(HR::personalizedPageRank({}, {}, {}).empty());

    const auto one = HR::personalizedPageRank({makeNode("a")}, {}, {});
    EXPECT_DOUBLE_EQ(one.at("a"), 1.0);

    const std::vector<MemoryNode> nodes = {makeNode("a"), makeNode("b"), makeNode("c")};
    const auto seeded = HR::personalizedPageRank(nodes, {}, {{"a", 3}, {"b", 1}, {"c", -4}});
    EXPECT_DOUBLE_EQ(seeded.at("a"), 0.75);
    EXPECT_DOUBLE_EQ(seeded.at("b"), 0.25);
    EXPECT_DOUBLE_EQ(seeded.at("c"), 0.0);

    const auto uniform = HR::personalizedPageRank(nodes, {}, {{"a", 0}, {"b", -1}, {"zz", 5}});
    for (const char* id : {"a", "b", "c"}) EXPECT_NEAR(uniform.at(id), 1.0 / 3, 1e-15) << id;
}

TEST(PageRank, TwoLinkedNodesShareTheSeededMass) {
    const std::vector<MemoryNode> nodes = {makeNode("A"), makeNode("B"), makeNode("C")};
    for (const MemoryEdge& edge : {makeEdge("A", "B", "imports", 1), makeEdge("B", "A", "whatever", 7.5)}) {
        const auto rank = HR::personalizedPageRank(nodes, {edge}, {{"A", 1}});
        EXPECT_NEAR(rank.at("A"), 0.6310, 5e-5);
        EXPECT_NEAR(rank.at("B"), 0.3690, 5e-5);
        EXPECT_EQ(rank.at("C"), 0.0);
        EXPECT_NEAR(rank.at("A") + rank.at("B"), 1.0, 1e-12);
    }
}

namespace {

// Ten rounds over an explicit weight matrix w[from][to], as the graph ranking does.
std::vector<double> referenceRank(const std::vector<std::vector<double>>& w, std::vector<double> p) {
    const size_t n = p.size();
    std::vector<double> r = p;
    for (int round = 0; round < 10; ++round) {
        std::vector<double> next(n, 0.0);
        double dangling = 0;
        for (size_t j = 0; j < n; ++j) {
            double out = 0;
            for (double x : w[j]) out += x;
            if (out <= 0) {
                dangling += r[j];
                continue;
            }
            for (size_t k = 0; k < n; ++k) next[k] += r[j] * 0.85 / out * w[j][k];
        }
        for (size_t i = 0; i < n; ++i) next[i] += (0.15 + 0.85 * dangling) * p[i];
        r = next;
    }
    return r;
}

} // namespace

TEST(PageRank, EdgesAreWalkedBothWaysWithKindFactors) {
    // Nodes A, B, C; A-C is a fixed "other" link of weight 1 both ways (reverse 0.55)
    // so that the weight of the edge under test changes how A splits its rank.
    struct Case {
        std::string name;
        MemoryEdge edge;
        double forward; // A -> B
        double reverse; // B -> A
    };
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {"imports", makeEdge("A", "B", "imports", 1), 1.15, 0.6325},
        {"calls", makeEdge("A", "B", "calls", 2), 2.3, 1.265},
        {"governs", makeEdge("A", "B", "governs", 1), 1.4, 0.77},
        {"contains", makeEdge("A", "B", "contains", 1), 0.95, 0.5225},
        {"supersedes", makeEdge("A", "B", "supersedes", 1), 0.6, 0.33},
        {"kind is case-sensitive", makeEdge("A", "B", "Governs", 1), 1.0, 0.55},
        {"zero weight counts as 0.1", makeEdge("A", "B", "imports", 0), 0.115, 0.06325},
        {"negative weight counts as 0.1", makeEdge("A", "B", "other", -3), 0.1, 0.055},
        {"not-a-number weight counts as 0.1", makeEdge("A", "B", "other", nan), 0.1, 0.055},
        {"self loop is ignored", makeEdge("A", "A", "imports", 9), 0, 0},
        {"unknown end is ignored", makeEdge("A", "Z", "imports", 9), 0, 0},
    };
    const std::vector<MemoryNode> nodes = {makeNode("A"), makeNode("B"), makeNode("C")};
    const HR::ScoreMap seeds = {{"A", 0.7}, {"B", 0.2}, {"C", 0.1}};
    for (const Case& c : cases) {
        const auto rank = HR::personalizedPageRank(nodes, {makeEdge("A", "C", "other", 1), c.edge}, seeds);
        std::vector<std::vector<double>> w = {{0, c.forward, 1.0}, {c.reverse, 0, 0}, {0.55, 0, 0}};
        const auto expected = referenceRank(w, {0.7, 0.2, 0.1});
        EXPECT_NEAR(rank.at("A"), expected[0], 1e-12) << c.name;
        EXPECT_NEAR(rank.at("B"), expected[1], 1e-12) << c.name;
        EXPECT_NEAR(rank.at("C"), expected[2], 1e-12) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Rank fusion and budget walk

// The walk written out plainly: every source, in turn, pushes its share along its
// entries (each edge both ways, in edge order). The graph's gathering form must give
// the same bits, as it adds the same terms in the same order.
std::vector<double> pushedPageRank(const HR::Detail::LinkGraph& graph, std::vector<double> p) {
    const size_t n = p.size();
    std::vector<std::vector<std::pair<uint32_t, double>>> out(n);
    std::vector<double> outWeight(n, 0.0);
    for (size_t e = 0; e < graph.edgeSource.size(); ++e) {
        const int32_t s = graph.edgeSource[e];
        const int32_t t = graph.edgeTarget[e];
        if (s < 0 || t < 0 || s == t) continue;
        const double forward = graph.edgeForward[e];
        const double reverse = forward * 0.55;
        out[size_t(s)].emplace_back(uint32_t(t), forward);
        outWeight[size_t(s)] += forward;
        out[size_t(t)].emplace_back(uint32_t(s), reverse);
        outWeight[size_t(t)] += reverse;
    }
    double sum = 0;
    for (double& value : p) {
        if (std::isnan(value) || value < 0) value = 0;
        sum += value;
    }
    for (double& value : p) value = sum > 0 ? value / sum : 1.0 / double(n);
    std::vector<double> r = p;
    for (int iteration = 0; iteration < 10; ++iteration) {
        std::vector<double> next(n, 0.0);
        double dangling = 0;
        for (size_t j = 0; j < n; ++j) {
            if (!(outWeight[j] > 0)) {
                dangling += r[j];
                continue;
            }
            const double share = r[j] * 0.85 / outWeight[j];
            for (const auto& [to, weight] : out[j]) next[to] += share * weight;
        }
        const double restart = (1.0 - 0.85) + 0.85 * dangling;
        for (size_t i = 0; i < n; ++i) next[i] += restart * p[i];
        r = next;
    }
    return r;
}

TEST(PageRank, GatheringGivesTheBitsOfThePlainWalk) {
    std::mt19937 random(5);
    const std::vector<double> weights = {1, 0.3, 0, -2, 2.5, INFINITY, NAN, 1e-300, 7};
    const std::vector<std::string> kinds = {"contains", "imports", "governs", "supersedes", "other"};
    // One room for every walk, over graphs that grow and shrink: nothing of an earlier
    // walk may be read.
    HR::Detail::PageRankRoom room;
    for (size_t n : {size_t(9), size_t(400), size_t(1), size_t(2)}) {
        std::vector<MemoryNode> nodes;
        for (size_t i = 0; i < n; ++i) nodes.push_back(makeNode("n" + std::to_string(i)));
        for (bool withOddWeights : {false, true}) {
            std::vector<MemoryEdge> edges;
            std::uniform_int_distribution<size_t> end(0, n); // n: a node that is not there
            for (size_t e = 0; e < n * 3; ++e) {
                const size_t s = end(random);
                const size_t t = e % 11 == 0 ? s : end(random); // some self-loops
                const double weight = withOddWeights ? weights[e % weights.size()] : weights[e % 3];
                edges.push_back(MemoryEdge{"e" + std::to_string(e), "n" + std::to_string(s), "n" + std::to_string(t),
                                           kinds[e % kinds.size()], weight});
                if (e % 13 == 0) edges.push_back(edges.back()); // repeated edges
            }
            const HR::Detail::IdIndex index(nodes);
            const HR::Detail::LinkGraph graph = HR::Detail::buildLinkGraph(nodes, index, edges);
            std::vector<double> seeds(n, 0.0);
            std::uniform_real_distribution<double> seed(-0.5, 1);
            for (size_t i = 0; i < n; i += 3) seeds[i] = seed(random);
            if (n > 2) seeds[1] = NAN;
            for (const std::vector<double>& s : {seeds, std::vector<double>(n, 0.0)}) {
                const std::vector<double> gathered = HR::Detail::pageRank(graph, s, room);
                const std::vector<double> pushed = pushedPageRank(graph, s);
                ASSERT_EQ(gathered.size(), n);
                for (size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(std::memcmp(&gathered[i], &pushed[i], sizeof(double)), 0)
                        << "n=" << n << " odd=" << withOddWeights << " at " << i << ": " << gathered[i] << " vs "
                        << pushed[i];
                }
            }
        }
    }
}

TEST(PageRank, AGraphBroughtUpToDateRanksLikeOneLaidOutAfresh) {
    // Fifty linked nodes, then eight notes without edges; among the edges self-loops, a
    // repeated edge and ends that name no node. A change of notes alone keeps the entries
    // where they lie; any other change lays the graph out again. Either way the ranks, the
    // edges' ends and what is known of the open ends are those of the graph laid out afresh.
    std::mt19937 random(11);
    std::vector<MemoryNode> before;
    for (size_t i = 0; i < 50; ++i) before.push_back(makeNode("n" + std::to_string(i)));
    for (size_t i = 0; i < 8; ++i) before.push_back(makeNode("note" + std::to_string(i)));
    std::vector<MemoryEdge> edges;
    std::uniform_int_distribution<size_t> linked(0, 49);
    for (size_t e = 0; e < 120; ++e) {
        const size_t s = linked(random);
        const size_t t = e % 17 == 0 ? s : linked(random);
        edges.push_back(
            makeEdge("n" + std::to_string(s), "n" + std::to_string(t), e % 2 ? "imports" : "contains", double(e % 5)));
    }
    edges.push_back(edges[3]);
    edges.push_back(makeEdge("n4", "ghost"));
    edges.push_back(makeEdge("phantom", "n9"));

    struct Case {
        const char* name;
        // Writes the nodes after the change into `after` and, for each, its position before or -1.
        std::function<void(std::vector<MemoryNode>& after, std::vector<int64_t>& previous)> change;
        bool entriesKept;
    };
    const auto insertAt = [](size_t at, MemoryNode node) {
        return [at, node](std::vector<MemoryNode>& after, std::vector<int64_t>& previous) {
            after.insert(after.begin() + std::ptrdiff_t(at), node);
            previous.insert(previous.begin() + std::ptrdiff_t(at), -1);
        };
    };
    const Case cases[] = {
        {"a note added among the notes", insertAt(52, makeNode("fresh")), true},
        {"a note added at the front, every position moved", insertAt(0, makeNode("fresh")), true},
        {"a note changed and moved",
         [](std::vector<MemoryNode>& after, std::vector<int64_t>& previous) {
             MemoryNode note = after[55];
             note.summary = "changed";
             after.erase(after.begin() + 55);
             previous.erase(previous.begin() + 55);
             after.insert(after.begin() + 50, note);
             previous.insert(previous.begin() + 50, -1);
         },
         true},
        {"two notes added, one changed",
         [](std::vector<MemoryNode>& after, std::vector<int64_t>& previous) {
             after[57].summary = "changed";
             previous[57] = -1;
             after.insert(after.begin() + 51, makeNode("fresh"));
             previous.insert(previous.begin() + 51, -1);
             after.push_back(makeNode("fresher"));
             previous.push_back(-1);
         },
         true},
        {"a note removed",
         [](std::vector<MemoryNode>& after, std::vector<int64_t>& previous) {
             after.erase(after.begin() + 53);
             previous.erase(previous.begin() + 53);
         },
         false},
        {"a node added under an id an edge names", insertAt(52, makeNode("ghost")), false},
        {"a source added that an edge names", insertAt(52, makeNode("phantom")), false},
        {"a linked node changed in place",
         [](std::vector<MemoryNode>& after, std::vector<int64_t>& previous) {
             after[9].summary = "changed";
             previous[9] = -1;
         },
         false},
    };
    HR::Detail::PageRankRoom room;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HR::Detail::IdIndex beforeIndex(before);
        HR::Detail::LinkGraph graph = HR::Detail::buildLinkGraph(before, beforeIndex, edges);
        std::vector<MemoryNode> current = before;
        // Changed three times over, each time on the graph the last change left.
        for (int round = 0; round < 3; ++round) {
            std::vector<MemoryNode> after = current;
            std::vector<int64_t> previous(after.size());
            std::iota(previous.begin(), previous.end(), int64_t(0));
            c.change(after, previous);
            for (MemoryNode& node : after) {
                if (node.id == "fresh" || node.id == "fresher") node.id += std::to_string(round);
            }
            std::vector<int64_t> previousEdge(edges.size());
            std::iota(previousEdge.begin(), previousEdge.end(), int64_t(0));
            const HR::Detail::IdIndex index(after);
            HR::Detail::LinkGraph rebuilt = HR::Detail::rebuildLinkGraph(after, index, edges, graph, previous,
                                                                         previousEdge);
            const HR::Detail::LinkGraph afresh = HR::Detail::buildLinkGraph(after, index, edges);
            EXPECT_EQ(rebuilt.inSource.data() == graph.inSource.data(), c.entriesKept);
            EXPECT_EQ(rebuilt.edgeSource.copy(), afresh.edgeSource.copy());
            EXPECT_EQ(rebuilt.edgeTarget.copy(), afresh.edgeTarget.copy());
            EXPECT_EQ(rebuilt.lastEnd, afresh.lastEnd);
            EXPECT_EQ(rebuilt.openEnds.copy(), afresh.openEnds.copy());
            std::vector<double> seeds(after.size(), 0.0);
            std::uniform_real_distribution<double> seed(0, 1);
            for (size_t i = 0; i < seeds.size(); i += 2) seeds[i] = seed(random);
            for (const std::vector<double>& s : {seeds, std::vector<double>(after.size(), 0.0)}) {
                const std::vector<double> expected = HR::Detail::pageRank(afresh, s);
                const std::vector<double> got = HR::Detail::pageRank(rebuilt, s, room);
                ASSERT_EQ(got.size(), expected.size());
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(std::memcmp(&got[i], &expected[i], sizeof(double)), 0)
                        << "round " << round << " at " << i;
            }
            graph = std::move(rebuilt);
            current = std::move(after);
        }
    }
}

TEST(RankAndAssemble, WithoutCandidatesReturnsAnEmptyAnswer) {
    for (int64_t maxTokens : {int64_t(0), int64_t(-5), int64_t(1)}) {
        int calls = 0;
        const QueryResponse r = HR::rankAndAssemble(" anything ", {}, {}, {}, maxTokens, [&] {
            ++calls;
            return 0.001;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(r.query, " anything ");
        EXPECT_EQ(r.maxTokens, 1);
        EXPECT_EQ(r.tokensUsed, 0);
        EXPECT_EQ(r.baselineTokens, 1);
        EXPECT_EQ(r.savingsPct, 0);
        EXPECT_TRUE(r.hits.empty());
        EXPECT_EQ(r.assembledContext, "");
        EXPECT_DOUBLE_EQ(r.elapsedMs, 0.01);
    }
}

TEST(RankAndAssemble, ElapsedTimeIsRoundedToHundredthsOnce) {
    const std::vector<std::pair<double, double>> cases = {{0.125, 0.13}, {3.14159, 3.14}, {0.0, 0.01}, {-2, 0.01}};
    for (const auto& [raw, expected] : cases) {
        int calls = 0;
        const QueryResponse r = HR::rankAndAssemble("q", {makeNode("a")}, {}, {}, 100, [&, raw = raw] {
            ++calls;
            return raw;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_DOUBLE_EQ(r.elapsedMs, expected) << raw;
    }
}

TEST(RankAndAssemble, FusesTheThreeRankingsWithStatusWeights) {
    // X: first lexically, second by dense score (Y's label is the query itself),
    // third by graph score (Y and Z share the mass of their link, X is alone).
    MemoryNode x = makeNode("X", MemoryLayer::l2, "nothing related", "nothing", MemoryStatus::accepted);
    x.label = "zebra";
    MemoryNode y = makeNode("Y", MemoryLayer::l2, "nothing related", "nothing", MemoryStatus::proposed);
    y.label = "zebra stripes";
    MemoryNode z = makeNode("Z", MemoryLayer::l2, "unrelated", "unrelated", MemoryStatus::recorded);
    z.label = "alpha";
    MemoryNode w = makeNode("W", MemoryLayer::l2, "unrelated", "unrelated", MemoryStatus::superseded);
    w.label = "omega";
    const HR::ScoreMap bm25 = {{"X", 2.0}, {"Y", 1.0}};
    const QueryResponse r = HR::rankAndAssemble("zebra stripes", {w, z, y, x}, {makeEdge("Y", "Z")}, bm25, 1000,
                                                [] { return 1.0; });

    std::map<std::string, QueryHit> byId;
    for (const QueryHit& hit : r.hits) byId[hit.node.id] = hit;
    ASSERT_EQ(byId.size(), 4u);
    const QueryHit& hx = byId["X"];
    EXPECT_GT(byId["Y"].vectorScore, hx.vectorScore);
    EXPECT_GT(hx.vectorScore, 0.01);
    EXPECT_GT(byId["Y"].pagerankScore, hx.pagerankScore);
    EXPECT_GT(byId["Z"].pagerankScore, hx.pagerankScore);
    EXPECT_GT(hx.pagerankScore, byId["W"].pagerankScore);
    EXPECT_EQ(hx.bm25Score, 2.0);

    EXPECT_NEAR(hx.rrfScore, 0.046267, 5e-7);
    EXPECT_DOUBLE_EQ(hx.rrfScore, (1.0 / 61 + 1.0 / 62 + 0.65 / 63) * 1.08);
    // W: no lexical match, no dense score, last by graph, superseded.
    EXPECT_EQ(byId["W"].vectorScore, 0);
    EXPECT_DOUBLE_EQ(byId["W"].rrfScore, 0.65 / 64 * 0.6);
    EXPECT_EQ(r.hits.back().node.id, "W");
}

TEST(RankAndAssemble, DenseScoreWeighsLabelSummaryPathAndCappedContent) {
    // The query words appear only after the first 3000 characters of the content;
    // the é keeps the content on the Unicode path, so the cap counts characters.
    MemoryNode node = makeNode("n", MemoryLayer::l2, repeat("caf\xC3\xA9 ", 750) + "zebra stripes", "zebra summary");
    node.label = "Zebra Label";
    node.path = "src/zebra.cpp";
    const std::string query = "zebra stripes";
    const QueryResponse r = HR::rankAndAssemble(query, {node}, {}, {}, 10000, [] { return 1.0; });
    ASSERT_EQ(r.hits.size(), 1u);

    auto nodeVector = [&](const std::string& content) {
        HR::TrigramVector v;
        const std::pair<std::string, double> parts[] = {
            {node.label, 3}, {node.summary, 2}, {node.path, 1.5}, {content, 1}};
        for (const auto& [partText, weight] : parts) {
            for (const auto& [key, value] : HR::trigramVector(partText, weight)) v[key] += value;
        }
        return v;
    };
    const HR::TrigramVector queryVector = HR::trigramVector(query, 1);
    EXPECT_DOUBLE_EQ(r.hits[0].vectorScore,
                     HR::cosineSimilarity(queryVector, nodeVector(Text::prefixCharacters(node.content, 3000))));
    EXPECT_NE(r.hits[0].vectorScore, HR::cosineSimilarity(queryVector, nodeVector(node.content)));
}

TEST(RankAndAssemble, DenseScoresOfLongTextsMatchThePlainVectors) {
    // Very long summaries and queries (the count of one trigram grows large), next
    // to ordinary nodes and texts that mix ASCII and other scripts.
    const std::vector<std::string> queries = {
        "zebra stripes and retrieval \xE2\x80\x94 \xC3\xBC"
        "ber",
        repeat("zebra stripes ", 8000)};
    std::vector<MemoryNode> nodes = {
        makeNode("long", MemoryLayer::l2, "zebra", repeat("zebra stripes ", 6000)),
        makeNode("plain", MemoryLayer::l2, "retrieval of zebra stripes", "zebra"),
        makeNode("mixed", MemoryLayer::l2,
                 repeat("\xC3\xBC"
                        "ber zebra ",
                        400),
                 "stripes \xE2\x80\x94 zebra"),
    };
    nodes[0].label = repeat("zzz", 4000);
    for (const std::string& query : queries) {
        const QueryResponse r = HR::rankAndAssemble(query, nodes, {}, {}, 100000, [] { return 1.0; });
        ASSERT_EQ(r.hits.size(), nodes.size());
        for (const QueryHit& hit : r.hits) {
            HR::TrigramVector v;
            const MemoryNode& node = hit.node;
            const std::pair<std::string, double> parts[] = {
                {node.label, 3}, {node.summary, 2}, {node.path, 1.5}, {Text::prefixCharacters(node.content, 3000), 1}};
            for (const auto& [partText, weight] : parts) {
                for (const auto& [key, value] : HR::trigramVector(partText, weight)) v[key] += value;
            }
            EXPECT_GT(hit.vectorScore, 0) << node.id;
            EXPECT_DOUBLE_EQ(hit.vectorScore, HR::cosineSimilarity(HR::trigramVector(query, 1), v)) << node.id;
        }
    }
}

TEST(RankAndAssemble, KeptNodeVectorsRankExactlyLikeVectorsBuiltForOneQuery) {
    // The store keeps node vectors as postings and answers many queries from them; a
    // single call builds them for its query. Both give the same numbers, bit for bit:
    // for ASCII and other scripts, a weight too large for the compact postings, a
    // repeated id and edges.
    std::vector<MemoryNode> nodes = {
        makeNode("huge", MemoryLayer::l2, "zebra", repeat("zebra stripes ", 6000)),
        makeNode("plain", MemoryLayer::l1, "retrieval of zebra stripes", "zebra"),
        makeNode("mixed", MemoryLayer::l2,
                 repeat("\xC3\xBC"
                        "ber zebra ",
                        400),
                 "stripes \xE2\x80\x94 zebra"),
        makeNode("marks", MemoryLayer::l3, "cafe\xCC\x81 na\xC3\xAFve \xCE\xA3\xCE\xB1", "\xE2\x80\x94"),
        makeNode("plain", MemoryLayer::l4, "a later zebra with the same id", "decision", MemoryStatus::accepted),
        makeNode("empty", MemoryLayer::l0, "", ""),
    };
    nodes[0].label = repeat("zzz", 12000);
    const std::vector<MemoryEdge> edges = {makeEdge("huge", "plain", "imports"), makeEdge("mixed", "marks", "calls", 0),
                                           makeEdge("plain", "empty", "governs", 2)};
    HR::Detail::PreparedCandidates kept(nodes, edges);
    for (const std::string query : {"zebra stripes", "zzz zebra",
                                    "\xC3\xBC"
                                    "ber caf\xC3\xA9",
                                    "?!", "na\xC3\xAFve \xCF\x83\xCE\xB1"}) {
        const HR::ScoreMap bm25 = {{"plain", 2.5}, {"mixed", 0.5}};
        const QueryResponse once = HR::rankAndAssemble(query, nodes, edges, bm25, 100000, [] { return 1.0; });
        const QueryResponse again = HR::Detail::rankPrepared(query, kept, bm25, 100000, [] { return 1.0; });
        ASSERT_EQ(once.hits.size(), again.hits.size()) << query;
        for (size_t i = 0; i < once.hits.size(); ++i) {
            EXPECT_EQ(once.hits[i].node.id, again.hits[i].node.id) << query;
            EXPECT_EQ(once.hits[i].vectorScore, again.hits[i].vectorScore) << query << " " << once.hits[i].node.id;
            EXPECT_EQ(once.hits[i].pagerankScore, again.hits[i].pagerankScore) << query;
            EXPECT_EQ(once.hits[i].rrfScore, again.hits[i].rrfScore) << query;
        }
        EXPECT_EQ(once.assembledContext, again.assembledContext) << query;
        if (query == "zebra stripes") {
            EXPECT_GT(again.hits.front().vectorScore, 0);
        }
    }
}

TEST(RankAndAssemble, ScoresHandedByPositionRankAsScoresByNodeId) {
    // The store hands a query's lexical scores by candidate position. They rank exactly as
    // the same scores by node id: a repeated id takes its later position's score at both
    // positions, of two scores for one position the later holds, and the score of a node
    // that is not a candidate still sets the scale of the others.
    std::vector<MemoryNode> nodes = {makeNode("a"), makeNode("b"), makeNode("a", MemoryLayer::l4), makeNode("c")};
    nodes[2].label = "a later a";
    const std::vector<MemoryEdge> edges = {makeEdge("a", "b"), makeEdge("b", "c")};
    HR::Detail::PreparedCandidates prepared(nodes, edges);
    struct Case {
        const char* name;
        HR::Detail::LexicalScores byPosition;
        HR::ScoreMap byId;
    };
    const Case cases[] = {
        {"no scores", {}, {}},
        {"the later score of a position holds", {{{2, 1.0}, {1, 0.5}, {2, 3.0}}}, {{"a", 3.0}, {"b", 0.5}}},
        {"a node out of the candidates", {{{1, 0.5}}, 4.0}, {{"b", 0.5}, {"ghost", 4.0}}},
    };
    std::map<std::string, double> graphScoreOfB;
    for (const Case& c : cases) {
        const QueryResponse byPosition = HR::Detail::rankPreparedByPosition("tiny node", prepared, c.byPosition, 100000,
                                                                            [] { return 1.0; });
        const QueryResponse byId = HR::rankAndAssemble("tiny node", nodes, edges, c.byId, 100000, [] { return 1.0; });
        ASSERT_EQ(byPosition.hits.size(), nodes.size()) << c.name;
        ASSERT_EQ(byId.hits.size(), nodes.size()) << c.name;
        for (size_t i = 0; i < nodes.size(); ++i) {
            const QueryHit& p = byPosition.hits[i];
            const QueryHit& q = byId.hits[i];
            EXPECT_EQ(p.node.label, q.node.label) << c.name;
            EXPECT_EQ(p.bm25Score, q.bm25Score) << c.name << " " << p.node.label;
            EXPECT_EQ(p.pagerankScore, q.pagerankScore) << c.name << " " << p.node.label;
            EXPECT_EQ(p.rrfScore, q.rrfScore) << c.name << " " << p.node.label;
            const auto given = c.byId.find(p.node.id);
            EXPECT_EQ(p.bm25Score, given == c.byId.end() ? 0.0 : given->second) << c.name << " " << p.node.label;
            if (p.node.id == "b") graphScoreOfB[c.name] = p.pagerankScore;
        }
        EXPECT_EQ(byPosition.assembledContext, byId.assembledContext) << c.name;
    }
    // Without the node out of the candidates, b's score alone is the highest: b seeds the
    // graph more.
    const QueryResponse alone = HR::rankAndAssemble("tiny node", nodes, edges, {{"b", 0.5}}, 100000,
                                                    [] { return 1.0; });
    for (const QueryHit& hit : alone.hits) {
        if (hit.node.id == "b") {
            EXPECT_GT(hit.pagerankScore, graphScoreOfB["a node out of the candidates"]);
        }
    }
}

TEST(RankAndAssemble, ScoresForOneQueryMatchTheKeptVectorsAtTheEdgesOfTexts) {
    // A single query counts the trigrams of texts that read like ASCII straight from
    // their bytes; the kept vectors are built entry by entry. Both agree bit for bit at
    // the edges of a text: separators before, after and between words (ASCII and not),
    // texts of one or two characters, CR LF at the content's cut, and texts that are
    // not ASCII-like at all next to them.
    const std::vector<std::string> texts = {"",
                                            " ",
                                            "a",
                                            "ab",
                                            "  ab  ",
                                            "a b",
                                            "--a--",
                                            "x\r\ny",
                                            "A_b9 Z",
                                            "\xE2\x80\x94zebra\xE2\x80\x94",
                                            "zebra \xE2\x80\x94",
                                            "\t\tzebra\n",
                                            "zz",
                                            "zzz zzz zzz",
                                            "caf\xC3\xA9 zebra",
                                            "\xC2\xA0\xC2\xA0",
                                            repeat("zebra\r\n", 500) + "stripes"};
    std::vector<MemoryNode> nodes;
    for (size_t i = 0; i < texts.size(); ++i) {
        MemoryNode node = makeNode("n" + std::to_string(i), MemoryLayer::l2, texts[i], texts[(i + 3) % texts.size()]);
        node.label = texts[(i + 1) % texts.size()];
        node.path = texts[(i + 2) % texts.size()];
        nodes.push_back(node);
    }
    HR::Detail::PreparedCandidates kept(nodes, {});
    for (const std::string query : {"zebra stripes a b zz", "ab x y", "zzz"}) {
        const QueryResponse once = HR::rankAndAssemble(query, nodes, {}, {}, 1000000, [] { return 1.0; });
        const QueryResponse again = HR::Detail::rankPrepared(query, kept, {}, 1000000, [] { return 1.0; });
        ASSERT_EQ(once.hits.size(), again.hits.size()) << query;
        for (size_t i = 0; i < once.hits.size(); ++i) {
            EXPECT_EQ(once.hits[i].node.id, again.hits[i].node.id) << query;
            EXPECT_EQ(once.hits[i].vectorScore, again.hits[i].vectorScore) << query << " " << once.hits[i].node.id;
        }
        EXPECT_GT(once.hits.front().vectorScore, 0) << query;
    }
}

TEST(RankAndAssemble, KeptVectorsBroughtUpToDateScoreLikeVectorsLaidOutAfresh) {
    // The store brings kept vectors up to date after a change: a few changed nodes are
    // kept apart, many make the layout be laid out again from the postings themselves.
    // Nodes go, come, and unchanged ones may change places. Whatever the path, every
    // dense score equals that of the same candidates prepared from scratch, bit for bit:
    // with postings far apart (more than 65535 positions), weights too large for the
    // compact postings, non-ASCII trigrams and a node whose weights fit no posting.
    const std::vector<std::string> words = {"zebra",
                                            "stripes",
                                            "retry",
                                            "loader",
                                            "graph",
                                            "na\xC3\xAFve",
                                            "cache",
                                            "budget",
                                            "server",
                                            "token",
                                            "page",
                                            "fa\xC3\xA7"
                                            "ade"};
    std::mt19937 random(20240611);
    const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    const auto text = [&](int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += (i ? " " : "") + words[pick(words.size())];
        return out;
    };
    int made = 0;
    const auto fresh = [&] {
        MemoryNode node = makeNode("n" + std::to_string(made++), MemoryLayer::l2, text(12), text(3));
        node.label = text(2);
        node.path = "src/" + text(1);
        return node;
    };
    const auto plain = [&] { return makeNode("p" + std::to_string(made++), MemoryLayer::l2, "", ""); };
    const std::vector<std::string> queries = {"zebra stripes", "na\xC3\xAFve loader", "zzz", "qqqxx retry"};

    struct Case {
        const char* name;
        size_t nodes;   // `plain` ones, for positions far apart
        size_t changes; // over two rounds
        size_t removed;
        size_t added;
        bool moved; // unchanged nodes change places
    };
    const Case cases[] = {
        {"a few changes", 300, 6, 2, 3, false},
        {"many changes", 300, 140, 10, 20, false},
        {"many changes, unchanged nodes moved", 300, 140, 0, 5, true},
        {"positions far apart", 66000, 200, 5, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<std::vector<MemoryNode>>> generations;
        generations.push_back(std::make_unique<std::vector<MemoryNode>>());
        std::vector<MemoryNode>& first = *generations.back();
        for (size_t i = 0; i < 40; ++i) first.push_back(fresh());
        while (first.size() < c.nodes) first.push_back(plain());
        first.push_back(fresh());
        // A trigram of the first node and of the last only; one weighing more than a byte.
        first.front().content += " qqqxx";
        first.back().content += " qqqxx " + repeat("zebra ", 200);
        first[3].label = repeat("zzz", 12000); // weights no posting holds
        const std::vector<MemoryEdge> edges;
        auto prepared = std::make_unique<HR::Detail::PreparedCandidates>(first, edges);
        const std::vector<double> far = prepared->denseScores("qqqxx");
        EXPECT_GT(far.front(), 0);
        EXPECT_GT(far.back(), 0);
        for (const size_t changes : {c.changes / 2, c.changes - c.changes / 2}) {
            const std::vector<MemoryNode>& before = *generations.back();
            std::vector<int64_t> previous(before.size());
            std::iota(previous.begin(), previous.end(), int64_t(0));
            if (c.moved) std::reverse(previous.begin(), previous.end());
            for (size_t k = 0; k < c.removed / 2; ++k)
                previous.erase(previous.begin() + std::ptrdiff_t(pick(previous.size())));
            auto after = std::make_unique<std::vector<MemoryNode>>();
            for (const int64_t p : previous) after->push_back(before[size_t(p)]);
            for (size_t k = 0; k < changes; ++k) {
                const size_t at = pick(after->size());
                const std::string id = (*after)[at].id;
                (*after)[at] = fresh();
                (*after)[at].id = id;
                previous[at] = -1;
            }
            for (size_t k = 0; k < c.added / 2; ++k) {
                const size_t at = pick(after->size() + 1);
                after->insert(after->begin() + std::ptrdiff_t(at), fresh());
                previous.insert(previous.begin() + std::ptrdiff_t(at), -1);
            }
            auto next = std::make_unique<HR::Detail::PreparedCandidates>(*after, edges, *prepared, previous,
                                                                         std::vector<int64_t>());
            HR::Detail::PreparedCandidates afresh(*after, edges);
            for (const std::string& query : queries)
                EXPECT_EQ(next->denseScores(query), afresh.denseScores(query)) << query;
            prepared = std::move(next);
            generations.push_back(std::move(after));
        }
        HR::Detail::PreparedCandidates once(*generations.back(), edges, true);
        for (const std::string& query : queries)
            EXPECT_EQ(prepared->denseScores(query), once.denseScores(query)) << query;
    }
}

TEST(RankAndAssemble, NearlyEqualScoresAreOrderedByLayerThenLabel) {
    // No lexical or dense signal and no edges: graph ranks follow candidate order.
    // An accepted node at graph rank 21 scores 0.65/81*1.08, a recorded one at rank
    // 15 scores 0.65/75: equal up to rounding.
    struct Case {
        MemoryLayer layer15;
        std::string label15;
        MemoryLayer layer21;
        std::string label21;
        std::string first;
    };
    const std::vector<Case> cases = {
        {MemoryLayer::l2, "Same", MemoryLayer::l1, "Same", "n20"},
        {MemoryLayer::l1, "Same", MemoryLayer::l2, "Same", "n14"},
        {MemoryLayer::l2, "Beta", MemoryLayer::l2, "Alpha", "n20"},
        {MemoryLayer::l2, "Alpha", MemoryLayer::l2, "Beta", "n14"},
        {MemoryLayer::l2, "Same", MemoryLayer::l2, "Same", "n14"},
        // Canonically equal labels (precomposed and decomposed é) count as equal.
        {MemoryLayer::l2, "Caf\xC3\xA9", MemoryLayer::l2, "Cafe\xCC\x81", "n14"},
        {MemoryLayer::l2,
         "e\xCC\x81"
         "b",
         MemoryLayer::l2,
         "\xC3\xA9"
         "a",
         "n20"},
    };
    for (const Case& c : cases) {
        std::vector<MemoryNode> nodes;
        for (int i = 0; i < 21; ++i) nodes.push_back(makeNode("n" + std::to_string(i), MemoryLayer::l3));
        for (auto& node : nodes) node.status = MemoryStatus::proposed;
        nodes[14].status = MemoryStatus::recorded;
        nodes[14].layer = c.layer15;
        nodes[14].label = c.label15;
        nodes[20].status = MemoryStatus::accepted;
        nodes[20].layer = c.layer21;
        nodes[20].label = c.label21;
        const QueryResponse r = HR::rankAndAssemble("", nodes, {}, {}, 100000, [] { return 1.0; });
        ASSERT_EQ(r.hits.size(), 16u);
        EXPECT_EQ(r.hits[14].node.id, c.first) << c.label15 << " / " << c.label21;
        EXPECT_NEAR(r.hits[14].rrfScore, r.hits[15].rrfScore, 1e-9);
        EXPECT_EQ(r.hits[13].node.id, "n13");
    }
}

TEST(StableSortBy, FollowsTheToleranceRuleWhereverItIsConsistent) {
    // The fused order's rule on (score, label): scores within 1e-9 count as equal and
    // the smaller label comes first.
    struct Item {
        double score;
        std::string label;
    };
    auto before = [](const Item& a, const Item& b) {
        if (std::fabs(a.score - b.score) > 1e-9) return a.score > b.score;
        return a.label < b.label;
    };
    auto labels = [](const std::vector<Item>& items) {
        std::string out;
        for (const Item& item : items) out += item.label;
        return out;
    };
    struct Case {
        std::vector<Item> items;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{1, "b"}, {3, "a"}, {2, "c"}}, "acb"},
        {{{1, "a"}, {1 + 4e-10, "c"}, {1 + 8e-10, "b"}}, "abc"},
        // Ties that are not transitive but still consistent: w beats x by score,
        // w and y tie and w's label is smaller, x and y tie and x's label is smaller.
        {{{0, "x"}, {0.6e-9, "y"}, {1.2e-9, "w"}}, "wxy"},
        // Equal items keep their order.
        {{{5, "q"}, {1, "p"}, {5, "q"}, {5, "p"}}, "pqqp"},
    };
    for (const Case& c : cases) {
        std::vector<Item> items = c.items;
        HR::Detail::stableSortBy(items, before);
        EXPECT_EQ(labels(items), c.expected);
    }

    // A long chain of scores half the tolerance apart, with labels against the
    // scores, orders nothing consistently: the result is still a permutation.
    std::vector<Item> chain;
    for (int i = 0; i < 5000; ++i) chain.push_back({i * 0.5e-9, std::to_string(i % 97)});
    std::vector<Item> sortedChain = chain;
    HR::Detail::stableSortBy(sortedChain, before);
    std::multiset<double> in;
    std::multiset<double> out;
    for (const Item& item : chain) in.insert(item.score);
    for (const Item& item : sortedChain) out.insert(item.score);
    EXPECT_EQ(in, out);
}

TEST(StableSortHeadBy, GivesTheHeadOfTheFullSort) {
    // Items are (score, label); labels run against positions so that ties decide.
    struct Item {
        double score;
        int label;
    };
    auto before = [](const Item& a, const Item& b) {
        if (std::fabs(a.score - b.score) > 1e-9) return a.score > b.score;
        return a.label < b.label;
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<int> anyLabel(0, 50);
    struct Case {
        const char* name;
        std::function<double(int)> score;
    };
    const std::vector<Case> cases = {
        // Like fused scores: sums of reciprocal ranks, close together in the tail.
        {"reciprocal ranks", [&](int i) { return 1.0 / (60 + (i * 7919) % 5000) + 0.65 / (60 + (i * 104729) % 5000); }},
        // The best scores in chains half the tolerance apart: not transitive at the top.
        {"chains at the top", [&](int i) { return i % 50 == 0 ? 1.0 + (i % 7) * 0.5e-9 : 0.5 + (i % 13) * 0.5e-9; }},
        // Few distinct values, each many times.
        {"repeated values", [&](int i) { return double(i % 5); }},
        // One long chain: no gap wider than the tolerance anywhere.
        {"one chain", [&](int i) { return (i % 3000) * 0.5e-9; }},
    };
    for (const Case& c : cases) {
        for (size_t count : {size_t(1), size_t(16), size_t(40)}) {
            std::vector<Item> items;
            for (int i = 0; i < 5000; ++i) items.push_back({c.score(i), anyLabel(random)});
            std::vector<Item> full = items;
            HR::Detail::stableSortBy(full, before);
            HR::Detail::stableSortHeadBy(
                items, count, [](const Item& item) { return item.score; }, 1e-9, before);
            ASSERT_GE(items.size(), count) << c.name;
            for (size_t k = 0; k < items.size(); ++k) {
                EXPECT_EQ(items[k].score, full[k].score) << c.name << " " << k;
                EXPECT_EQ(items[k].label, full[k].label) << c.name << " " << k;
            }
        }
    }
}

TEST(DescendingRanks, OrderLikeComparingTheScores) {
    // The plain rule: higher score first, a score that is not a number last, ties by position.
    auto before = [](const HR::Detail::ScoredPosition& a, const HR::Detail::ScoredPosition& b) {
        if (std::isnan(a.score) != std::isnan(b.score)) return std::isnan(b.score);
        if (!std::isnan(a.score) && a.score != b.score) return a.score > b.score;
        return a.position < b.position;
    };
    std::mt19937 random(11);
    const std::vector<double> special = {0.0, -0.0, NAN, INFINITY, -INFINITY, 1e-300, -1e-300, 5e-324, 1.0, -1.0};
    // Spread scores with special values and repeats; and scores that differ only in their
    // lowest bits, in shuffled order, beside a few far apart (long runs the high bits do
    // not tell apart).
    const auto spread = [&](uint32_t i) {
        double score = std::uniform_real_distribution<double>(-2, 2)(random);
        if (i % 5 == 0) score = special[(i / 5) % special.size()];
        if (i % 7 == 0) score = std::round(score * 4) / 4;
        return score;
    };
    const auto close = [&](uint32_t i) {
        if (i % 97 == 0) return i % 2 ? NAN : 3.0;
        return 0.5 + std::ldexp(double(std::uniform_int_distribution<int>(0, 4000)(random)), -50);
    };
    for (const std::function<double(uint32_t)>& scoreOf :
         {std::function<double(uint32_t)>(spread), std::function<double(uint32_t)>(close)})
        for (size_t n : {size_t(10), size_t(300), size_t(20000)}) {
            std::vector<HR::Detail::ScoredPosition> items;
            for (uint32_t i = 0; i < n; ++i) items.push_back({scoreOf(i), i});
            std::vector<HR::Detail::ScoredPosition> expected = items;
            std::sort(expected.begin(), expected.end(), before);
            std::vector<double> scores(n);
            for (const auto& item : items) scores[item.position] = item.score;
            std::vector<uint32_t> all(n);
            std::iota(all.begin(), all.end(), 0u);
            const std::vector<uint32_t> rank = HR::Detail::descendingRanks(scores, all);
            ASSERT_EQ(rank.size(), expected.size());
            for (size_t k = 0; k < n; ++k) ASSERT_EQ(rank[expected[k].position], k + 1) << n << " at " << k;

            // Ranks of a part of the positions, the others unranked.
            std::vector<uint32_t> part;
            std::vector<HR::Detail::ScoredPosition> partExpected;
            for (uint32_t i = 0; i < n; ++i) {
                if (i % 3 == 0) continue;
                part.push_back(i);
                partExpected.push_back({scores[i], i});
            }
            std::sort(partExpected.begin(), partExpected.end(), before);
            std::vector<uint32_t> expectedRank(n, 0);
            for (size_t r = 0; r < partExpected.size(); ++r) expectedRank[partExpected[r].position] = uint32_t(r + 1);
            EXPECT_EQ(HR::Detail::descendingRanks(scores, part), expectedRank) << n;
        }
}

TEST(RankAndAssemble, AGraphScoreThatIsNotANumberRanksLast) {
    // An infinite edge weight makes the rank of both its ends not a number.
    const std::vector<MemoryNode> nodes = {makeNode("a"), makeNode("b"), makeNode("c"), makeNode("d")};
    const QueryResponse r = HR::rankAndAssemble("", nodes, {makeEdge("a", "b", "other", INFINITY)}, {}, 1000,
                                                [] { return 1.0; });
    ASSERT_EQ(r.hits.size(), 4u);
    const std::vector<std::string> expected = {"c", "d", "a", "b"};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(r.hits[i].node.id, expected[i]) << i;
    EXPECT_TRUE(std::isnan(r.hits[2].pagerankScore));
    EXPECT_DOUBLE_EQ(r.hits[2].rrfScore, 0.65 / 63);
}

TEST(RankAndAssemble, BudgetFiveOnALargeFirstNodeTrimsItsLabel) {
    struct Case {
        std::string label;
        std::string excerpt;
        size_t hits;
        int64_t used;
    };
    const std::vector<Case> cases = {
        {"Hybrid Retrieval & Token Budget Engine", "Hybrid Retrieval & T", 1, 5},
        // A short label leaves budget, and the next node fits neither way: stop.
        {"Short", "Short", 1, 1},
    };
    for (const Case& c : cases) {
        MemoryNode first = makeNode("a", MemoryLayer::l1, repeat("c", 24), repeat("s", 24));
        first.label = c.label;
        const MemoryNode second = makeNode("b", MemoryLayer::l2, repeat("c", 400), repeat("s", 400));
        const QueryResponse r = rank({first, second}, 5);
        ASSERT_EQ(r.hits.size(), c.hits) << c.label;
        EXPECT_EQ(r.hits[0].tier, BudgetTier::trimmed);
        EXPECT_EQ(r.hits[0].excerpt, c.excerpt);
        EXPECT_EQ(r.hits[0].tokensUsed, c.used);
        EXPECT_EQ(r.tokensUsed, c.used);
        EXPECT_EQ(r.maxTokens, 5);
    }
}

TEST(RankAndAssemble, TiersFollowPositionLayerAndRemainingBudget) {
    std::vector<MemoryNode> nodes = {
        makeNode("n1", MemoryLayer::l2, repeat("a", 40), "sum"),             // FULL 10 (first three)
        makeNode("n2", MemoryLayer::l3, repeat("b", 40), "sum"),             // FULL 10
        makeNode("n3", MemoryLayer::l1, repeat("c", 40), "sum"),             // FULL 10, 70 left
        makeNode("n4", MemoryLayer::l2, repeat("d", 160), repeat("s", 8)),   // 40 > 70/2: SUMMARY 2
        makeNode("n5", MemoryLayer::l4, repeat("e", 200), "sum"),            // L4 fits: FULL 50, 18 left
        makeNode("n6", MemoryLayer::l2, repeat("f", 36), "sum"),             // 9 <= 18/2: FULL 9
        makeNode("n7", MemoryLayer::l2, repeat("g", 400), repeat("t", 100)), // TRIMMED to the 9 left
        makeNode("n8", MemoryLayer::l0, "x", "x"),                           // never reached
    };
    const QueryResponse r = rank(nodes, 100);
    ASSERT_EQ(r.hits.size(), 7u);
    const std::vector<std::pair<BudgetTier, int64_t>> expected = {
        {BudgetTier::full, 10}, {BudgetTier::full, 10}, {BudgetTier::full, 10},  {BudgetTier::summary, 2},
        {BudgetTier::full, 50}, {BudgetTier::full, 9},  {BudgetTier::trimmed, 9}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(r.hits[i].node.id, "n" + std::to_string(i + 1));
        EXPECT_EQ(r.hits[i].tier, expected[i].first) << i;
        EXPECT_EQ(r.hits[i].tokensUsed, expected[i].second) << i;
    }
    EXPECT_EQ(r.hits[0].excerpt, nodes[0].content);
    EXPECT_EQ(r.hits[3].excerpt, nodes[3].summary);
    EXPECT_EQ(r.hits[6].excerpt, repeat("t", 33) + "...");
    EXPECT_EQ(r.tokensUsed, 100);

    // From the fourth hit on, an L2 node whose content takes more than half of what
    // remains is not FULL; an L0 node in the same place is.
    nodes[3].layer = MemoryLayer::l0;
    const QueryResponse open = rank(nodes, 100);
    EXPECT_EQ(open.hits[3].tier, BudgetTier::full);
    EXPECT_EQ(open.hits[3].tokensUsed, 40);
}

TEST(RankAndAssemble, StopsAtSixteenHits) {
    std::vector<MemoryNode> nodes;
    for (int i = 0; i < 17; ++i) nodes.push_back(makeNode("n" + std::to_string(i)));
    const QueryResponse r = rank(nodes, 100000);
    EXPECT_EQ(r.hits.size(), 16u);
    EXPECT_EQ(r.tokensUsed, 16);
    // A query without tokens or trigrams still ranks everything by graph and status.
    const QueryResponse bare = HR::rankAndAssemble("!!", nodes, {}, {}, 100000, [] { return 1.0; });
    EXPECT_EQ(bare.hits.size(), 16u);
    EXPECT_EQ(bare.hits[0].node.id, "n0");
}

TEST(RankAndAssemble, SavingsAreRoundedCappedAndNeverNegative) {
    struct Case {
        std::string name;
        std::vector<MemoryNode> nodes;
        int64_t budget;
        int64_t used;
        int64_t baseline;
        double savings;
    };
    const std::vector<Case> cases = {
        {"1180 of 5000",
         {makeNode("a", MemoryLayer::l2, repeat("a", 4720)), makeNode("b", MemoryLayer::l2, repeat("b", 15280))},
         1180,
         1180,
         5000,
         76.4},
        {"1 of 100000", {makeNode("a", MemoryLayer::l2, repeat("a", 400000))}, 1, 1, 100000, 99.9},
        {"summaries longer than contents",
         {makeNode("a", MemoryLayer::l2, "a"), makeNode("b", MemoryLayer::l2, "b"), makeNode("c", MemoryLayer::l2, "c"),
          makeNode("d", MemoryLayer::l2, repeat("d", 160), repeat("s", 200))},
         57,
         53,
         43,
         0},
    };
    for (const Case& c : cases) {
        const QueryResponse r = rank(c.nodes, c.budget);
        EXPECT_EQ(r.tokensUsed, c.used) << c.name;
        EXPECT_EQ(r.baselineTokens, c.baseline) << c.name;
        EXPECT_DOUBLE_EQ(r.savingsPct, c.savings) << c.name;
    }
}

TEST(RankAndAssemble, WritesTheContextDocumentGroupedByLayer) {
    MemoryNode module = makeNode("mod", MemoryLayer::l2, "Module body\nsecond line", "module summary",
                                 MemoryStatus::accepted);
    module.label = "RepoIndexer";
    module.path = "Sources/RepoIndexer.cpp";
    module.citations = {"Sources/RepoIndexer.cpp", "docs/indexing.md"};
    MemoryNode arch = makeNode("arch", MemoryLayer::l0, "Architecture body", "arch summary", MemoryStatus::superseded);
    arch.label = "System Architecture";
    arch.revision = 3;
    MemoryNode decision = makeNode("dec", MemoryLayer::l4, "Decision body  \n\t", "decision summary",
                                   MemoryStatus::proposed);
    decision.label = "ADR-001: Storage";
    decision.path = "docs/adr/001.md";
    decision.revision = 2;

    const QueryResponse r = HR::rankAndAssemble("Query text?", {module, arch, decision}, {},
                                                descendingScores({module, decision, arch}), 100, [] { return 1.0; });
    ASSERT_EQ(r.hits.size(), 3u);
    // Walk order follows the fused scores ...
    EXPECT_EQ(r.hits[0].node.id, "mod");
    EXPECT_EQ(r.hits[1].node.id, "dec");
    EXPECT_EQ(r.hits[2].node.id, "arch");
    // ... the document lists L0 first and L4 last.
    const std::string expected =
        "# Zavri Memory Context\n"
        "Query: Query text?\n"
        "Budget: 13/100 tokens (baseline 13 tokens)\n"
        "\n"
        "## [L0 Architecture] System Architecture (superseded, rev 3, FULL)\n"
        "Architecture body\n"
        "\n"
        "## [L2 Module] RepoIndexer (accepted, rev 1, FULL) \xE2\x80\x94 `Sources/RepoIndexer.cpp`\n"
        "Module body\n"
        "second line\n"
        "Citations: Sources/RepoIndexer.cpp, docs/indexing.md\n"
        "\n"
        "## [L4 Decision] ADR-001: Storage (proposed, rev 2, FULL) \xE2\x80\x94 `docs/adr/001.md`\n"
        "Decision body";
    EXPECT_EQ(r.assembledContext, expected);
}
