// The in-memory postings of the full-text table: occurrences may come in any row order
// and searches do not depend on it; what cannot be the table's (terms out of order, an
// unknown row, a weightless occurrence) is refused.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FullTextCopy/LexicalIndex.hpp"

using zavri::HybridRetrieval::Detail::LexicalIndex;

namespace {

struct Occurrence {
    int64_t rowid;
    uint32_t halves;
};

// Rows 10, 11, 20 and 40, and three terms with their occurrences in the given order.
LexicalIndex build(const std::vector<std::pair<std::string, std::vector<Occurrence>>>& terms) {
    LexicalIndex index;
    index.addRow(10, "a", 7);
    index.addRow(11, "b", 3);
    index.addRow(20, "c", 12);
    index.addRow(40, "d", 5);
    for (const auto& [term, occurrences] : terms) {
        EXPECT_TRUE(index.beginTerm(term));
        for (const Occurrence& o : occurrences) EXPECT_TRUE(index.addOccurrence(o.rowid, o.halves));
    }
    index.finish(4, 27);
    return index;
}

std::vector<std::pair<std::string, double>> found(const LexicalIndex& index, const std::vector<std::string>& prefixes,
                                                  size_t limit = 200) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& m : index.search(prefixes, nullptr, limit)) out.emplace_back(index.nodeId(m.row), m.score);
    return out;
}

} // namespace

TEST(LexicalIndex, OccurrencesInAnyRowOrderSearchAlike) {
    const LexicalIndex ordered = build({{"retri", {{10, 8}, {10, 2}, {11, 5}, {40, 2}}},
                                        {"retrial", {{20, 4}}},
                                        {"server", {{11, 2}, {20, 2}, {20, 2}}}});
    const LexicalIndex shuffled = build({{"retri", {{40, 2}, {10, 2}, {11, 5}, {10, 8}}},
                                         {"retrial", {{20, 4}}},
                                         {"server", {{20, 2}, {11, 2}, {20, 2}}}});
    for (const std::vector<std::string>& prefixes :
         std::vector<std::vector<std::string>>{{"retri"}, {"retri", "server"}, {"ser", "retrial", "re"}, {"zzz"}}) {
        EXPECT_EQ(found(ordered, prefixes), found(shuffled, prefixes));
    }
    // A prefix reaches every term it begins; the limit keeps the best.
    EXPECT_EQ(found(ordered, {"retri"}).size(), 4u);
    EXPECT_EQ(found(ordered, {"retrial"}).size(), 1u);
    EXPECT_EQ(found(ordered, {"retri"}, 2).size(), 2u);
    EXPECT_TRUE(found(ordered, {"zzz"}).empty());
}

TEST(LexicalIndex, RefusesWhatCannotBeTheTables) {
    LexicalIndex index;
    index.addRow(1, "a", 2);
    EXPECT_FALSE(index.addOccurrence(1, 2)); // before any term
    EXPECT_TRUE(index.beginTerm("beta"));
    EXPECT_FALSE(index.addOccurrence(2, 2)); // no such row
    EXPECT_FALSE(index.addOccurrence(1, 0)); // no weight
    EXPECT_TRUE(index.addOccurrence(1, 2));
    EXPECT_FALSE(index.beginTerm("alpha")); // out of order
    EXPECT_FALSE(index.beginTerm("beta"));  // repeated
}
