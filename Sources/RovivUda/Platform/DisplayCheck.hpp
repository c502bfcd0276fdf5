#pragma once

// Whether a graphical program can start here at all. Without a display server and without
// an explicitly chosen Qt platform, Qt would abort inside its platform plugin with a long
// message; the program says so in one line instead.

#include <optional>
#include <string>

namespace zavri {

// The one-line reason why no window can be shown, or none when a display (or a Qt platform)
// is configured. Reads DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM through `getenv`.
std::optional<std::string> missingDisplay(const char* (*getenv)(const char*));
// The same for the process's own environment.
std::optional<std::string> missingDisplay();

} // namespace zavri
