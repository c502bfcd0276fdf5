// The graph canvas over a model with a fake store: fingerprint and recompute, layouts
// computed on a worker, the bloom progress and the model's beam in the frame.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "ModelFakes.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "GraphCanvasView/GraphCanvasView.hpp"

using namespace zavri;
using namespace zavri::Testing;

namespace {

// Gives each test a model over a fake store and a canvas on that model. Tests call start() first,
// since both pointers are null until then. The canvas is built on *model, so it is declared after
// the model and destroyed before it.
class CanvasTest : public ::testing::Test {
protected:
    std::unique_ptr<DedozIvoZedar> model;
    std::unique_ptr<GraphCanvasView> canvas;

    // The store is filled before make(), because tests read the model's graph straight after
    // start() without asking for a reload. The canvas is sized but not shown, which leaves the
    // moment of the first layout to the test.
    void start(std::vector<MemoryNode> nodes, std::vector<MemoryEdge> edges = {}) {
        rig.store->nodes = std::move(nodes);
        rig.store->edges = std::move(edges);
        model = rig.make();
        canvas = std::make_unique<GraphCanvasView>(*model, rig.clock);
        canvas->resize(800, 600);
    }

    // The nodes of `repos` repositories with `perRepo` symbols each.
    static std::vector<MemoryNode> manyNodes(int repos, int perRepo) {
        // Ids carry the repository and the index, so manyNodes(2, 400) yields n0-0 to n1-399,
        // split between repo-0 and repo-1. The ids stay unique across repositories, and a filter
        // on one repository keeps exactly perRepo nodes.
        std::vector<MemoryNode> out;
        for (int r = 0; r < repos; ++r)
            for (int i = 0; i < perRepo; ++i)
                out.push_back(node("n" + std::to_string(r) + "-" + std::to_string(i), MemoryLayer::l3,
                                   "repo-" + std::to_string(r)));
        return out;
    }

    ModelRig rig;
};

// Returns a set so that tests compare which nodes were placed without depending on the order of
// the placements.
std::set<std::string> placedIds(const GraphLayoutSnapshot& layout) {
    std::set<std::string> out;
    for (const auto& [id, placement] : layout.placements) out.insert(id);
    return out;
}

} // namespace

TEST_F(CanvasTest, FingerprintNamesModeEdgeCountAndNodes) {
    start({node("a", MemoryLayer::l0, "R"), node("b", MemoryLayer::l1, "R"), node("c", MemoryLayer::l2, "S")},
          {edge("a", "b"), edge("b", "c")});
    // The parts are the mode, the number of edges and the node ids joined by commas. They describe
    // the filtered graph: with repository R selected, c disappears and takes the edge from b to c
    // with it, so the count falls from 2 to 1.
    EXPECT_EQ(canvas->layoutFingerprint(), "gource|2|a,b,c");
    model->setSelectedRepoFilter(std::string("R"));
    EXPECT_EQ(canvas->layoutFingerprint(), "gource|1|a,b");
    model->setGraphMode(GraphRenderMode::graphify);
    EXPECT_EQ(canvas->layoutFingerprint(), "graphify|1|a,b");
}

TEST_F(CanvasTest, LaysOutOnAppearanceAndAgainOnlyWhenTheFingerprintChanges) {
    start({node("a", MemoryLayer::l0, "R"), node("b", MemoryLayer::l1, "R")});
    model->setGraphMode(GraphRenderMode::graphify);
    EXPECT_TRUE(canvas->layout().placements.empty()); // not shown yet
    canvas->show();
    EXPECT_EQ(canvas->layout().mode, GraphRenderMode::graphify);
    EXPECT_EQ(placedIds(canvas->layout()), (std::set<std::string>{"a", "b"}));

    int recomputes = 0;
    // Connected after show(), so the layout made on appearance is not counted and the counter
    // starts from a settled canvas.
    QObject::connect(canvas.get(), &GraphCanvasView::layoutChanged, [&] { ++recomputes; });
    // Zoom and pan are not part of the fingerprint, so neither they nor setting the current mode
    // again may cost a new layout.
    canvas->setZoomScale(2.2);
    canvas->setPanOffset({30, 40});
    model->setGraphMode(GraphRenderMode::graphify); // the same value again
    EXPECT_EQ(recomputes, 0);

    model->setGraphMode(GraphRenderMode::gource);
    EXPECT_EQ(recomputes, 1);
    EXPECT_EQ(canvas->layout().mode, GraphRenderMode::gource);

    // Hides the layer of b. The set of ids changes, so the layout is made again with a alone.
    model->toggleLayer(MemoryLayer::l1);
    EXPECT_EQ(recomputes, 2);
    EXPECT_EQ(placedIds(canvas->layout()), std::set<std::string>{"a"});
}

