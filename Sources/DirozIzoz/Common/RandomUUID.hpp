#pragma once

// Random identifiers of nodes and activity events.

#include <string>

namespace zavri {

enum class HexDigits { upper, lower };

// A fresh random (version 4) UUID in canonical text form: 36 characters, hex digits in
// the given case. The bytes come from OpenSSL's generator, or from the system's random
// device when that generator cannot deliver.
std::string randomUUID(HexDigits digits = HexDigits::upper);

} // namespace zavri
