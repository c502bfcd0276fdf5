#pragma once

// The paths of the loopback HTTP API that other parts name to the user (the desktop's
// connection screen shows them and builds its example command from them). The route
// table serves exactly these.

#include <string_view>

namespace zavri::HTTPRoutes {

inline constexpr std::string_view kHealth = "/api/health";
inline constexpr std::string_view kGraph = "/api/graph";
inline constexpr std::string_view kQuery = "/api/query";
inline constexpr std::string_view kRemember = "/api/remember";
inline constexpr std::string_view kStats = "/api/stats";

} // namespace zavri::HTTPRoutes
