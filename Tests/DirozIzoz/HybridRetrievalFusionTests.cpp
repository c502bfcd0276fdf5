#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "HybridRetrieval/DescendingOrder.hpp"
#include "HybridRetrieval/Fusion.hpp"
#include "HybridRetrieval/Prepared.hpp"

using namespace zavri;
namespace HRD = zavri::HybridRetrieval::Detail;

namespace {

uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Candidates whose layers, statuses and labels repeat, so that fused ties are decided
// by layer and label.
std::vector<MemoryNode> candidates(size_t n, std::mt19937& random) {
    const MemoryLayer layers[] = {MemoryLayer::l1, MemoryLayer::l2, MemoryLayer::l3};
    const MemoryStatus statuses[] = {MemoryStatus::accepted, MemoryStatus::proposed, MemoryStatus::recorded,
                                     MemoryStatus::superseded};
    std::vector<MemoryNode> nodes(n);
    for (size_t i = 0; i < n; ++i) {
        nodes[i].id = "n" + std::to_string(i);
        nodes[i].label = "label " + std::to_string(random() % 7);
        nodes[i].layer = layers[random() % 3];
        nodes[i].status = statuses[random() % 4];
        nodes[i].kind = "module";
        nodes[i].summary = "s";
        nodes[i].content = "c";
    }
    return nodes;
}

} // namespace

TEST(RankingHead, HoldsTheFirstRanksOfTheFullRanking) {
    std::mt19937 random(5);
    const std::vector<double> special = {0.0, -0.0, INFINITY, -INFINITY, 1e-300, 5e-324, 1.0, 0.01};
    // Spread scores with special values and repeats; and scores that stand high only
    // at every eighth position, which a sample of those positions overrates.
    const auto spread = [&](size_t i) {
        double score = std::uniform_real_distribution<double>(-1, 1)(random);
        if (i % 5 == 0) score = special[(i / 5) % special.size()];
        if (i % 3 == 0) score = std::round(score * 8) / 8; // repeats
        return score;
    };
    const auto highAtEveryEighth = [](size_t i) { return i % 8 == 0 ? 1.0 + double(i) : 0.5; };
    for (const auto& [n, scoreOf] : std::vector<std::pair<size_t, std::function<double(size_t)>>>{
             {0, spread}, {7, spread}, {3000, spread}, {3000, highAtEveryEighth}}) {
        std::vector<double> scores(n);
        for (size_t i = 0; i < n; ++i) scores[i] = scoreOf(i);
        const auto admit = [](double s) { return s > 0; };
        std::vector<uint32_t> admitted;
        for (uint32_t i = 0; i < n; ++i)
            if (admit(scores[i])) admitted.push_back(i);
        const std::vector<uint32_t> rank = HRD::descendingRanks(scores, admitted);
        for (size_t count : {size_t(1), size_t(16), size_t(5000)}) {
            const std::optional<HRD::RankingHead> head = HRD::rankingHead(scores, admit, count);
            ASSERT_TRUE(head);
            EXPECT_EQ(head->admitted, admitted.size());
            ASSERT_EQ(head->first.size(), std::min(count, admitted.size())) << n << " " << count;
            for (size_t k = 0; k < head->first.size(); ++k) {
                EXPECT_EQ(rank[head->first[k].position], k + 1) << n << " " << count << " at " << k;
                EXPECT_EQ(bitsOf(head->first[k].score), bitsOf(scores[head->first[k].position]));
            }
        }
    }
    // An admitted score that is not a number is left to the full ranking.
    EXPECT_FALSE(HRD::rankingHead(
        std::vector<double>{1.0, NAN}, [](double) { return true; }, 4));
    EXPECT_TRUE(HRD::rankingHead(
        std::vector<double>{1.0, NAN}, [](double s) { return s > 0; }, 4));
}

