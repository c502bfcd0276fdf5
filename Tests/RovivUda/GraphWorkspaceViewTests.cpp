// The Graph tab's frame: the repository control and its options, Reload, the rail's
// fixed width and the supersede sheet host.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QMenu>

#include "ModelFakes.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "GraphCanvasView/GraphCanvasView.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/VozudodDropdown.hpp"
#include "StudioViews/GraphWorkspaceView.hpp"

using namespace zavri;
using namespace zavri::Testing;

namespace {

// Fills in just the id and the name, the two fields the repository control's options are checked
// against.
WatchedRepository repo(std::string id, std::string name) {
    WatchedRepository r;
    r.id = std::move(id);
    r.name = std::move(name);
    return r;
}

QStringList labels(const VozudodDropdown& dropdown) {
    QStringList out;
    for (const auto& option : dropdown.options()) out << option.label;
    return out;
}

class WorkspaceTest : public ::testing::Test {
protected:
    std::unique_ptr<DedozIvoZedar> model;
    std::unique_ptr<GraphWorkspaceView> view;

    // Kept apart from the fixture's construction so that a test can fill rig.store first and have
    // the model and view start from those contents.
    void start() {
        model = rig.make();
        view = std::make_unique<GraphWorkspaceView>(*model, rig.clock);
        view->resize(1240, 800);
        // isVisible() is false for a child of a window that was not shown, so the visibility
        // checks depend on this.
        view->show();
    }

    ModelRig rig;
};

} // namespace

TEST_F(WorkspaceTest, NoRepositoryControlWithoutRepositories) {
    rig.store->nodes = {node("a", MemoryLayer::l0, "repo-x")};
    start();
    // Neither a node that names a repository nor a filter set to it brings the control up while
    // the store lists no repositories.
    model->setSelectedRepoFilter(std::string("repo-x"));
    EXPECT_FALSE(view->repoControl()->isVisible());
    EXPECT_TRUE(view->reloadButton()->isVisible());
    EXPECT_EQ(view->reloadButton()->text(), "Reload");
}

TEST_F(WorkspaceTest, RepositoryOptionsInTheModelsOrder) {
    // Two repositories share the name Beta, so their labels cannot tell them apart and the option
    // values must carry the ids.
    rig.store->repos = {repo("repo-a", "Alpha"), repo("repo-b", "Beta"), repo("repo-c", "Beta")};
    rig.store->nodes = {node("a", MemoryLayer::l0, "repo-a"), node("b", MemoryLayer::l0, "repo-b")};
    start();
    VozudodDropdown& control = *view->repoControl();
    EXPECT_TRUE(control.isVisible());
    EXPECT_EQ(control.shownPrefix(), "REPO");
    EXPECT_EQ(labels(control), (QStringList{"All Repositories", "Alpha", "Beta", "Beta"}));
    EXPECT_EQ(control.options()[2].value, QVariant(QStringLiteral("repo-b")));
    EXPECT_EQ(control.options()[3].value, QVariant(QStringLiteral("repo-c")));
    EXPECT_EQ(control.selectedLabel(), "All Repositories");

    control.choose(QStringLiteral("repo-b"));
    EXPECT_EQ(model->selectedRepoFilter(), std::optional<std::string>("repo-b"));
    EXPECT_EQ(control.selectedLabel(), "Beta");
    // The fingerprint ends in the ids of the nodes laid out: with repo-b chosen node a drops out
    // and "b" is left.
    EXPECT_EQ(view->canvas()->layoutFingerprint(), "gource|0|b");

    // An invalid QVariant is the value of "All Repositories" and clears the filter.
    control.choose(QVariant());
    EXPECT_EQ(model->selectedRepoFilter(), std::nullopt);
    EXPECT_EQ(view->canvas()->layoutFingerprint(), "gource|0|a,b");

    // An id that no option has leaves the label empty instead of falling back to "All
    // Repositories".
    model->setSelectedRepoFilter(std::string("repo-gone"));
    EXPECT_EQ(control.selectedLabel(), "");
}

TEST_F(WorkspaceTest, ReloadAsksTheModel) {
    start();
    // Counted after start(), so loads made while the model and view were set up do not matter.
    const int before = rig.store->allNodesCalls;
    rig.store->nodes = {node("fresh", MemoryLayer::l0, "repo-a")};
    view->reloadButton()->click();
    EXPECT_EQ(rig.store->allNodesCalls, before + 1);
    EXPECT_EQ(view->canvas()->layoutFingerprint(), "gource|0|fresh");
    EXPECT_TRUE(view->canvas()->layout().placements.count("fresh"));
}

TEST_F(WorkspaceTest, RailKeepsItsWidth) {
    start();
    for (int width : {1020, 1240, 1600}) {
        view->resize(width, 800);
        QCoreApplication::processEvents();
        EXPECT_EQ(view->rail()->width(), GraphWorkspaceView::kRailWidth);
        // The canvas takes what the rail leaves, with less than 10 pixels lost between them.
        EXPECT_GT(view->canvas()->width(), width - GraphWorkspaceView::kRailWidth - 10);
    }
}