TEST_F(CanvasTest, LargeForceLayoutArrivesFromAWorkerAndTheNewestWins) {
    start(manyNodes(2, 400));
    canvas->show();
    // A copy, not a reference: the canvas replaces its layout later, and this one is compared with
    // it twice. Radial placement of 800 nodes is ready as soon as show() returns.
    const GraphLayoutSnapshot gource = canvas->layout();
    ASSERT_EQ(gource.placements.size(), 800u);

    // 800 nodes: far more work than the UI thread may take. The old picture stays meanwhile.
    model->setGraphMode(GraphRenderMode::graphify);
    EXPECT_TRUE(canvas->isLayoutPending());
    EXPECT_EQ(canvas->layout(), gource);

    // A newer request (one repository only) makes the first one stale.
    model->setSelectedRepoFilter(std::string("repo-1"));
    // The worker's result is taken in through the event loop, so the test has to pump events until
    // nothing is pending.
    ASSERT_TRUE(processEventsUntil([&] { return !canvas->isLayoutPending(); }));
    EXPECT_EQ(canvas->layout().mode, GraphRenderMode::graphify);
    // 400 placements rather than 800 show that the result of the first, unfiltered request was not
    // the one kept.
    EXPECT_EQ(canvas->layout().placements.size(), 400u);
    EXPECT_TRUE(canvas->layout().placements.count("n1-0"));

    // The worker's result is exactly the engine's own.
    auto nodes = model->filteredGraphNodes();
    auto edges = model->filteredGraphEdges();
    EXPECT_EQ(canvas->layout(), GraphLayoutEngine::computeGraphifyConstellation(
                                    nodes, edges, GraphLayoutEngine::computeBloomOrder(nodes)));

    // Leaving for a quick layout drops the running one for good.
    model->setSelectedRepoFilter(std::nullopt);
    // Without the filter the graph is back to 800 nodes, which in graphify mode needs the worker
    // again.
    EXPECT_TRUE(canvas->isLayoutPending());
    model->setGraphMode(GraphRenderMode::gource);
    EXPECT_FALSE(canvas->isLayoutPending());
    // Gives a late delivery from the dropped run its chance to arrive. The radial layout must
    // still be in place afterwards.
    QCoreApplication::processEvents();
    EXPECT_EQ(canvas->layout(), gource);
}

TEST_F(CanvasTest, LargeRadialLayoutAlsoArrivesFromAWorker) {
    // The limit itself still counts as synchronous; one node more goes to the worker. For graphify
    // the switch lies somewhere above 180 and at or below 400.
    EXPECT_FALSE(GraphCanvasView::needsWorker(GraphRenderMode::gource, GraphCanvasView::kSynchronousRadialNodes));
    EXPECT_TRUE(GraphCanvasView::needsWorker(GraphRenderMode::gource, GraphCanvasView::kSynchronousRadialNodes + 1));
    EXPECT_FALSE(GraphCanvasView::needsWorker(GraphRenderMode::graphify, 180));
    EXPECT_TRUE(GraphCanvasView::needsWorker(GraphRenderMode::graphify, 400));

    // 3 × 1700 gives 5100 nodes, enough to send even the radial layout to the worker. One cluster
    // per repository is expected.
    start(manyNodes(3, 1700));
    canvas->show();
    EXPECT_TRUE(canvas->isLayoutPending());
    EXPECT_TRUE(canvas->layout().placements.empty()); // nothing was shown before
    ASSERT_TRUE(processEventsUntil([&] { return !canvas->isLayoutPending(); }));
    EXPECT_EQ(canvas->layout().placements.size(), 5100u);
    EXPECT_EQ(canvas->layout().clusters.size(), 3u);
}

