#pragma once

// The loopback HTTP API's port: 7370 unless ZAVRI_HTTP_PORT names another. The desktop
// application serves on it; zavri-mcp only reports it; the installed client configurations
// carry it. One rule for all of them.

#include <cstdint>
#include <optional>
#include <string>

namespace zavri {

inline constexpr uint16_t defaultHTTPPort = 7370;

struct HTTPPortSetting {
    uint16_t port = defaultHTTPPort;
    // Why the variable's value was not taken, as one line for standard error; none when it
    // was taken or not set.
    std::optional<std::string> problem;
};

// ZAVRI_HTTP_PORT's text: decimal digits naming a port from 1 to 65535 (leading zeros
// allowed). Unset or empty gives the default quietly; anything else gives the default and
// the problem "ignoring ZAVRI_HTTP_PORT=<text>: not a port between 1 and 65535; using 7370".
HTTPPortSetting httpPortSetting(const char* value);
// The same for the process's environment.
HTTPPortSetting httpPortFromEnvironment();

} // namespace zavri
