#pragma once

// Whether a text is plain ASCII: the fast paths of the text helpers (measuring, case and
// canonical forms) start here.

#include <string_view>

namespace zavri::Text {

bool isASCII(std::string_view s);

} // namespace zavri::Text
