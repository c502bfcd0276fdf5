#pragma once

// Diagnostic lines on standard error, the one channel the programs keep for them.

#include <string_view>

namespace zavri {

// Writes prefix, message and a line feed to standard error in one write where the
// system allows. A write that fails is dropped: a diagnostic has nowhere else to go.
void writeDiagnosticLine(std::string_view prefix, std::string_view message);

} // namespace zavri
