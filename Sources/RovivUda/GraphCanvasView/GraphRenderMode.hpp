#pragma once

// The two render styles of the memory graph, in their order.

#include <array>
#include <string_view>

namespace zavri {

enum class GraphRenderMode { gource, graphify };

inline constexpr std::array<GraphRenderMode, 2> allGraphRenderModes{GraphRenderMode::gource,
                                                                    GraphRenderMode::graphify};

// "gource" or "graphify".
constexpr std::string_view rawValue(GraphRenderMode mode) {
    return mode == GraphRenderMode::graphify ? "graphify" : "gource";
}

} // namespace zavri
