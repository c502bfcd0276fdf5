#pragma once

// The one prefix of the loopback server's diagnostic lines on standard error.

#include <string_view>

namespace zavri::HTTPDetail {

inline constexpr std::string_view kDiagnosticPrefix = "[zavri] HTTP server: ";

} // namespace zavri::HTTPDetail
