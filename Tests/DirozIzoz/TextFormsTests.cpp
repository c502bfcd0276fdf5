#include <gtest/gtest.h>

#include "DirozIzoz/Common/TextForms.hpp"

using namespace zavri;

namespace {

struct CaseRow {
    const char* in;
    const char* lower;
    const char* upper;
    const char* asciiLower;
    const char* asciiUpper;
};

// Full case mapping and the ASCII-only one agree on ASCII text and differ on every
// other letter; full mapping may change the length.
TEST(TextForms, FullAndASCIIOnlyCaseMappingKeepTheirMeanings) {
    const CaseRow rows[] = {
        {"Mixed Case 42_x", "mixed case 42_x", "MIXED CASE 42_X", "mixed case 42_x", "MIXED CASE 42_X"},
        {"\xC3\x84pfel", "\xC3\xA4pfel", "\xC3\x84PFEL", "\xC3\x84pfel", "\xC3\x84PFEL"}, // Äpfel
        {"stra\xC3\x9F"
         "e",
         "stra\xC3\x9F"
         "e",
         "STRASSE",
         "stra\xC3\x9F"
         "e",
         "STRA\xC3\x9F"
         "E"}, // straße
        {"", "", "", "", ""},
    };
    for (const CaseRow& row : rows) {
        EXPECT_EQ(Text::lowercased(row.in), row.lower) << row.in;
        EXPECT_EQ(Text::uppercased(row.in), row.upper) << row.in;
        EXPECT_EQ(Text::asciiLowercased(row.in), row.asciiLower) << row.in;
        EXPECT_EQ(Text::asciiUppercased(row.in), row.asciiUpper) << row.in;
    }
}

TEST(TextForms, CanonicalCompositionJoinsDecomposedCharacters) {
    EXPECT_EQ(Text::canonicalComposition("caf"
                                         "e\xCC\x81"),
              "caf\xC3\xA9"); // e + combining acute
    EXPECT_EQ(Text::canonicalComposition("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(Text::canonicalComposition("plain ascii"), "plain ascii");
}

} // namespace
