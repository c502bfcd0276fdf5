#include "RovivUda/Platform/DisplayCheck.hpp"

#include <cstdlib>

namespace zavri {

std::optional<std::string> missingDisplay(const char* (*getenv)(const char*)) {
    auto set = [getenv](const char* name) {
        const char* value = getenv(name);
        return value && *value;
    };
    if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return std::nullopt;
    return std::string("no display: neither DISPLAY nor WAYLAND_DISPLAY is set "
                       "(start zavri in a graphical session, or under xvfb-run)");
}

std::optional<std::string> missingDisplay() {
    return missingDisplay([](const char* name) -> const char* { return std::getenv(name); });
}

} // namespace zavri
