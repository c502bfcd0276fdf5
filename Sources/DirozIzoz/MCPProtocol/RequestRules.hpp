#pragma once

// What the MCP tools and the HTTP routes share when they read an agent's request: the
// defaults, the reading of a remembered memory's layer, kind and status, and the name
// and version the service gives of itself. Written once, so both doors into the
// memory take the same input the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "DirozIzoz/Models.hpp"

namespace zavri::RequestRules {

// The service as it names itself to clients (MCP "initialize" and GET /api/health).
inline constexpr std::string_view kServiceName = "zavri-mac";
inline constexpr std::string_view kServiceVersion = "1.0.0";

// The token budget of a query that names none.
inline constexpr int64_t kDefaultTokenBudget = 1200;
// The repository of a remembered memory that names none.
inline constexpr std::string_view kDefaultRepositoryId = "workspace";

// The layer text upper-cased and read as a raw value ("L0" to "L4"); L4 when it is
// absent or names no layer.
MemoryLayer rememberedLayer(const std::optional<std::string>& text);
// The kind as given; when absent, the layer's title in lower case ("decision").
std::string rememberedKind(const std::optional<std::string>& kind, MemoryLayer layer);
// The status text lower-cased and read as a raw value; recorded when it is absent or
// names no status.
MemoryStatus rememberedStatus(const std::optional<std::string>& text);

} // namespace zavri::RequestRules
