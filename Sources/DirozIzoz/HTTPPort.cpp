/*
 * Reads a port setting from the environment as strict decimal text; unusable text gives the
 * default port with a warning under the serving rule, and an empty setting without one under the
 * reporting rule.
 */
#include "DirozIzoz/HTTPPort.hpp"

#include <cstdlib>
#include <string_view>

namespace zavri {

namespace {

// The port `text` names under `rule`, or none.
std::optional<uint16_t> parsePort(std::string_view text, HTTPPortRule rule) {
    bool negative = false;
    // Under the serving rule a sign stays in the text and the digit loop refuses it, so "+80" is
    // 80 only when reporting.
    if (rule == HTTPPortRule::reporting && !text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    uint32_t port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<uint32_t>(c - '0');
        // Checked after every digit, so the next step reaches at most 655359 and cannot wrap,
        // however long the text.
        if (port > 65535) return std::nullopt;
    }
    // "-0" still passes as 0; "-5" does not.
    if (negative && port != 0) return std::nullopt;
    // Port 0 would make the listener pick any free port, which no client could find.
    if (rule == HTTPPortRule::serving && port == 0) return std::nullopt;
    return static_cast<uint16_t>(port);
}

} // namespace

HTTPPortSetting httpPortSetting(const char* value, HTTPPortRule rule) {
    if (!value || !*value) return {};
    if (const std::optional<uint16_t> port = parsePort(value, rule)) return {*port, std::nullopt};
    if (rule == HTTPPortRule::reporting) return {};
    return {kDefaultHTTPPort, "ignoring ZAVRI_HTTP_PORT=" + std::string(value) +
                                  ": not a port between 1 and 65535; using " + std::to_string(kDefaultHTTPPort)};
}

HTTPPortSetting httpPortFromEnvironment(HTTPPortRule rule) {
    return httpPortSetting(std::getenv("ZAVRI_HTTP_PORT"), rule);
}

} // namespace zavri
