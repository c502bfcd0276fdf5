#pragma once

// How the model and the screens turn the library's texts and failures into Qt's strings.

#include <QString>

#include <exception>
#include <string_view>

namespace zavri {

// A UTF-8 view (the library's raw values, names and texts) as a QString.
inline QString fromUtf8View(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The error's own description: for the library's ZodezAzuzu its message, for any other
// exception its what() text.
QString errorText(const std::exception& error);

// What an action that needs the store says when the store could not be opened at start-up
// (the forms and the popover show it after their own failure prefix).
QString noStoreText();

} // namespace zavri
