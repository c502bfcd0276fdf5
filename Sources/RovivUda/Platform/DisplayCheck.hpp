#pragma once

// Whether a graphical program can start here at all. Without a display server (none named,
// or an X server named that does not answer) Qt would abort inside its platform plugin with a
// long message; the program says so in one line instead.

#include <optional>
#include <string>

namespace zavri {

// The one-line reason why no window can be shown, or none when a display (or a Qt platform
// other than X11) is configured. Reads DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM through
// `getenv`; asks `xAnswers` whether the X server named by DISPLAY answers when Qt would use X11.
std::optional<std::string> missingDisplay(const char* (*getenv)(const char*), bool (*xAnswers)(const char*));
// The same for the process's own environment.
std::optional<std::string> missingDisplay();

} // namespace zavri
