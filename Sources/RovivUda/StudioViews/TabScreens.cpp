/*
 * Maps a Studio tab to a newly created view, built on the given model and handed the given parent.
 */
#include "StudioViews/TabScreens.hpp"

#include "StudioViews/ConnectView.hpp"
#include "StudioViews/GraphWorkspaceView.hpp"
#include "StudioViews/PlaygroundView.hpp"
#include "StudioViews/ReposView.hpp"
#include "StudioViews/TelemetryView.hpp"
#include "StudioViews/VaultView.hpp"

namespace zavri {

QWidget* buildTabScreen(StudioTab tab, DedozIvoZedar& model, QWidget* parent) {
    switch (tab) {
    case StudioTab::graph: return new GraphWorkspaceView(model, parent);
    case StudioTab::playground: return new PlaygroundView(model, parent);
    case StudioTab::vault: return new VaultView(model, parent);
    case StudioTab::repos: return new ReposView(model, parent);
    case StudioTab::connect: return new ConnectView(model, parent);
    case StudioTab::telemetry: return new TelemetryView(model, parent);
    }
    // Reached only by a value outside the cases above, which falls back to the graph screen.
    // Without a default case, compilers can warn when a new tab is not handled.
    return new GraphWorkspaceView(model, parent);
}

} // namespace zavri