TEST(FusedHead, IsTheHeadOfTheFullFusion) {
    // Signal shapes that settle the head from shallow ranking heads, that need deeper
    // ones, and that leave it to the full fusion; in each the head found must be the
    // full fusion's, score bits and order.
    struct Case {
        const char* name;
        size_t n;
        std::function<double(size_t, std::mt19937&)> lexical, vector, pagerank;
        bool settles; // the first 16 by ranking heads of 256 positions
    };
    const auto uniform = [](double low, double high) {
        return [=](size_t, std::mt19937& r) { return std::uniform_real_distribution<double>(low, high)(r); };
    };
    const auto none = [](size_t, std::mt19937&) { return 0.0; };
    const auto sparse = [](size_t i, std::mt19937& r) {
        return i % 19 == 0 ? std::uniform_real_distribution<double>(0.1, 9)(r) : 0.0;
    };
    const std::vector<Case> cases = {
        {"spread", 4000, sparse, uniform(0, 0.2), uniform(0, 1e-3), false},
        // Signals that agree, as a query's mostly do: the graph is seeded by the other two.
        {"agreeing", 4000, [](size_t i, std::mt19937&) { return i % 23 == 0 ? 1e4 / double(i + 1) : 0.0; },
         [](size_t i, std::mt19937& r) {
             return 1.0 / double(i + 2) + std::uniform_real_distribution<double>(0, 1e-3)(r);
         },
         [](size_t i, std::mt19937&) { return 1.0 / double(i + 3); }, true},
        {"few distinct values", 3000, [](size_t i, std::mt19937&) { return double(i % 4); },
         [](size_t i, std::mt19937&) { return 0.02 * double(i % 3); },
         [](size_t i, std::mt19937&) { return double(i % 5); }, false},
        // Graph ranks alone, which fall on fused scores equal up to rounding between
        // accepted and other candidates, decided by layer and label.
        {"graph alone", 4000, none, none, [](size_t i, std::mt19937&) { return 1.0 / double(i + 1); }, true},
        // The rankings disagree: the best of one are the worst of the others.
        {"disagreeing", 5000, [](size_t i, std::mt19937&) { return double(i); },
         [](size_t i, std::mt19937&) { return 1.0 - double(i) / 5000.0; },
         [](size_t i, std::mt19937&) { return double((i * 7919) % 5000); }, false},
        {"every score equal", 3000, none, none, none, true},
        {"a graph score not a number", 1000, sparse, uniform(0, 0.2),
         [](size_t i, std::mt19937&) { return i == 500 ? NAN : double(i % 11); }, false},
        {"few candidates", 40, sparse, uniform(0, 0.2), uniform(0, 1), true},
    };
    std::mt19937 random(23);
    for (const Case& c : cases) {
        const std::vector<MemoryNode> nodes = candidates(c.n, random);
        const HRD::PreparedCandidates prepared(nodes, {}, true);
        HRD::Signals signals;
        for (size_t i = 0; i < c.n; ++i) {
            signals.lexical.push_back(c.lexical(i, random));
            signals.vector.push_back(c.vector(i, random));
            signals.pagerank.push_back(c.pagerank(i, random));
        }
        for (size_t count : {size_t(1), size_t(16)}) {
            const std::vector<HRD::FusedEntry> full = HRD::fusedInFull(prepared, signals, count);
            const std::vector<HRD::FusedEntry> head = HRD::fusedHead(prepared, signals, count);
            ASSERT_GE(head.size(), std::min(count, c.n)) << c.name;
            for (size_t k = 0; k < head.size(); ++k) {
                EXPECT_EQ(head[k].position, full[k].position) << c.name << " " << count << " at " << k;
                EXPECT_EQ(bitsOf(head[k].rrf), bitsOf(full[k].rrf)) << c.name << " " << count << " at " << k;
            }
            for (size_t depth : {size_t(16), size_t(64), size_t(256)}) {
                const auto settled = HRD::fusedHeadAtDepth(prepared, signals, count, depth);
                if (depth == 256 && count == 16) {
                    EXPECT_EQ(bool(settled), c.settles) << c.name << " " << count;
                }
                if (!settled) continue;
                ASSERT_GE(settled->size(), count) << c.name;
                for (size_t k = 0; k < settled->size(); ++k) {
                    EXPECT_EQ((*settled)[k].position, full[k].position) << c.name << " " << depth << " at " << k;
                    EXPECT_EQ(bitsOf((*settled)[k].rrf), bitsOf(full[k].rrf)) << c.name << " " << depth << " at " << k;
                }
            }
        }
    }
}
