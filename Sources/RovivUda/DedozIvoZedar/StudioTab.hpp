#pragma once

// The Studio window's tabs and the graph's render styles: identities shared by the
// model, the window frame, the menu commands and the graph tab.

#include <array>
#include <optional>
#include <string_view>

namespace zavri {

enum class StudioTab { graph, playground, vault, repos, connect, telemetry };

inline constexpr std::array<StudioTab, 6> kAllStudioTabs{StudioTab::graph, StudioTab::playground, StudioTab::vault,
                                                         StudioTab::repos, StudioTab::connect,    StudioTab::telemetry};

std::string_view rawValue(StudioTab tab); // "graph", "playground", ...
std::string_view title(StudioTab tab);    // "Graph", "Playground", ...
std::string_view number(StudioTab tab);   // "01" ... "06"
// Exact, case-sensitive; anything else gives no value.
std::optional<StudioTab> parseStudioTab(std::string_view raw);

enum class GraphRenderMode { gource, graphify };

inline constexpr std::array<GraphRenderMode, 2> kAllGraphRenderModes{GraphRenderMode::gource,
                                                                     GraphRenderMode::graphify};

std::string_view rawValue(GraphRenderMode mode); // "gource", "graphify"
std::string_view title(GraphRenderMode mode);    // "GOURCE", "GRAPHIFY"
std::optional<GraphRenderMode> parseGraphRenderMode(std::string_view raw);

} // namespace zavri
