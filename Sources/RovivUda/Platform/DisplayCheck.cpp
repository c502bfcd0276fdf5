#include "Platform/DisplayCheck.hpp"

#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

namespace zavri {

namespace {

constexpr const char* kAdvice = "(start zavri in a graphical session, or under xvfb-run)";

// Whether an X server answers at `display`, asked the way Qt's X11 platform will ask: through
// the X protocol library Qt itself loads. Without that library nothing is known here, and Qt
// is left to report. Loaded by name, so that the program does not link it.
bool xServerAnswers(const char* display) {
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb) return true;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool answers = true;
    if (connect && hasError && disconnect) {
        void* connection = connect(display, nullptr);
        answers = connection && hasError(connection) == 0;
        if (connection) disconnect(connection);
    }
    ::dlclose(xcb);
    return answers;
}

} // namespace

std::optional<std::string> missingDisplay(const char* (*getenv)(const char*), bool (*xAnswers)(const char*)) {
    auto value = [getenv](const char* name) -> const char* {
        const char* v = getenv(name);
        return v && *v ? v : nullptr;
    };
    const char* platform = value("QT_QPA_PLATFORM");
    const char* display = value("DISPLAY");
    const char* wayland = value("WAYLAND_DISPLAY");
    if (!platform && !display && !wayland)
        return std::string("no display: neither DISPLAY nor WAYLAND_DISPLAY is set ") + kAdvice;
    // Qt's X11 platform aborts the process when its server does not answer: ask first.
    const bool x11 = platform ? std::strncmp(platform, "xcb", 3) == 0 : !wayland;
    if (x11 && display && !xAnswers(display))
        return std::string("no display: no X server answers at DISPLAY=") + display + " " + kAdvice;
    return std::nullopt;
}

std::optional<std::string> missingDisplay() {
    return missingDisplay([](const char* name) -> const char* { return std::getenv(name); }, xServerAnswers);
}

} // namespace zavri
