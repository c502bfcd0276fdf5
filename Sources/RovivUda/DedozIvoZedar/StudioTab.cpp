/*
 * Maps tabs and render modes to their raw names and titles, and raw names back to values. The
 * parsers hold no names of their own: they compare the input with rawValue over the kAll arrays,
 * so a new value must be added to its array as well as to the switches.
 */
#include "DedozIvoZedar/StudioTab.hpp"

namespace zavri {

std::string_view rawValue(StudioTab tab) {
    switch (tab) {
    case StudioTab::graph: return "graph";
    case StudioTab::playground: return "playground";
    case StudioTab::vault: return "vault";
    case StudioTab::repos: return "repos";
    case StudioTab::connect: return "connect";
    case StudioTab::telemetry: return "telemetry";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new tab lacks a case.
    return "graph";
}

std::string_view title(StudioTab tab) {
    switch (tab) {
    case StudioTab::graph: return "Graph";
    case StudioTab::playground: return "Playground";
    case StudioTab::vault: return "Vault";
    case StudioTab::repos: return "Repos";
    case StudioTab::connect: return "Connect";
    case StudioTab::telemetry: return "Telemetry";
    }
    return "Graph";
}

std::string_view number(StudioTab tab) {
    switch (tab) {
    case StudioTab::graph: return "01";
    case StudioTab::playground: return "02";
    case StudioTab::vault: return "03";
    case StudioTab::repos: return "04";
    case StudioTab::connect: return "05";
    case StudioTab::telemetry: return "06";
    }
    return "01";
}

std::optional<StudioTab> parseStudioTab(std::string_view raw) {
    // "vault" matches at the third tab, while "Vault" matches none and gives no value.
    for (StudioTab tab : kAllStudioTabs)
        if (rawValue(tab) == raw) return tab;
    return std::nullopt;
}

// Any mode other than graphify reads as gource, so a third mode would need its own case here and
// in title.
std::string_view rawValue(GraphRenderMode mode) { return mode == GraphRenderMode::graphify ? "graphify" : "gource"; }

std::string_view title(GraphRenderMode mode) { return mode == GraphRenderMode::graphify ? "GRAPHIFY" : "GOURCE"; }

std::optional<GraphRenderMode> parseGraphRenderMode(std::string_view raw) {
    for (GraphRenderMode mode : kAllGraphRenderModes)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

} // namespace zavri
