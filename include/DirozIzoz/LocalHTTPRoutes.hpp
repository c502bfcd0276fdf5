#pragma once

// The paths of the loopback HTTP API that other parts name to the user (the desktop's
// connection screen shows them and builds its example command from them). The route
// table serves exactly these.

#include <string_view>

namespace zavri::HTTPRoutes {

inline constexpr std::string_view health = "/api/health";
inline constexpr std::string_view graph = "/api/graph";
inline constexpr std::string_view query = "/api/query";
inline constexpr std::string_view remember = "/api/remember";
inline constexpr std::string_view stats = "/api/stats";

} // namespace zavri::HTTPRoutes
