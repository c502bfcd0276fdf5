// What the user does to the graph canvas: the pan-and-tap drag, picking a node, pinch,
// wheel and button zoom, the bloom's play and pause, the quick beam, and what the heads-up
// bars show and do.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include "ModelFakes.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "GraphCanvasView/GraphCanvasView.hpp"
#include "GraphCanvasView/GraphHudBars.hpp"
#include "GraphCanvasView/GraphInteraction.hpp"
#include "Platform/ElidedLabel.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/VozudodControls.hpp"

using namespace zavri;
using namespace zavri::Testing;
namespace GI = zavri::GraphInteraction;

namespace {

// ---- the drag

struct DragCase {
    std::vector<double> path; // successive x translations; the last is the release
    // The pan width starts at 100 in each case, so 104.5 means the view ended 4.5 to the right of
    // where the press found it.
    double panX;              // the pan offset after the release
    bool tap;
};

// Two thresholds overlap: the view follows from a translation of 4, while a release below 5 still
// counts as a click. Between them a drag does both. The click is judged by the release translation
// and not by the farthest one, so going out to 40 and back to 2 pans to 104 and still clicks.
TEST(GraphInteraction, DragPansFromFourPointsAndClicksBelowFive) {
    const DragCase cases[] = {
        {{3}, 100, true},               // too short to move; a click
        {{4.5}, 104.5, true},           // moves the view exactly with the pointer, and still a click
        {{5}, 105, false},              // only pans
        {{1, 3, 40}, 140, false},       // the view jumps to the pointer once past 4
        {{40, 20, 4, 3, 2}, 104, true}, // away and back: the last offset at or beyond 4 stays
    };
    for (const DragCase& c : cases) {
        GI::PanDrag drag;
        QSizeF pan(100, 50);
        // The zero translation opens the drag: it sets `active`, records the current pan as
        // `startOffset` and leaves the pan as it was.
        pan = drag.moved(pan, {0, 0}); // the press
        EXPECT_TRUE(drag.active);
        // Each x is the whole distance from the press, not a step since the last move. The
        // returned pan is fed back in, as a caller would do.
        for (double x : c.path) pan = drag.moved(pan, {x, 0});
        // The start offset must stay at its value from the press. If it followed the pan,
        // translations of 40 and then 20 would add up to 160 instead of giving 120.
        EXPECT_EQ(drag.startOffset, QSizeF(100, 50));
        EXPECT_DOUBLE_EQ(pan.width(), c.panX) << c.path.back();
        EXPECT_EQ(pan.height(), 50);
        EXPECT_EQ(drag.ended({c.path.back(), 0}), c.tap) << c.path.back();
        EXPECT_FALSE(drag.active);
    }
    // A diagonal translation counts by its length: (3, 4) is 5 points.
    GI::PanDrag drag;
    // A first call with a nonzero translation both opens the drag and pans. Each component is
    // below 5, yet the length is exactly 5, so the release is no click.
    EXPECT_EQ(drag.moved({0, 0}, {3, 4}), QSizeF(3, 4));
    EXPECT_FALSE(drag.ended({3, 4}));
}

// ---- picking

GraphLayoutSnapshot placed(const std::vector<std::pair<std::string, GraphPoint>>& points) {
    GraphLayoutSnapshot layout;
    for (const auto& [id, position] : points) {
        layout.placements[id] = GraphNodePlacement{id, position, 5, 0};
        // Ids are listed in argument order. The tie checks below pass tieB first and still expect
        // tieA, so a tie is settled by the node list and not by this order.
        layout.orderedIds.push_back(id);
    }
    return layout;
}

TEST(GraphInteraction, PicksTheNearestNodeStrictlyWithinTheRadiusEarliestOnTies) {
    // Canvas 800 x 600, no pan, zoom 1: world (x, y) is on screen at (400 + x, 300 + y).
    const QSizeF canvas(800, 600);
    // The click is at the canvas centre, where world (0, 0) falls, so at zoom 1 without pan a
    // node's distance is simply the length of its position.
    const QPointF click(400, 300);
    // The order matters for ties. "unplaced" gets no position in any layout here, so each search
    // over this list must also cope with a node that has no placement.
    const std::vector<MemoryNode> nodes{node("far", MemoryLayer::l1),  node("eight", MemoryLayer::l2),
                                        node("six", MemoryLayer::l2),  node("tieA", MemoryLayer::l3),
                                        node("tieB", MemoryLayer::l3), node("unplaced", MemoryLayer::l3)};
    const auto pick = [&](const GraphLayoutSnapshot& layout, std::vector<MemoryNode> among, QSizeF pan = QSizeF(0, 0),
                          double zoom = 1) -> std::string {
        // The result is an optional index into `among`, not into the layout. An empty string
        // stands for no pick, which works because no node here has an empty id.
        auto index = GI::nearestNode(among, layout, click, canvas, pan, zoom);
        return index ? among[*index].id : "";
    };

    EXPECT_EQ(pick(placed({{"six", {10, 0}}}), nodes), "six"); // 10 points away
    EXPECT_EQ(pick(placed({{"six", {23.9, 0}}}), nodes), "six");
    EXPECT_EQ(pick(placed({{"six", {24, 0}}}), nodes), ""); // at 24: not within
    // The nearer node wins although "eight" comes earlier in the list: order counts only when
    // distances are equal.
    EXPECT_EQ(pick(placed({{"eight", {0, 8}}, {"six", {-6, 0}}}), nodes), "six");
    EXPECT_EQ(pick(placed({{"tieB", {0, -7}}, {"tieA", {7, 0}}}), nodes), "tieA"); // earlier in the list
    // The same layout with the two nodes swapped in the list gives the other winner.
    EXPECT_EQ(pick(placed({{"tieB", {0, -7}}, {"tieA", {7, 0}}}), {nodes[4], nodes[3]}), "tieB");
    // Placed but not among the filtered nodes: never picked, however near.
    EXPECT_EQ(pick(placed({{"hidden", {1, 0}}, {"far", {20, 0}}}), nodes), "far");
    EXPECT_EQ(pick(placed({}), nodes), "");
    // The radius is in screen points: zoom and pan move the node, not the radius.
    EXPECT_EQ(pick(placed({{"six", {10, 0}}}), nodes, {0, 0}, 2.8), "");      // 28 points away
    // Pan is added after scaling: 400 + 10 x 2.8 - 20 = 408. Were the pan scaled too, the node
    // would land at 372, 28 points away, and not be picked.
    EXPECT_EQ(pick(placed({{"six", {10, 0}}}), nodes, {-20, 0}, 2.8), "six"); // 8 points away
}

// ---- zoom

TEST(GraphInteraction, ZoomStepsAndPinchStayWithinTheRange) {
    double zoom = 1;
    // Steps are additive, 0.18 each. The fourth would reach 0.28 and is held at 0.35, and a
    // further step stays there.
    const double down[] = {0.82, 0.64, 0.46, 0.35, 0.35};
    for (double expected : down) EXPECT_NEAR(zoom = GI::zoomOut(zoom), expected, 1e-9);
    zoom = 1;
    for (int i = 1; i <= 9; ++i) EXPECT_NEAR(zoom = GI::zoomIn(zoom), 1 + 0.18 * i, 1e-9);
    // Ten additions may leave a rounding error, hence the tolerance. The next step runs past the
    // limit and returns the limit itself, so it can be compared exactly.
    EXPECT_NEAR(zoom = GI::zoomIn(zoom), 2.8, 1e-9);
    EXPECT_EQ(GI::zoomIn(zoom), 2.8);
    EXPECT_EQ(GI::zoomIn(2.7), 2.8);
    EXPECT_EQ(GI::zoomOut(0.4), 0.35);

    // A pinch multiplies the zoom it began from and then clamps: 1.0 x 3 gives 2.8, and 1.18 x 2
    // gives 2.36.
    EXPECT_EQ(GI::pinchZoom(1.0, 3), 2.8);
    EXPECT_NEAR(GI::pinchZoom(2.8, 0.5), 1.4, 1e-12);
    EXPECT_NEAR(GI::pinchZoom(GI::zoomIn(1.0), 2), 2.36, 1e-12);
    EXPECT_EQ(GI::pinchZoom(1.0, 0.1), 0.35);
    // Events carry deltas: 1.5 then 2 times is 3 times since the pinch began.
    EXPECT_NEAR(GI::accumulatePinch(GI::accumulatePinch(1, 0.5), 1.0), 3, 1e-12);

    // 120 is one notch of an ordinary wheel and multiplies by 1.1. A notch back divides by the
    // same factor, so the pair returns to 1; multiplying by 0.9 would end at 0.99.
    EXPECT_NEAR(GI::wheelZoom(1, 120), 1.1, 1e-12);
    EXPECT_NEAR(GI::wheelZoom(1.1, -120), 1, 1e-12);
    EXPECT_EQ(GI::wheelZoom(2.7, 240), 2.8);
    EXPECT_EQ(GI::wheelZoom(0.36, -120), 0.35);
}

// ---- bloom and quick beam

TEST(GraphInteraction, BloomPausesResumesAndReplays) {
    // The fields are the playing flag, the start time in seconds and the progress kept while
    // paused.
    const GI::Bloom running{true, 1000, 0};
    const GI::Bloom paused = GI::toggledBloom(running, 1002.6);
    EXPECT_FALSE(paused.playing);
    // 2.6 seconds is half of the reveal, so a full one takes 5.2 seconds.
    EXPECT_NEAR(paused.pausedProgress, 0.5, 1e-12);

    // The 997.4 seconds spent paused must not count. Progress goes on from 0.5, as if the reveal
    // had begun at 1997.4.
    const GI::Bloom resumed = GI::toggledBloom(paused, 2000);
    EXPECT_TRUE(resumed.playing);
    EXPECT_NEAR(GI::bloomProgress(resumed, 2000), 0.5, 1e-12);
    EXPECT_NEAR(GI::bloomProgress(resumed, 2002.6), 1.0, 1e-12); // 2.6 seconds before the end

    // Progress of 0.995 is treated as finished, so the toggle starts again from 0 rather than
    // playing the last few hundredths of a second.
    const GI::Bloom restarted = GI::toggledBloom({false, 1000, 0.995}, 3000);
    EXPECT_TRUE(restarted.playing);
    EXPECT_EQ(restarted.pausedProgress, 0);
    EXPECT_EQ(GI::bloomProgress(restarted, 3000), 0);
    // A finished reveal (the starting state) replays from the start.
    EXPECT_EQ(GI::bloomProgress(GI::toggledBloom({false, 0, 1.0}, 50), 50), 0);
}

// Whitespace is cut from both ends, newlines and tabs included, while the space between words
// stays. Text with nothing left after trimming gives the default query.
TEST(GraphInteraction, QuickBeamQueryIsTrimmedOrTheDefault) {
    EXPECT_EQ(GI::quickBeamQuery(QStringLiteral("   ")), "architecture decisions memory retrieval");
    EXPECT_EQ(GI::quickBeamQuery(QStringLiteral("\n\t")), "architecture decisions memory retrieval");
    EXPECT_EQ(GI::quickBeamQuery(QStringLiteral("  token budget \n")), "token budget");
}

// ---- texts of the bars

TEST(GraphHudText, CountsBeamZoomAndBloomLabel) {
    EXPECT_EQ(GraphHud::countsText(15, 18), QString::fromUtf8("15N \u00B7 18E"));
    EXPECT_EQ(GraphHud::beamText("claude-code", 3), QStringLiteral("CLAUDE-CODE 3"));
    EXPECT_EQ(GraphHud::zoomText(1.18), QStringLiteral("118%"));
    EXPECT_EQ(GraphHud::zoomText(0.35), QStringLiteral("35%"));
    EXPECT_EQ(GraphHud::zoomText(2.8), QStringLiteral("280%"));
    // 0.125 is exact in binary, so 12.5 is a true half. Rounding halves to even would show 12%.
    EXPECT_EQ(GraphHud::zoomText(0.125), QStringLiteral("13%")); // halves away from zero
    // The argument says whether the bloom is playing. A reveal paused halfway therefore shows
    // REPLAY too, although a click then resumes it.
    EXPECT_EQ(GraphHud::bloomLabel(false).text, QStringLiteral("REPLAY"));
    EXPECT_EQ(GraphHud::bloomLabel(false).symbol, QStringLiteral("play.fill"));
    EXPECT_EQ(GraphHud::bloomLabel(true).text, QStringLiteral("BLOOM"));
    EXPECT_EQ(GraphHud::bloomLabel(true).symbol, QStringLiteral("pause.fill"));
}

// ---- the canvas widget

class InteractionTest : public ::testing::Test {
protected:
    // Declaration order matters: members are destroyed in reverse, so the canvas goes before the
    // model it refers to, and both go before the rig that supplies the clock and the store.
    ModelRig rig;
    std::unique_ptr<DedozIvoZedar> model;
    std::unique_ptr<GraphCanvasView> canvas;

