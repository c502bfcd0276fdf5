#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Common/StringListJSON.hpp"

using namespace zavri;

namespace {

// What a general JSON parser makes of the text, for the texts the plain reader takes.
std::vector<std::string> general(std::string_view text) {
    const nlohmann::json value = nlohmann::json::parse(text.begin(), text.end());
    return value.get<std::vector<std::string>>();
}

// The plain reader gives exactly what a general parser gives for the shapes the store
// writes, escaped slashes and quotes and whitespace included.
TEST(StringListJSON, PlainArraysReadAsAGeneralParserReadsThem) {
    const char* const texts[] = {
        "[]",
        " [ ] ",
        "[\"src\\/a.cpp\"]",
        "[\"docs\\/a\\/b.md\",\"plain\",\"say \\\"hi\\\" \\\\ there\"]",
        "[ \"a\" ,\t\"b\"\r\n]",
        "[\"\"]",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::optional<std::vector<std::string>> plain = StringList::decodePlain(text);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(*plain, general(text));
    }
}

// Anything else, valid or not, is left to the general parser: other escapes, text
// that needs UTF-8 validation, values other than strings, trailing or missing tokens.
TEST(StringListJSON, OtherTextsAreLeftToTheGeneralParser) {
    const char* const texts[] = {
        "",
        "[",
        "[\"a\"",
        "[\"a\",]",
        "[\"a\" \"b\"]",
        "[\"a\"] x",
        "[\"a\"]]",
        "{}",
        "\"a\"",
        "[1]",
        "[null]",
        "[\"line\\nbreak\"]",
        "[\"\\u0041\"]",
        "[\"caf\xc3\xa9\"]",
        "[\"bad \xff byte\"]",
        "[\"tab\tinside\"]",
        "[\"a\\\"]",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(StringList::decodePlain(text).has_value());
    }
}

} // namespace
