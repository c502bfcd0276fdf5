#pragma once

// What the library's tests use of the text measures and the product does not: kept out of
// DirozIzoz/TextMeasure.hpp so that no caller takes it for a part of the library.

#include <cstdint>
#include <string>
#include <string_view>

namespace zavri::Text::TestHooks {

// The last n characters (all of them when there are fewer), as prefixCharacters cuts the
// first n.
std::string suffixCharacters(std::string_view s, int64_t n);

} // namespace zavri::Text::TestHooks