TEST_F(CanvasTest, ClosingTheCanvasWhileAWorkerRunsIsSafe) {
    start(manyNodes(1, 1500));
    model->setGraphMode(GraphRenderMode::graphify);
    canvas->show();
    // An assertion, because without a running worker the reset below would exercise nothing.
    ASSERT_TRUE(canvas->isLayoutPending());
    canvas.reset(); // stops and joins the worker
    QCoreApplication::processEvents();

    // Nothing of the abandoned run is left behind: a new canvas on the same model lays the
    // same graph out whole, from its own worker.
    canvas = std::make_unique<GraphCanvasView>(*model, rig.clock);
    canvas->resize(800, 600);
    canvas->show();
    EXPECT_TRUE(canvas->isLayoutPending());
    ASSERT_TRUE(processEventsUntil([&] { return !canvas->isLayoutPending(); }));
    EXPECT_EQ(canvas->layout().mode, GraphRenderMode::graphify);
    EXPECT_EQ(canvas->layout().placements.size(), 1500u);
}

TEST_F(CanvasTest, BloomProgressAndItsEnd) {
    start({node("a", MemoryLayer::l0, "R")});
    EXPECT_EQ(canvas->currentBloomProgress(rig.clock.now()), 1.0); // a new canvas shows everything
    canvas->setBloom(true, 1000, 0);
    // A bloom started at 1000 lasts 5.2 seconds, so 2.6 seconds in it is at 2.6 / 5.2 = 0.5. Times
    // before the start give 0 and times after the end give 1.
    EXPECT_NEAR(canvas->currentBloomProgress(1000 + 2.6), 0.5, 1e-12);
    EXPECT_EQ(canvas->currentBloomProgress(999), 0.0);
    EXPECT_EQ(canvas->currentBloomProgress(1010), 1.0);

    canvas->show();
    // Puts the clock exactly at the end of the bloom. The shown canvas has to notice this by
    // itself while events run, and then keeps 1.0 as its paused progress so that the graph stays
    // fully visible.
    rig.clock.set(1000 + 5.2);
    ASSERT_TRUE(processEventsUntil([&] { return !canvas->isBloomPlaying(); }));
    EXPECT_EQ(canvas->pausedBloomProgress(), 1.0);
}

TEST_F(CanvasTest, FrameDrawsTheModelsBeamAndSelection) {
    start({node("a", MemoryLayer::l0, "R"), node("b", MemoryLayer::l1, "R"), node("c", MemoryLayer::l2, "R")},
          {edge("a", "b")});
    canvas->show();
    // No node has the id zz, so the tag counts two targets although three ids were passed.
    model->triggerBeam({"b", "c", "zz"}, "codex");
    model->setSelectedNode(rig.store->nodes[0]);
    auto plan = canvas->drawGraph({800, 600}, rig.clock.now(), 1, DudurerOdurovu::dark());
    QString tag;
    int brackets = 0;
    for (const auto& p : plan.primitives) {
        if (p.role == GraphRole::beamTagText) tag = p.text;
        if (p.role == GraphRole::brackets) {
            ++brackets;
            EXPECT_EQ(p.nodeId, "a");
        }
    }
    EXPECT_EQ(tag, QString::fromUtf8("CODEX \u2192 2"));
    EXPECT_EQ(brackets, 1);

    // The beam ends through the scheduler. The frame is then drawn anew, since the earlier plan is
    // a finished list that does not follow the model.
    rig.scheduler.advance(DedozIvoZedar::kBeamDuration);
    plan = canvas->drawGraph({800, 600}, rig.clock.now(), 1, DudurerOdurovu::dark());
    for (const auto& p : plan.primitives) EXPECT_NE(p.role, GraphRole::beamSegment);
}
