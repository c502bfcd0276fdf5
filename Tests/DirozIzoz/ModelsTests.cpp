/*
 * Checks how text is measured, cut, trimmed and validated, and how records, dates and errors turn
 * into text and back. Expected counts are stated by hand and, for ASCII, also taken from ICU's
 * character breaks, which gives the fast path an independent judge. The record tests encode a
 * value, look at the parsed JSON, sometimes damage it, and pass it to the decoder, which must
 * restore the value or throw. The last two tests hold the compact encoder to nlohmann's own dump,
 * byte for byte. Several expected numbers follow from the values set in sampleNode.
 */
#include <gtest/gtest.h>

#include "DirozIzoz/JSONCoding.hpp"
#include "DirozIzoz/Models.hpp"
#include "DirozIzoz/TextMeasure.hpp"
#include "TextMeasureTestHooks.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

using namespace zavri;
using nlohmann::json;

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// parentId stays unset, which the JSON test relies on when it counts keys. The fraction in
// createdAt is lost in encoding, so a test that needs an equal node after a round trip must first
// set whole seconds.
MemoryNode sampleNode() {
    MemoryNode n;
    n.id = "mem-abc";
    n.label = "Label";
    n.layer = MemoryLayer::l4;
    n.kind = "decision";
    n.repoId = "repo-1";
    n.path = "src/a/b.swift";
    n.summary = "short";
    // Eight characters give 8 / 4 = 2 tokens, the tokensFull expected below; the five characters
    // of the summary give 1.
    n.content = "12345678";
    n.status = MemoryStatus::proposed;
    n.revision = 3;
    n.citations = {"x", "y"};
    n.createdAt = 1769850900.75; // 2026-01-31T09:15:00.750Z
    n.updatedAt = 1769850960;
    return n;
}

} // namespace

// Each row gives the character count and the token estimate, which is a quarter of the characters
// rounded down, but at least 1: 7 characters give 1 token and 8 give 2. Bytes play no part, so
// eight copies of the long family sequence still make 2 tokens.
TEST(TextMeasure, CountsUserPerceivedCharacters) {
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // ZWJ sequence
    struct Case {
        std::string text;
        int64_t characters;
        int64_t tokens;
    } cases[] = {
        {"", 0, 1},
        {"abc", 3, 1},
        {"abcd", 4, 1},
        {"abcdefg", 7, 1},
        {"abcdefgh", 8, 2},
        {std::string(4000, 'x'), 4000, 1000},
        {"e\xCC\x81", 1, 1}, // e + combining acute
        {repeat("e\xCC\x81", 8), 8, 2},
        {family, 1, 1},
        {repeat(family, 8), 8, 2},
        {"a\r\nb", 3, 1}, // CR LF is one character
        {repeat("\r\n", 8), 8, 2},
        {"\r\r\n\n", 3, 1},
        {"caf\xC3\xA9\r\n!", 6, 1}, // non-ASCII path keeps CR LF together too
        // Scalars that always stand alone (a dash, a letter with its accent composed),
        // next to scalars that join the one before or after.
        {"a \xE2\x80\x94 b\r\n\xE2\x80\x94", 7, 1},
        {"\xC3\xA9\xCC\x81", 1, 1},                  // composed e-acute + combining acute
        {"\xE1\x84\x80\xE1\x85\xA1x", 2, 1},         // Hangul leading + vowel jamo
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!", 2, 1}, // a flag: two regional indicators
        {"\xE0\xA4\x95\xE0\xA4\xBF", 1, 1},          // Devanagari ka + vowel sign i
        {"\xD8\x80\xD8\xA8", 1, 1},                  // a prepended Arabic number sign
        {"a\xFF\xFE"
         "b\xE2\x80\x94",
         5, 1}, // ill-formed bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::characterCount(c.text), c.characters) << c.text;
        EXPECT_EQ(Text::tokenEstimate(c.text), c.tokens) << c.text;
        // The boundaries include both the start and the end of the text, so there is one more than
        // there are characters; the empty text has a single boundary. The cast comes before the
        // subtraction to keep the comparison signed.
        EXPECT_EQ(static_cast<int64_t>(Text::characterBoundaries(c.text).size()) - 1, c.characters);
    }
}

