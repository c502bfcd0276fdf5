// The in-memory postings of the full-text table: occurrences may come in any row order
// and searches do not depend on it; what cannot be the table's (terms out of order, an
// unknown row, an occurrence in a column not searched) is refused.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FullTextCopy/LexicalIndex.hpp"

using zavri::HybridRetrieval::Detail::LexicalIndex;

namespace {

// Twice the weights of the columns: the first one is not searched.
const std::vector<uint32_t> kColumnHalves = {0, 8, 5, 2, 4, 3};

struct Occurrence {
    int64_t rowid;
    uint32_t column;
    uint32_t offset;
};

// Rows 10, 11, 20 and 40, and three terms with their occurrences in the given order.
LexicalIndex build(const std::vector<std::pair<std::string, std::vector<Occurrence>>>& terms) {
    LexicalIndex index(kColumnHalves);
    index.addRow(10, "a", 7);
    index.addRow(11, "b", 3);
    index.addRow(20, "c", 12);
    index.addRow(40, "d", 5);
    for (const auto& [term, occurrences] : terms) {
        EXPECT_TRUE(index.beginTerm(term));
        for (const Occurrence& o : occurrences) EXPECT_TRUE(index.addOccurrence(o.rowid, o.column, o.offset));
    }
    index.finish(4, 27);
    return index;
}

std::vector<std::pair<std::string, double>> found(const LexicalIndex& index,
                                                  const std::vector<LexicalIndex::Phrase>& phrases,
                                                  size_t limit = 200) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& m : index.search(phrases, nullptr, limit)) out.emplace_back(index.nodeId(m.row), m.score);
    return out;
}

} // namespace

TEST(LexicalIndex, OccurrencesInAnyRowOrderSearchAlike) {
    const LexicalIndex ordered = build({{"retri", {{10, 1, 0}, {10, 3, 4}, {11, 2, 1}, {40, 3, 0}}},
                                        {"retrial", {{20, 4, 2}}},
                                        {"server", {{11, 3, 0}, {20, 3, 1}, {20, 3, 5}}}});
    const LexicalIndex shuffled = build({{"retri", {{40, 3, 0}, {10, 3, 4}, {11, 2, 1}, {10, 1, 0}}},
                                         {"retrial", {{20, 4, 2}}},
                                         {"server", {{20, 3, 5}, {11, 3, 0}, {20, 3, 1}}}});
    for (const std::vector<LexicalIndex::Phrase>& phrases : std::vector<std::vector<LexicalIndex::Phrase>>{
             {{"retri"}}, {{"retri"}, {"server"}}, {{"ser"}, {"retrial"}, {"re"}}, {{"zzz"}}, {{"retri", "ser"}}}) {
        EXPECT_EQ(found(ordered, phrases), found(shuffled, phrases));
    }
    // A prefix reaches every term it begins; the limit keeps the best.
    EXPECT_EQ(found(ordered, {{"retri"}}).size(), 4u);
    EXPECT_EQ(found(ordered, {{"retrial"}}).size(), 1u);
    EXPECT_EQ(found(ordered, {{"retri"}}, 2).size(), 2u);
    EXPECT_TRUE(found(ordered, {{"zzz"}}).empty());
}

TEST(LexicalIndex, RefusesWhatCannotBeTheTables) {
    LexicalIndex index(kColumnHalves);
    index.addRow(1, "a", 2);
    EXPECT_FALSE(index.addOccurrence(1, 3, 0)); // before any term
    EXPECT_TRUE(index.beginTerm("beta"));
    EXPECT_FALSE(index.addOccurrence(2, 3, 0)); // no such row
    EXPECT_FALSE(index.addOccurrence(1, 0, 0)); // a column not searched
    EXPECT_FALSE(index.addOccurrence(1, 6, 0)); // no such column
    EXPECT_TRUE(index.addOccurrence(1, 3, 0));
    EXPECT_FALSE(index.beginTerm("alpha")); // out of order
    EXPECT_FALSE(index.beginTerm("beta"));  // repeated
    index.finish(1, 2);
    EXPECT_FALSE(index.addLateRow(2, "b", 1, {{"gamma", {LexicalIndex::placeOf(0, 0)}}}));
}
