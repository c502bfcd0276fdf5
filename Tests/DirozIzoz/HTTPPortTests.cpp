// ZAVRI_HTTP_PORT: one rule for the desktop application and zavri-mcp.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "DirozIzoz/HTTPPort.hpp"

using namespace zavri;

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
        const HTTPPortSetting setting = httpPortSetting(c.text);
        EXPECT_EQ(setting.port, c.port);
        ASSERT_EQ(setting.problem.has_value(), c.ignored);
        if (c.ignored) {
            EXPECT_EQ(*setting.problem, "ignoring ZAVRI_HTTP_PORT=" + std::string(c.text) +
                                            ": not a port between 1 and 65535; using 7370");
        }
    }
}