    // The store is filled before the model is made, and the model exists before the canvas that
    // takes it by reference. Keep this order.
    void start(std::vector<MemoryNode> nodes, std::vector<MemoryEdge> edges = {}) {
        rig.store->nodes = std::move(nodes);
        rig.store->edges = std::move(edges);
        model = rig.make();
        canvas = std::make_unique<GraphCanvasView>(*model, rig.clock);
        canvas->resize(800, 600);
        // Qt holds back the resize event of a hidden widget until it is shown, so showing the
        // canvas also delivers the 800 x 600 size.
        canvas->show();
    }
    GraphHudBars& hud() { return *canvas->hudBars(); }

    // The result follows the canvas's present pan and zoom, so a point taken before a pan is stale
    // after it. The id must have a placement in the current layout.
    QPointF screenOf(const std::string& id) {
        return canvas->worldToScreen(canvas->layout().placements.at(id).position, canvas->canvasSize());
    }
    void mouse(QEvent::Type type, QPointF at) {
        // `buttons` holds what is still pressed after the event, so it is empty on release
        // although the left button caused it.
        QMouseEvent event(type, at, canvas->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        // Delivery is synchronous, so a test can check the result on its next line. The event goes
        // straight to the canvas, without looking for a child widget under the point.
        QCoreApplication::sendEvent(canvas.get(), &event);
    }
    // `path` holds absolute positions and must not be empty. The last point is sent as a move and
    // again as the release, as with a real pointer that stops before letting go.
    void drag(QPointF from, std::vector<QPointF> path) {
        mouse(QEvent::MouseButtonPress, from);
        for (size_t i = 0; i + 1 < path.size(); ++i) mouse(QEvent::MouseMove, path[i]);
        mouse(QEvent::MouseMove, path.back());
        mouse(QEvent::MouseButtonRelease, path.back());
    }
    void click(QPointF at) { drag(at, {at}); }
    // Each delta is relative to the zoom reached by the one before: 0.5 then 1.0 means 1.5 x 2.
    // The begin and end events frame them as one gesture.
    void pinch(std::vector<double> deltas) {
        const auto send = [&](Qt::NativeGestureType type, double value) {
            QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, {400, 300}, {400, 300},
                                      {400, 300}, value, {});
            QCoreApplication::sendEvent(canvas.get(), &event);
        };
        send(Qt::BeginNativeGesture, 0);
        for (double d : deltas) send(Qt::ZoomNativeGesture, d);
        send(Qt::EndNativeGesture, 0);
    }
    void ctrlWheel(int angle) {
        QWheelEvent event({400, 300}, canvas->mapToGlobal(QPointF(400, 300)), {}, {0, angle}, Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(canvas.get(), &event);
    }
    std::string selectedId() const { return model->selectedNode() ? model->selectedNode()->id : ""; }

    // The nodes of `repos` repositories with `perRepo` symbols each.
    static std::vector<MemoryNode> manyNodes(int repos, int perRepo) {
        std::vector<MemoryNode> out;
        for (int r = 0; r < repos; ++r)
            for (int i = 0; i < perRepo; ++i)
                out.push_back(node("n" + std::to_string(r) + "-" + std::to_string(i), MemoryLayer::l3,
                                   "repo-" + std::to_string(r)));
        return out;
    }
};

TEST_F(InteractionTest, ClickNearANodeSelectsItAndEmptyCanvasKeepsTheSelection) {
    start({node("a", MemoryLayer::l0, "R"), node("b", MemoryLayer::l1, "R"), node("c", MemoryLayer::l3, "R")});
    // Clearing the selection first makes sure that "b" below comes from the click.
    model->setSelectedNode(std::nullopt);

    click(screenOf("b") + QPointF(6, 8)); // 10 points from b
    EXPECT_EQ(selectedId(), "b");
    click({3, 590}); // a corner far from every node
    EXPECT_EQ(selectedId(), "b");

    // A drag of 4.5 points pans and still selects where it is released; 5 points only pans.
    const QPointF c = screenOf("c");
    // The view has moved 4.5 along with the pointer, so c lies exactly under the release point.
    drag(c, {c + QPointF(2, 0), c + QPointF(4.5, 0)});
    EXPECT_EQ(canvas->panOffset(), QSizeF(4.5, 0));
    EXPECT_EQ(selectedId(), "c");
    EXPECT_FALSE(canvas->isDraggingCanvas());
    // Taken anew because the previous drag shifted the picture. The next drag starts from that
    // pan, hence 4.5 + 5 = 9.5.
    const QPointF a = screenOf("a");
    drag(a, {a + QPointF(5, 0)});
    EXPECT_EQ(canvas->panOffset(), QSizeF(9.5, 0));
    EXPECT_EQ(selectedId(), "c");

    // A node hidden by the layer filter cannot be picked, even where it was drawn.
    const QPointF bAt = screenOf("b");
    model->toggleLayer(MemoryLayer::l1);
    click(bAt);
    EXPECT_EQ(selectedId(), "c");
}

TEST_F(InteractionTest, AClickWhileALayoutIsComputedPicksFromThePictureOnScreen) {
    start(manyNodes(2, 400));
    // A copy, so that it can be compared later with whatever layout the canvas then holds.
    const GraphLayoutSnapshot shown = canvas->layout();
    const QPointF n0 = screenOf("n0-7");
    const QPointF n1 = screenOf("n1-3");

    model->setGraphMode(GraphRenderMode::graphify); // 800 nodes: laid out on a worker
    ASSERT_TRUE(canvas->isLayoutPending());
    click(n1);
    EXPECT_EQ(selectedId(), "n1-3");

    // The filter takes repo-0 off the picture at once; its nodes stay unpickable meanwhile.
    model->setSelectedRepoFilter(std::string("repo-1"));
    ASSERT_TRUE(canvas->isLayoutPending());
    // The old picture, with repo-0 still placed in it, remains in use. The click on n0 must
    // therefore be turned down by the node filter and not by a missing position.
    ASSERT_EQ(canvas->layout(), shown);
    click(n0);
    EXPECT_EQ(selectedId(), "n1-3");
    // n1-3 is already selected, so without this the repeated click would prove nothing.
    model->setSelectedNode(std::nullopt);
    click(n1);
    EXPECT_EQ(selectedId(), "n1-3");

    // The worker's result arrives through the event loop, so events must be processed before the
    // new positions can be read.
    ASSERT_TRUE(processEventsUntil([&] { return !canvas->isLayoutPending(); }));
    click(screenOf("n1-9"));
    EXPECT_EQ(selectedId(), "n1-9");
}

TEST_F(InteractionTest, PinchWheelAndZoomButtonsShareTheRangeAndTheBase) {
    start({node("a", MemoryLayer::l0, "R")});
    pinch({0.5, 1.0}); // 1.5 x 2 = 3 times
    EXPECT_EQ(canvas->zoomScale(), 2.8);
    // The next pinch starts from the clamped zoom. With a base of 3, halving would give 1.5
    // instead of 1.4.
    EXPECT_EQ(canvas->gestureBaseZoom(), 2.8);
    pinch({-0.5});
    EXPECT_NEAR(canvas->zoomScale(), 1.4, 1e-12); // from 2.8, not 3
    EXPECT_EQ(hud().zoomResetButton()->text(), QStringLiteral("140%"));

    // Selection, bloom and pan are all set away from their defaults, to show that the reset button
    // restores zoom and pan but leaves the other two alone.
    model->setSelectedNode(rig.store->nodes[0]);
    canvas->toggleBloomPlayback();
    canvas->setPanOffset({30, -12});
    hud().zoomResetButton()->click();
    EXPECT_EQ(canvas->zoomScale(), 1.0);
    EXPECT_EQ(canvas->panOffset(), QSizeF(0, 0));
    EXPECT_EQ(selectedId(), "a");
    EXPECT_TRUE(canvas->isBloomPlaying());
    EXPECT_EQ(hud().zoomResetButton()->text(), QStringLiteral("100%"));

    hud().zoomInButton()->click();
    EXPECT_EQ(hud().zoomResetButton()->text(), QStringLiteral("118%"));
    pinch({1.0});
    // The button's 1.18 became the pinch base: 1.18 x 2. A base left at 1.0 would give 2.
    EXPECT_NEAR(canvas->zoomScale(), 2.36, 1e-12);
    // Twelve clicks are just enough: eleven bring 2.36 down to 0.38, and the twelfth is clamped to
    // 0.35.
    for (int i = 0; i < 12; ++i) hud().zoomOutButton()->click();
    EXPECT_EQ(canvas->zoomScale(), 0.35);
    EXPECT_EQ(hud().zoomResetButton()->text(), QStringLiteral("35%"));

    ctrlWheel(120);
    EXPECT_NEAR(canvas->zoomScale(), 0.385, 1e-12);
    EXPECT_EQ(canvas->gestureBaseZoom(), canvas->zoomScale());
    // From 0.385 it takes 21 notches of 1.1 to pass 2.8, so 30 surely reach the limit.
    for (int i = 0; i < 30; ++i) ctrlWheel(120);
    EXPECT_EQ(canvas->zoomScale(), 2.8);
    // Without Ctrl the wheel does not zoom.
    QWheelEvent plain({400, 300}, {400, 300}, {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // The turn is downward because the zoom is at its maximum. An upward one would be clamped to
    // 2.8 and look the same whether or not it zoomed.
    QCoreApplication::sendEvent(canvas.get(), &plain);
    EXPECT_EQ(canvas->zoomScale(), 2.8);
}

TEST_F(InteractionTest, BloomButtonReplaysPausesAndResumes) {
    start({node("a", MemoryLayer::l0, "R")});
    VozudodButton* bloom = hud().bloomButton();
    EXPECT_EQ(bloom->text(), QStringLiteral("REPLAY"));
    EXPECT_EQ(bloom->symbol(), QStringLiteral("play.fill"));

    bloom->click(); // a finished reveal replays from the start
    EXPECT_TRUE(canvas->isBloomPlaying());
    // The fake clock has not moved since the click, so the progress is exactly 0.
    EXPECT_EQ(canvas->currentBloomProgress(rig.clock.now()), 0);
    EXPECT_EQ(bloom->text(), QStringLiteral("BLOOM"));
    EXPECT_EQ(bloom->symbol(), QStringLiteral("pause.fill"));

    rig.clock.set(rig.clock.now() + 2.6);
    bloom->click();
    EXPECT_FALSE(canvas->isBloomPlaying());
    EXPECT_NEAR(canvas->pausedBloomProgress(), 0.5, 1e-12);
    EXPECT_EQ(bloom->text(), QStringLiteral("REPLAY"));

    // Time that passes while paused leaves the progress at one half.
    rig.clock.set(rig.clock.now() + 100);
    bloom->click();
    EXPECT_NEAR(canvas->currentBloomProgress(rig.clock.now()), 0.5, 1e-12);

    // The reveal's end returns the label by itself.
    rig.clock.set(rig.clock.now() + 3);
    // Half the reveal, 2.6 seconds, was left and the clock moved by 3. No click follows, so the
    // canvas has to notice the end while events are processed.
    ASSERT_TRUE(processEventsUntil([&] { return !canvas->isBloomPlaying(); }));
    EXPECT_EQ(bloom->text(), QStringLiteral("REPLAY"));
}

TEST_F(InteractionTest, StatusLineCountsTheShownGraphAndNamesTheBeam) {
    // 15 nodes (five of them L3) and 18 edges; six edges touch an L3 node.
    std::vector<MemoryNode> nodes;
    for (int i = 0; i < 15; ++i)
        nodes.push_back(node("n" + std::to_string(i), i < 10 ? MemoryLayer::l2 : MemoryLayer::l3, "R"));
    std::vector<MemoryEdge> edges;
    // A ring over the ten L2 nodes, with n0-n1 and n1-n2 given twice. The expected counts include
    // the repeated pairs.
    for (int i = 0; i < 12; ++i)
        edges.push_back(edge("n" + std::to_string(i % 10), "n" + std::to_string((i + 1) % 10)));
    for (int i = 0; i < 6; ++i) edges.push_back(edge("n" + std::to_string(i), "n" + std::to_string(10 + i % 5)));
    start(nodes, edges);

    EXPECT_EQ(hud().countsLabel()->text(), QString::fromUtf8("15N \u00B7 18E"));
    EXPECT_FALSE(hud().beamLabel()->isVisibleTo(canvas.get()));

    // Hiding L3 removes n10 to n14 and each edge with an end there: 15 - 5 = 10 nodes and 18 - 6 =
    // 12 edges.
    model->toggleLayer(MemoryLayer::l3);
    EXPECT_EQ(hud().countsLabel()->text(), QString::fromUtf8("10N \u00B7 12E"));

    // The label counts the ids the beam was given, including those without a node on the canvas.
    model->triggerBeam({"n1", "zz-1", "zz-2"}, "claude-code"); // one of three on the canvas
    EXPECT_TRUE(hud().beamLabel()->isVisibleTo(canvas.get()));
    EXPECT_EQ(hud().beamLabel()->text(), QStringLiteral("CLAUDE-CODE 3"));
    rig.scheduler.advance(DedozIvoZedar::kBeamDuration);
    EXPECT_FALSE(hud().beamLabel()->isVisibleTo(canvas.get()));
}

TEST_F(InteractionTest, ModeSwitchAndLayerChips) {
    start({node("a", MemoryLayer::l0, "R"), node("b", MemoryLayer::l2, "R")});
    hud().modeButton(GraphRenderMode::graphify)->click();
    EXPECT_EQ(model->graphMode(), GraphRenderMode::graphify);
    // With two nodes the new layout is there right after the click, with no events processed,
    // unlike the 800-node case that has to be awaited.
    EXPECT_EQ(canvas->layout().mode, GraphRenderMode::graphify);
    // A click on the mode already chosen keeps it; the button does not toggle back.
    hud().modeButton(GraphRenderMode::graphify)->click();
    EXPECT_EQ(model->graphMode(), GraphRenderMode::graphify);

    EXPECT_EQ(hud().layerChip(MemoryLayer::l4)->toolTip(), QStringLiteral("Decision"));
    EXPECT_EQ(hud().layerChip(MemoryLayer::l0)->toolTip(), QStringLiteral("Architecture"));
    for (MemoryLayer layer : {MemoryLayer::l0, MemoryLayer::l1, MemoryLayer::l3, MemoryLayer::l4})
        hud().layerChip(layer)->click();
    EXPECT_EQ(model->enabledLayers(), std::set<MemoryLayer>{MemoryLayer::l2});
    hud().layerChip(MemoryLayer::l2)->click(); // the last layer stays on
    EXPECT_EQ(model->enabledLayers(), std::set<MemoryLayer>{MemoryLayer::l2});
    EXPECT_EQ(hud().countsLabel()->text(), QString::fromUtf8("1N \u00B7 0E"));

    // Four dividers, one after every chip but the last.
    const auto dividers = hud().legend()->findChildren<VozudodDivider*>();
    EXPECT_EQ(dividers.size(), 4);
    for (VozudodDivider* divider : dividers)
        EXPECT_LT(divider->geometry().x(), hud().layerChip(MemoryLayer::l4)->geometry().x());
}

TEST_F(InteractionTest, QuickBeamRunsTheFieldOrTheDefaultQuery) {
    start({node("a", MemoryLayer::l0, "R")});
    QLineEdit* field = hud().quickBeamField();
    EXPECT_EQ(field->placeholderText(), QString::fromUtf8("Quick beam query\u2026"));
    EXPECT_EQ(field->width(), 220);

    field->setText(QStringLiteral("   "));
    hud().beamButton()->click();
    EXPECT_EQ(rig.store->lastQueryText, "architecture decisions memory retrieval");
    EXPECT_EQ(rig.store->lastQueryAgent, "studio");
    ASSERT_TRUE(model->lastQueryResponse());
    EXPECT_EQ(model->lastQueryResponse()->maxTokens, 900);
    // The field keeps what was typed. Trimming and the default apply to the query that is sent,
    // not to the text shown.
    EXPECT_EQ(field->text(), QStringLiteral("   "));

    field->setText(QStringLiteral(" token budget "));
    // Invoking the signal by name runs its connected slots as a key press would, without needing
    // keyboard focus.
    QMetaObject::invokeMethod(field, "returnPressed"); // Return in the field
    EXPECT_EQ(rig.store->lastQueryText, "token budget");
    // One query from the button and one from Return, so neither route runs the query twice.
    EXPECT_EQ(rig.store->queryCalls, 2);
}

} // namespace
