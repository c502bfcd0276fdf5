#pragma once

// The loopback HTTP API's port: 7370 unless ZAVRI_HTTP_PORT names another. The desktop
// application serves on it; zavri-mcp only reports it; the installed client configurations
// carry it. One parser reads the variable for both programs, each with its own rule.

#include <cstdint>
#include <optional>
#include <string>

namespace zavri {

inline constexpr uint16_t kDefaultHTTPPort = 7370;

// Which texts a program takes as its port.
enum class HTTPPortRule {
    // The desktop application binds the port, so only a port it can listen on is taken:
    // decimal digits (leading zeros allowed) naming 1 to 65535. Anything else is ignored
    // with a problem line, since the user expects the server on the port they chose.
    serving,
    // zavri-mcp only reports the port, read as an unsigned 16-bit decimal number: one
    // optional "+" or "-", then one or more ASCII digits and nothing else, 0 to 65535,
    // and "-" with zero alone ("-0" gives 0). Anything else is ignored quietly: the
    // program's standard error carries nothing but its ready line at start-up.
    reporting,
};

struct HTTPPortSetting {
    uint16_t port = kDefaultHTTPPort;
    // Why the variable's value was not taken, as one line for standard error; none when it
    // was taken, not set, or the rule ignores it quietly.
    std::optional<std::string> problem;
};

// ZAVRI_HTTP_PORT's text under `rule`. Unset or empty gives the default quietly; a text the
// rule does not take gives the default and, under the serving rule, the problem
// "ignoring ZAVRI_HTTP_PORT=<text>: not a port between 1 and 65535; using 7370".
HTTPPortSetting httpPortSetting(const char* value, HTTPPortRule rule);
// The same for the process's environment.
HTTPPortSetting httpPortFromEnvironment(HTTPPortRule rule);

} // namespace zavri
