// ZAVRI_HTTP_PORT: one parser, with the desktop application's serving rule and
// zavri-mcp's reporting rule.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "DirozIzoz/HTTPPort.hpp"

using namespace zavri;

// The serving rule takes digits only. Leading zeros do not matter, so "0080" is 80, but a sign, a
// space, zero or a value above 65535 falls back to 7370 with a reason. Unset and empty text give
// 7370 too, yet count as no choice made, so no problem is reported.
TEST(HTTPPort, EnvironmentTextToPortAndTheReasonWhenIgnored) {
    struct Case {
        const char* text;
        uint16_t port;
        bool ignored;
    } cases[] = {
        {nullptr, 7370, false},
        {"", 7370, false},
        {"7371", 7371, false},
        {"1", 1, false},
        {"65535", 65535, false},
        {"0080", 80, false},
        {"007", 7, false},
        {"65536", 7370, true},
        {"0", 7370, true},
        {"-0", 7370, true},
        {"-1", 7370, true},
        {"+80", 7370, true},
        {" 80", 7370, true},
        {"80 ", 7370, true},
        {"80x", 7370, true},
        {"abc", 7370, true},
        {"99999999999999999999", 7370, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "<unset>");
        const HTTPPortSetting setting = httpPortSetting(c.text, HTTPPortRule::serving);
        EXPECT_EQ(setting.port, c.port);
        // A mismatch must end the test here, because the next check reads the optional's value.
        ASSERT_EQ(setting.problem.has_value(), c.ignored);
        if (c.ignored) {
            // The text is not null here: the unset row expects no problem, and a std::string
            // cannot be built from null.
            EXPECT_EQ(*setting.problem, "ignoring ZAVRI_HTTP_PORT=" + std::string(c.text) +
                                            ": not a port between 1 and 65535; using 7370");
        }
    }
}

// The reporting rule takes a sign and zero, and falls back without a problem line.
TEST(HTTPPort, ReportingRuleReadsAnUnsigned16BitDecimalAndIgnoresTheRestQuietly) {
    // No row expects a problem, so the port alone tells the outcome. Zero is a value read, not a
    // fallback: "-0" gives 0, while "-1" is out of range and gives 7370.
    struct Case {
        const char* text;
        uint16_t port;
    } cases[] = {
        {nullptr, 7370},
        {"", 7370},
        {"8080", 8080},
        {"+8080", 8080},
        {"0", 0},
        {"-0", 0},
        {"+0", 0},
        {"-000", 0},
        {"007", 7},
        {"65535", 65535},
        {"+65535", 65535},
        {"65536", 7370},
        {"-1", 7370},
        {"-8080", 7370},
        {"80a", 7370},
        {" 8080", 7370},
        {"8080 ", 7370},
        {"+ 8080", 7370},
        {"+", 7370},
        {"-", 7370},
        {"++80", 7370},
        {"+-1", 7370},
        {"80+", 7370},
        {"0x50", 7370},
        {"\xef\xbc\x98\xef\xbc\x90", 7370}, // full-width digits
        {"99999999999999999999", 7370},
    };
    for (const Case& c : cases) {
        // Names the failing row, with a readable name for the one whose text is null.
        SCOPED_TRACE(c.text ? c.text : "<unset>");
        const HTTPPortSetting setting = httpPortSetting(c.text, HTTPPortRule::reporting);
        EXPECT_EQ(setting.port, c.port);
        EXPECT_FALSE(setting.problem.has_value());
    }
}
