#include "GraphCanvasView/GraphRepulsion.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace zavri;

namespace {

struct Positions {
    std::vector<double> x;
    std::vector<double> y;
};

struct Forces {
    std::vector<double> x;
    std::vector<double> y;
};

Forces repulsion(const Positions& p, unsigned threads) {
    Forces f{std::vector<double>(p.x.size()), std::vector<double>(p.x.size())};
    EXPECT_TRUE(GraphRepulsion::computeForces(p.x.data(), p.y.data(), f.x.data(), f.y.data(), p.x.size(), threads,
                                              std::stop_token{}));
    return f;
}

// Every bit of a double, as C's hexadecimal notation shows it.
std::string exactly(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

// The first node whose force differs in any bit; empty when none does.
std::string bitDifference(const Forces& a, const Forces& b) {
    for (size_t i = 0; i < a.x.size(); ++i) {
        if (std::bit_cast<uint64_t>(a.x[i]) != std::bit_cast<uint64_t>(b.x[i]) ||
            std::bit_cast<uint64_t>(a.y[i]) != std::bit_cast<uint64_t>(b.y[i]))
            return "node " + std::to_string(i) + ": " + exactly(a.x[i]) + ", " + exactly(a.y[i]) + " against " +
                   exactly(b.x[i]) + ", " + exactly(b.y[i]);
    }
    return "";
}

// A signed value whose magnitude is spread evenly over the binary exponents [low, high).
double anyScale(std::mt19937_64& random, int low, int high) {
    std::uniform_real_distribution<double> mantissa(1, 2);
    std::uniform_int_distribution<int> exponent(low, high - 1);
    const double value = std::ldexp(mantissa(random), exponent(random));
    return random() % 2 ? value : -value;
}

} // namespace

TEST(GraphRepulsion, SharedWorkEqualsThePlainPairLoopToTheLastBit) {
    // 203 nodes: three full blocks of 64 and a last one of eleven, which ends mid-vector, so
    // its last columns are taken one at a time. Each position set puts unusual lanes next to
    // ordinary ones in the same vectors: equal coordinates, coincident and close nodes (the
    // fixed direction), differences from the tiny to the huge, and exact quotients.
    struct Case {
        const char* name;
        std::function<double(std::mt19937_64&, size_t)> coordinate;
    };
    const std::vector<Case> cases = {
        // Integer points: equal coordinates, coincident nodes, and squared distances such as
        // 1300, 2600 or 5200 that make 5200 / q a power of two.
        {"integer points", [](std::mt19937_64& r, size_t) { return double(r() % 120); }},
        // Differences from 2^-460 up to squares of 2^460.
        {"every scale", [](std::mt19937_64& r, size_t) { return anyScale(r, -460, 230); }},
        // Half the nodes within a few units in the last place of 1000, the others around it.
        {"crowded point",
         [](std::mt19937_64& r, size_t i) {
             return i % 2 ? 1000 + double(r() % 16) * 0x1p-43 : 1000 + anyScale(r, -8, 9);
         }},
        // What the layout itself has: positions of a few hundred units.
        {"layout scale", [](std::mt19937_64& r, size_t) { return anyScale(r, 0, 9); }},
    };
    for (const Case& c : cases) {
        std::mt19937_64 random(20261217);
        Positions p;
        for (size_t i = 0; i < 203; ++i) {
            p.x.push_back(c.coordinate(random, i));
            p.y.push_back(c.coordinate(random, i));
        }
        const Forces reference = repulsion(p, 1);
        for (unsigned threads : {2u, 5u}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads");
            EXPECT_EQ(bitDifference(repulsion(p, threads), reference), "");
        }
    }
}
