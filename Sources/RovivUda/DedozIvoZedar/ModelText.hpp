#pragma once

// How the model turns failures into the text after its message prefixes.

#include <QString>

#include <exception>

namespace zavri {

// The error's own description: for the library's ZodezAzuzu its message, for any other
// exception its what() text.
QString errorText(const std::exception& error);

// What an action that needs the store says when the store could not be opened at start-up
// (the forms and the popover show it after their own failure prefix).
QString noStoreText();

} // namespace zavri