// The ASCII fast path of the count and the token estimate against ICU's own character
// breaks, on the line breaks where it does more than count bytes.
TEST(TextMeasure, ASCIIFastPathCountsLikeTheBreakIterator) {
    const std::string texts[] = {"",
                                 "\r",
                                 "\n",
                                 "\r\n",
                                 "\n\r",
                                 "\r\r\n",
                                 "\r\n\r",
                                 "\r\n\n",
                                 "a\rb\nc",
                                 "abc\r\n",
                                 "\r\n\r\n\r\n\r\n",
                                 "x\r\r\r\ry",
                                 "\0\r\n\0",
                                 "\t \x7F\r",
                                 "abcdefg\r"};
    for (const std::string& text : texts) {
        // ICU calls do nothing once status holds a failure, so the one check after the three calls
        // covers them all.
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        // The UText reads the string's own bytes in place, so text must stay alive and unchanged
        // until the counting is over.
        UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        ubrk_setUText(breaks, ut, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        int64_t characters = 0;
        // The iterator starts at boundary 0, and each further boundary ends one character. On the
        // empty text the first step already returns UBRK_DONE, which leaves the count at 0.
        ubrk_first(breaks);
        while (ubrk_next(breaks) != UBRK_DONE) ++characters;
        ubrk_close(breaks);
        utext_close(ut);

        EXPECT_EQ(Text::characterCount(text), characters) << text;
        // The lower limit of one token is needed for 0 to 3 characters, where the division gives
        // 0. Four CR LF pairs are 8 bytes but 4 characters, so they make 1 token and not 2.
        const int64_t tokens = characters <= 3 ? 1 : characters / 4;
        EXPECT_EQ(Text::tokenEstimate(text), tokens) << text;
        // Called directly as well, so that the ASCII route is compared with ICU whatever route
        // tokenEstimate picks.
        EXPECT_EQ(Text::asciiTokenEstimate(text), tokens) << text;
    }
}

TEST(TextMeasure, CutsOnCharacterBoundaries) {
    // Five characters in eight bytes: a, e with its accent, z, CR LF and q. Two from the front are
    // therefore 4 bytes, and two from the back are 3.
    const std::string s = "ae\xCC\x81z\r\nq";
    EXPECT_EQ(Text::prefixCharacters(s, 2), "ae\xCC\x81");
    EXPECT_EQ(Text::TestHooks::suffixCharacters(s, 2), "\r\nq");
    // A count beyond the end gives the whole text, from either side, and is no error.
    EXPECT_EQ(Text::prefixCharacters(s, 99), s);
    EXPECT_EQ(Text::prefixCharacters(s, 0), "");
    EXPECT_EQ(Text::TestHooks::suffixCharacters("ab", 5), "ab");
}

TEST(TextMeasure, ValidatesUTF8) {
    EXPECT_TRUE(Text::isValidUTF8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    // The first 16 bytes are ASCII and the two-byte letter starts exactly at offset 16, so a check
    // that skips ahead over ASCII must still take up the sequence at its first byte.
    EXPECT_TRUE(Text::isValidUTF8("sixteen ascii ch\xC3\xA9rs and more after"));
    EXPECT_FALSE(Text::isValidUTF8("sixteen ascii chars then \xFF"));
    EXPECT_FALSE(Text::isASCII("sixteen ascii chars then \xC3\xA9"));
    EXPECT_TRUE(Text::isASCII("sixteen ascii chars and more"));
    // Past the first block of 32 bytes, in the 8-byte steps and in the last bytes.
    EXPECT_FALSE(Text::isASCII(std::string(50, 'a') + "\xC3\xA9" + std::string(20, 'b')));
    // The lead byte sits at offset 39, the last of the 8-byte step that covers 32 to 39, and its
    // continuation byte falls just after that step.
    EXPECT_FALSE(Text::isASCII(std::string(32, 'a') + "bbbbbbb\xC3\xA9"));
    // Here both bytes lie at offsets 40 and 41, behind the last full step, where fewer than 8
    // bytes remain.
    EXPECT_FALSE(Text::isASCII(std::string(40, 'a') + "\xC3\xA9"));
    // 75 is a multiple of neither 32 nor 8, so 3 bytes are left for the end of the check, which
    // must accept them.
    EXPECT_TRUE(Text::isASCII(std::string(75, 'a')));
    // In order: a lead byte with nothing after it, an overlong form, a surrogate, a value above
    // U+10FFFF, a byte that UTF-8 does not use, and a continuation byte without a lead.
    for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"})
        EXPECT_FALSE(Text::isValidUTF8(bad)) << bad;
}

// Spaces and tabs: every space character, or ASCII ones only; line breaks stay in both.
TEST(TextMeasure, TrimsSpacesAndTabsInTwoSenses) {
    const std::string text = " \t\xC2\xA0\xE3\x80\x80x y\t\xC2\xA0 ";
    EXPECT_EQ(Text::trimSpacesAndTabs(text), "x y");
    // The no-break space stops the ASCII trimming at both ends. At the back only the final space
    // goes; the tab before the no-break space stays.
    EXPECT_EQ(Text::trimASCIISpacesAndTabs(text), "\xC2\xA0\xE3\x80\x80x y\t\xC2\xA0");
    EXPECT_EQ(Text::trimSpacesAndTabs("\nx\n"), "\nx\n");
    EXPECT_EQ(Text::trimASCIISpacesAndTabs("\nx\n"), "\nx\n");
    EXPECT_EQ(Text::trimSpacesAndTabs(" \xFF "), "\xFF"); // invalid bytes stop the trimming
    EXPECT_EQ(Text::trimASCIISpacesAndTabs(" \t "), "");
}

TEST(Models, EnumerationsParseExactRawValues) {
    EXPECT_EQ(parseMemoryLayer("L1"), MemoryLayer::l1);
    EXPECT_EQ(parseMemoryStatus("superseded"), MemoryStatus::superseded);
    EXPECT_EQ(parseBudgetTier("TRIMMED"), BudgetTier::trimmed);
    // A failed parse gives an empty result and not some default layer, so wrong case, a leading
    // space, an unknown number and empty text can all be told from a real value.
    for (const char* bad : {"l1", " L1", "L5", ""}) EXPECT_FALSE(parseMemoryLayer(bad)) << bad;
    EXPECT_FALSE(parseMemoryStatus("Accepted"));
    EXPECT_FALSE(parseBudgetTier("full"));
    EXPECT_EQ(title(MemoryLayer::l3), "Symbol");
    EXPECT_EQ(sortOrder(MemoryLayer::l4), 4);
    EXPECT_EQ(rawValue(kAllMemoryLayers[0]), "L0");
}

// The detail is appended exactly as given: " t. " keeps its spaces, which puts two after the
// colon, and an empty detail leaves the message ending in a space.
TEST(Models, ErrorMessages) {
    struct Case {
        ZodezAzuzu error;
        std::string message;
    } cases[] = {
        {ZodezAzuzu::databaseOpenFailed("x"), "Failed to open Zavri database: x"},
        {ZodezAzuzu::sqliteError(19, "UNIQUE constraint failed"), "SQLite error (19): UNIQUE constraint failed"},
        {ZodezAzuzu::sqliteError(-1, "m"), "SQLite error (-1): m"},
        {ZodezAzuzu::nodeNotFound("mem-1"), "Memory node not found: mem-1"},
        {ZodezAzuzu::nodeNotFound(""), "Memory node not found: "},
        {ZodezAzuzu::invalidDirectory("/x"), "Invalid directory: /x"},
        {ZodezAzuzu::invalidRequest("bad"), "Invalid request: bad"},
        {ZodezAzuzu::serverStartFailed("t"), "Failed to start local HTTP server: t"},
        {ZodezAzuzu::configInstallFailed(" t. "), "Failed to install MCP config:  t. "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.message);
        // what() must carry the same text as errorDescription(); the comparison is of the
        // characters, not of the pointers.
        EXPECT_STREQ(c.error.what(), c.message.c_str());
    }
    EXPECT_EQ(ZodezAzuzu::sqliteError(5, "busy").code(), 5);
}

TEST(Models, DatesAreWholeSecondUTC) {
    // The fraction is cut off, not rounded: 900.75 would round up to second 01 but is written as
    // 00.
    EXPECT_EQ(RidovUVOZ::formatDate(1769850900.75), "2026-01-31T09:15:00Z");
    EXPECT_EQ(RidovUVOZ::parseDate("2026-01-31T09:15:00Z"), 1769850900.0);
    // Zero is a real date, the start of the epoch, and must stay distinct from the empty result of
    // a failed parse.
    EXPECT_EQ(RidovUVOZ::parseDate("1970-01-01T00:00:00Z"), 0.0);
    // Refused are a space instead of the T, no zone, a day the calendar does not have, fractional
    // seconds and plain words.
    for (const char* bad :
         {"2026-01-31 09:15:00Z", "2026-01-31T09:15:00", "2026-02-30T00:00:00Z", "2026-01-31T09:15:00.5Z", "yesterday"})
        EXPECT_FALSE(RidovUVOZ::parseDate(bad)) << bad;
}

TEST(Models, MemoryNodeJSONForm) {
    auto enc = RidovUVOZ::makeEncoder(false);
    auto dec = RidovUVOZ::makeDecoder();
    MemoryNode n = sampleNode();
    json j = json::parse(enc.encode(n));
    // An unset parent leaves the key out altogether; it is not written as null.
    EXPECT_FALSE(j.contains("parentId"));
    EXPECT_EQ(j["layer"], "L4");
    EXPECT_EQ(j["status"], "proposed");
    EXPECT_EQ(j["createdAt"], "2026-01-31T09:15:00Z");
    EXPECT_EQ(j["tokensFull"], 2);
    EXPECT_EQ(j["tokensSummary"], 1);
    // Thirteen fields set in sampleNode plus the two token counts, which are computed and not
    // stored.
    EXPECT_EQ(j.size(), 15u);

    // Wrong token counts are ignored; citations and parentId are optional.
    j["tokensFull"] = 99;
    j.erase("citations");
    // A null is read like an absent key, although the encoder does not write one itself.
    j["parentId"] = nullptr;
    MemoryNode back = dec.decode<MemoryNode>(j.dump());
    EXPECT_FALSE(back.parentId);
    EXPECT_TRUE(back.citations.empty());
    // The count comes from the eight characters of content, so the 99 put into the JSON has no
    // effect and is not written back either.
    EXPECT_EQ(back.tokensFull(), 2);
    EXPECT_EQ(json::parse(enc.encode(back))["tokensFull"], 2);

    n.parentId = "mem-parent";
    EXPECT_EQ(json::parse(enc.encode(n))["parentId"], "mem-parent");
}

TEST(Models, DecodingRejectsMalformedRecords) {
    auto enc = RidovUVOZ::makeEncoder(false);
    auto dec = RidovUVOZ::makeDecoder();
    json good = json::parse(enc.encode(sampleNode()));
    // An unknown or wrongly cased raw value, text for a number, a number or a bare day for a date,
    // null for a required text, and a list element of the wrong type.
    std::vector<std::pair<std::string, json>> edits = {
        {"layer", "L5"},          {"layer", "l1"},
        {"status", "Superseded"}, {"revision", "3"},
        {"createdAt", 12345},     {"createdAt", "2026-01-31"},
        {"label", nullptr},       {"citations", json::array({1})},
    };
    for (const auto& [key, value] : edits) {
        // Each edit starts from a fresh copy, so a throw can come only from the one changed key.
        json j = good;
        j[key] = value;
        EXPECT_THROW(dec.decode<MemoryNode>(j.dump()), RidovUVOZ::DecodingError) << key << "=" << value;
    }
    json missing = good;
    missing.erase("id");
    EXPECT_THROW(dec.decode<MemoryNode>(missing.dump()), RidovUVOZ::DecodingError);
    // Broken JSON syntax must surface as DecodingError too, so callers have one type to catch and
    // not nlohmann's own.
    EXPECT_THROW(dec.decode<MemoryNode>("{not json"), RidovUVOZ::DecodingError);
}

TEST(Models, OtherRecordsRoundTrip) {
    auto enc = RidovUVOZ::makeEncoder(false);
    auto dec = RidovUVOZ::makeDecoder();

    MemoryNode node = sampleNode();
    node.createdAt = 1769850900; // whole seconds survive the ISO-8601 round trip
    QueryHit hit{node, 0.5, 1.25, 0.75, 0.1, BudgetTier::summary, 7, "excerpt"};
    json hj = json::parse(enc.encode(hit));
    // One key for each of the eight initialisers. The id is not among them, because hit.id() takes
    // it from the node inside.
    EXPECT_EQ(hj.size(), 8u);
    EXPECT_FALSE(hj.contains("id"));
    EXPECT_EQ(hj["tier"], "SUMMARY");
    EXPECT_EQ(dec.decode<QueryHit>(hj.dump()), hit);
    EXPECT_EQ(hit.id(), "mem-abc");

    ActivityEvent ev{"E-1", 1769850900, "agent", "query", "d", 1.5, 12, {"a", "b"}};
    EXPECT_EQ(dec.decode<ActivityEvent>(enc.encode(ev)), ev);

    WatchedRepository repo{"repo-1", "name", "/p", 3, 9, 1769850900};
    EXPECT_EQ(dec.decode<WatchedRepository>(enc.encode(repo)), repo);

    SecretScanResult scan{false, {{"AWS_ACCESS_KEY", "AKIA...XYZ"}}, "[REDACTED:AWS_ACCESS_KEY]"};
    EXPECT_EQ(dec.decode<SecretScanResult>(enc.encode(scan)), scan);

    DodovArovu stats;
    // 65535 is the highest port number; it passes, and one more is refused in decoding.
    stats.serverPort = 65535;
    stats.dbPath = "/a/b";
    json sj = json::parse(enc.encode(stats));
    EXPECT_EQ(dec.decode<DodovArovu>(sj.dump()).serverPort, 65535);
    sj["serverPort"] = 65536;
    EXPECT_THROW(dec.decode<DodovArovu>(sj.dump()), RidovUVOZ::DecodingError);
}

TEST(Models, EqualityComparesEveryField) {
    MemoryNode a = sampleNode(), b = sampleNode();
    b.updatedAt += 1;
    EXPECT_NE(a, b);
    // Positive and negative zero count as equal, so the weights are compared as numbers and not by
    // their bytes.
    MemoryEdge e1{"e", "s", "t", "k", 0.0}, e2{"e", "s", "t", "k", -0.0};
    EXPECT_EQ(e1, e2);
}

TEST(Models, EncoderWritesSlashesAndUnicodePlainly) {
    MemoryEdge e{"e/1", "a/b", "c", "k", 1.0};
    std::string out = RidovUVOZ::makeEncoder(false).encode(e);
    EXPECT_NE(out.find("\"a/b\""), std::string::npos);
    EXPECT_EQ(out.find("\\/"), std::string::npos);
    EXPECT_EQ(RidovUVOZ::makeEncoder(false).encode(json("caf\xC3\xA9")), "\"caf\xC3\xA9\"");

    std::string pretty = RidovUVOZ::makeEncoder(true).encode(json{{"b", 1}, {"a", 2}});
    // Keys come out sorted because nlohmann's default object is an ordered map; "b" was given
    // first. The indent is two spaces and no line break follows the end.
    EXPECT_EQ(pretty, "{\n  \"a\": 2,\n  \"b\": 1\n}");

    // JSON has no form for NaN. nlohmann's dump would write null there, while encoding a record
    // must throw.
    e.weight = std::nan("");
    EXPECT_THROW(RidovUVOZ::makeEncoder(false).encode(e), RidovUVOZ::EncodingError);
}

TEST(Models, CompactEncoderWritesWhatNlohmannWrites) {
    std::string controls;
    // All 32 control characters including NUL, appended one at a time so that NUL does not end the
    // string.
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    const json values[] = {
        json::object(),
        json::array(),
        json(nullptr),
        json(true),
        json(-12),
        json(18446744073709551615ull),
        json(0.1),
        json(1e300),
        json(-0.0),
        json("plain"),
        json(controls + "\x7f \"quoted\" back\\slash /path caf\xC3\xA9 \xF0\x9F\x98\x80"),
        json("bad \xff\xfe bytes \xC3"),
        json{{"z", 1}, {"a", json::array({1, "two", nullptr, json::object({{"k\n", "v\t"}})})}, {"m", 2.5}},
        json{{"text", json{{"nested", "{\"a\":\"b\\\\c\"}"}}.dump()}},
    };
    for (const auto& value : values) {
        // With the replace handler, ill-formed bytes become U+FFFD and do not throw, and the
        // encoder must do the same. The failure message uses the ASCII-only form, which keeps odd
        // bytes readable in the log.
        EXPECT_EQ(RidovUVOZ::makeEncoder(false).encode(value),
                  value.dump(-1, ' ', false, json::error_handler_t::replace))
            << value.dump(-1, ' ', true, json::error_handler_t::replace);
    }
}

TEST(Models, CompactEncoderAgreesWithNlohmannOnRandomBytes) {
    // Pieces that exercise every escape, multi-byte and malformed sequences at every offset.
    const std::vector<std::string> pieces = {
        "a",    "bcdefghij", "\"",   "\\",       "\n",           "\x01",
        "\x1f", "\x7f",      "/",    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\xC3", "\xE2\x82",  "\xFF", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
        "\x80",
    };
    uint32_t seed = 12345;
    // Unsigned arithmetic wraps at 32 bits, so the fixed seed gives the same sequence on each run
    // and a failing round can be repeated.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        const int count = static_cast<int>(next() % 24);
        for (int k = 0; k < count; ++k) s += pieces[next() % pieces.size()];
        // The same text is placed as an array element, as an object key and as a value, since keys
        // and values both need escaping.
        const json value = json::array({s, json{{s, s}}});
        // ASSERT ends the test at the first difference; EXPECT could print thousands of them.
        ASSERT_EQ(RidovUVOZ::makeEncoder(false).encode(value),
                  value.dump(-1, ' ', false, json::error_handler_t::replace))
            << json(s).dump(-1, ' ', true, json::error_handler_t::replace);
    }
}
