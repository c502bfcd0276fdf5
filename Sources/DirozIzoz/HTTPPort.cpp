#include "DirozIzoz/HTTPPort.hpp"

#include <cstdlib>
#include <string_view>

namespace zavri {

HTTPPortSetting httpPortSetting(const char* value) {
    if (!value || !*value) return {};
    const std::string_view text = value;
    uint32_t port = 0;
    bool valid = true;
    for (char c : text) {
        if (c < '0' || c > '9') {
            valid = false;
            break;
        }
        port = port * 10 + static_cast<uint32_t>(c - '0');
        if (port > 65535) {
            valid = false;
            break;
        }
    }
    if (valid && port >= 1) return {static_cast<uint16_t>(port), std::nullopt};
    return {defaultHTTPPort, "ignoring ZAVRI_HTTP_PORT=" + std::string(text) +
                                 ": not a port between 1 and 65535; using " + std::to_string(defaultHTTPPort)};
}

HTTPPortSetting httpPortFromEnvironment() { return httpPortSetting(std::getenv("ZAVRI_HTTP_PORT")); }

} // namespace zavri
