#pragma once

// Credential scanner and redactor. Every remembered or superseded memory and every
// indexed file passes through scan() before anything is stored: each credential it
// finds is replaced by "[REDACTED:<TYPE>]" and reported with a masked preview only.

#include <string_view>

#include "DirozIzoz/Models.hpp"

namespace zavri::SecretGuard {

// Applies the detection rules in their fixed order; a later rule sees the text as
// already redacted by the earlier ones. Keeps no state, never throws, and is safe to
// call from any number of threads at once. Runs in time linear in the text size.
SecretScanResult scan(std::string_view text);

} // namespace zavri::SecretGuard
