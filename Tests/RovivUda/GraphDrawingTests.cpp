// The graph canvas's frame, read from its plan of primitives.

#include "GraphCanvasView/GraphDrawing.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include <algorithm>

#include "GraphFixtures.hpp"

using namespace zavri;
using zavri::Testing::edge;
using namespace zavri::GraphDrawing;

namespace {

// An empty label falls back to the id, so tests that don't care about text can leave it out. The
// repository is the same for all nodes made here.
MemoryNode node(std::string id, MemoryLayer layer, std::string label = "") {
    MemoryNode n;
    n.id = id;
    n.label = label.empty() ? id : label;
    n.layer = layer;
    n.repoId = "repo-a";
    return n;
}

// A frame of 800 × 600 with hand-placed nodes; text measures 6 points per character.
struct Frame {
    // The frame owns the nodes, edges and layout that the input merely points to, so it has to
    // outlive any drawing from that input.
    std::vector<MemoryNode> nodes;
    std::vector<MemoryEdge> edges;
    GraphLayoutSnapshot layout;
    GraphFrameInput input;

    Frame() {
        input.theme = &DudurerOdurovu::dark();
        // A fixed measure makes text geometry independent of installed fonts: "Module" at size 9.2
        // is 6 × 6 = 36 wide and 9.2 + 2 = 11.2 high.
        input.measure = [](const QString& text, double fontSize, QSizeF) {
            return QSizeF(6.0 * double(text.size()), fontSize + 2);
        };
    }

    // Enters the node in each structure the drawing reads: its placement, the order, the bloom
    // threshold and the node list. The default threshold 0 is the start of the bloom. The node is
    // moved into the list last, because the lines before still read its id and layer.
    void place(MemoryNode n, GraphPoint at, double threshold = 0) {
        const double radius = GraphLayoutEngine::layerVisual(n.layer).nodeRadius;
        layout.placements[n.id] = {n.id, at, radius, 0};
        layout.orderedIds.push_back(n.id);
        layout.bloomOrder[n.id] = threshold;
        nodes.push_back(std::move(n));
    }

    // The pointers are set again on each call, so a Frame can be copied or returned from a
    // function without its input pointing into another object. The layout takes its mode from the
    // input so that the two agree.
    GraphFramePlan draw() {
        input.nodes = &nodes;
        input.edges = &edges;
        input.layout = &layout;
        layout.mode = input.mode;
        return drawGraph(input);
    }
};

// An empty id matches any node. The pointers lead into the plan, so a plan that is used beyond one
// expression has to be kept in a variable.
std::vector<const GraphPrimitive*> find(const GraphFramePlan& plan, GraphRole role, const std::string& id = "") {
    std::vector<const GraphPrimitive*> found;
    for (const auto& p : plan.primitives)
        if (p.role == role && (id.empty() || p.nodeId == id)) found.push_back(&p);
    return found;
}

// Shapes often come as a fill and a stroke with the same role, and paint picks between them. Text
// matches whatever its paint is. The result is the first match in drawing order, or null when
// there is none.
const GraphPrimitive* one(const GraphFramePlan& plan, GraphRole role, const std::string& id = "",
                          GraphPaint paint = GraphPaint::fill) {
    for (const auto* p : find(plan, role, id))
        if (p->paint == paint || p->shape == GraphShape::text) return p;
    return nullptr;
}

void expectPoint(QPointF actual, QPointF expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
}

} // namespace

TEST(GraphDrawing, EmptyGraphShowsGridCrosshairAndOrbitsOnly) {
    Frame gourceFrame;
    auto plan = gourceFrame.draw();
    std::vector<GraphRole> roles;
    for (const auto& p : plan.primitives) roles.push_back(p.role);
    std::vector<GraphRole> expected{GraphRole::grid, GraphRole::crosshair};
    // Each ring is followed directly by its own label, so the five pairs alternate instead of
    // coming as two separate runs.
    for (int i = 0; i < 5; ++i) {
        expected.push_back(GraphRole::orbit);
        expected.push_back(GraphRole::orbitLabel);
    }
    EXPECT_EQ(roles, expected);

    Frame graphifyFrame;
    graphifyFrame.input.mode = GraphRenderMode::graphify;
    auto bare = graphifyFrame.draw();
    // Graphify mode has no orbits, and without clusters nothing else remains. The crosshair is two
    // lines given as point pairs, reaching 14 points to each side of the centre (400, 300).
    ASSERT_EQ(bare.primitives.size(), 2u);
    EXPECT_EQ(bare.primitives[1].role, GraphRole::crosshair);
    EXPECT_EQ(bare.primitives[1].points, (std::vector<QPointF>{{386, 300}, {414, 300}, {400, 286}, {400, 314}}));
    EXPECT_EQ(bare.primitives[1].color, DudurerOdurovu::dark().edge);
    EXPECT_EQ(bare.primitives[1].alpha, 0.65);
}

TEST(GraphDrawing, DotGridFollowsPanAndZoom) {
    struct Case {
        // The spacing is 34 at zoom 1 and stays within 0.6 and 1.4 times that: zoom 0.35 gives
        // 20.4 and zoom 2.8 gives 47.6. The first dot is the centre's remainder by the spacing,
        // for instance 400 - 11 × 34 = 26. A negative remainder is moved up by one spacing, so a
        // centre at -10 starts the grid at 24.
        double zoom;
        QSizeF pan;
        bool dark;
        double spacing, x0, y0, side, alpha;
    } cases[] = {
        {1.0, {0, 0}, true, 34, 400 - 11 * 34, 300 - 8 * 34, 1.4, 0.5},
        {1.0, {-410, 0}, false, 34, 24, 300 - 8 * 34, 1.6, 0.55}, // centre x at -10
        {0.35, {0, 0}, true, 20.4, std::fmod(400, 20.4), std::fmod(300, 20.4), 1.4, 0.5},
        {2.8, {0, 0}, true, 47.6, std::fmod(400, 47.6), std::fmod(300, 47.6), 1.4, 0.5},
    };
    for (const Case& c : cases) {
        Frame frame;
        frame.input.zoomScale = c.zoom;
        frame.input.panOffset = c.pan;
        frame.input.theme = c.dark ? &DudurerOdurovu::dark() : &DudurerOdurovu::light();
        auto plan = frame.draw();
        const GraphPrimitive& grid = plan.primitives.front();
        ASSERT_EQ(grid.role, GraphRole::grid);
        EXPECT_EQ(grid.shape, GraphShape::squares);
        EXPECT_EQ(grid.size, c.side);
        EXPECT_EQ(grid.alpha, c.alpha);
        EXPECT_EQ(grid.color, frame.input.theme->line);
        expectPoint(grid.points[0], {c.x0, c.y0});
        // Dots are listed along the row first, so the second one is a spacing further right at the
        // same height.
        expectPoint(grid.points[1], {c.x0 + c.spacing, c.y0}, 1e-9);
        // At zoom 1 without pan the columns start at 26 and the rows at 28: ceil(774 / 34) = 23
        // columns and ceil(572 / 34) = 17 rows, 391 dots in all. A dot falling exactly on the
        // right or bottom edge is left out.
        const size_t columns = size_t(std::ceil((800 - c.x0) / c.spacing));
        const size_t rows = size_t(std::ceil((600 - c.y0) / c.spacing));
        EXPECT_EQ(grid.points.size(), columns * rows) << c.zoom;
        for (const QPointF& p : grid.points) EXPECT_TRUE(p.x() < 800 && p.y() < 600);
    }
}

TEST(GraphDrawing, OrbitsScaleWithZoomAndNameTheirLayers) {
    Frame frame;
    // The grid spacing has already reached its limit at this zoom, but the orbits have not: the
    // innermost ring is 54 × 2.8 = 151.2, and its label starts 8 points further out at x = 559.2.
    frame.input.zoomScale = 2.8;
    auto plan = frame.draw();
    auto orbits = find(plan, GraphRole::orbit);
    auto labels = find(plan, GraphRole::orbitLabel);
    ASSERT_EQ(orbits.size(), 5u);
    const double rings[] = {54, 118, 188, 258, 326};
    // From the inside out the rings are not in numerical order: L4 lies between L0 and L1.
    const char* names[] = {"L0", "L4", "L1", "L2", "L3"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(orbits[i]->size, rings[i] * 2.8);
        EXPECT_EQ(labels[i]->text, names[i]);
        EXPECT_EQ(labels[i]->textAnchor, GraphTextAnchor::leadingCenter);
        expectPoint(labels[i]->points[0], {400 + rings[i] * 2.8 + 8, 300});
        // The two inner rings are solid with a faint line and a stronger label. The three outer
        // ones are dashed, and their line and label share one alpha.
        const bool solid = i < 2;
        EXPECT_EQ(orbits[i]->dash, (solid ? std::vector<double>{} : std::vector<double>{2, 4}));
        EXPECT_EQ(orbits[i]->alpha, solid ? 0.22 : 0.65);
        EXPECT_EQ(labels[i]->alpha, solid ? 0.78 : 0.65);
        EXPECT_EQ(labels[i]->fontSize, 9);
    }
}

TEST(GraphDrawing, ClusterFramesInGraphifyMode) {
    Frame frame;
    frame.input.mode = GraphRenderMode::graphify;
    frame.input.zoomScale = 0.5;
    // At zoom 0.5 the cluster centre (100, -40) lands at (450, 280) and the radius 60 becomes 30.
    // The frame is therefore the square from (420, 250) to (480, 310), given by two opposite
    // corners.
    frame.layout.clusters = {{"repo-ab", {100, -40}, 60}};
    auto plan = frame.draw();
    auto frameBox = one(plan, GraphRole::clusterFrame, "", GraphPaint::stroke);
    ASSERT_TRUE(frameBox);
    expectPoint(frameBox->points[0], {450 - 30, 280 - 30});
    expectPoint(frameBox->points[1], {450 + 30, 280 + 30});
    EXPECT_EQ(frameBox->dash, (std::vector<double>{4, 6}));
    EXPECT_EQ(frameBox->size, 4);
    auto label = one(plan, GraphRole::clusterLabel);
    EXPECT_EQ(label->text, "REPO-AB");
    // The label is anchored to the top left corner of the frame, 6 points to the right and 8
    // above.
    expectPoint(label->points[0], {420 + 6, 250 - 8});
    EXPECT_TRUE(find(plan, GraphRole::orbit).empty());
}

TEST(GraphDrawing, RevealThresholdsDuringBloom) {
    Frame frame;
    // A node appears over a stretch of 0.12 after its threshold. At progress 0.5, early is halfway
    // through, due has a reveal of exactly 0 and is not drawn at all, and done passed its stretch
    // long ago.
    frame.place(node("early", MemoryLayer::l0), {-50, 0}, 0.44);
    frame.place(node("due", MemoryLayer::l0), {50, 0}, 0.5);
    frame.place(node("done", MemoryLayer::l2), {0, 50}, 0.0);
    frame.input.bloomProgress = 0.5;
    auto plan = frame.draw();

    auto body = one(plan, GraphRole::body, "early", GraphPaint::fill);
    ASSERT_TRUE(body);
    const double g = (0.5 - 0.44) / 0.12;
    EXPECT_NEAR(g, 0.5, 1e-12);
    // A node grows from 45 % of its radius to the full one: 0.725 × 7.5 = 5.4375 here. An L0 body
    // is a diamond whose points 0 and 2 are its top and bottom, so their distance gives twice that
    // radius.
    const double r = (g * 0.55 + 0.45) * 7.5;
    EXPECT_NEAR(body->points[0].y() - body->points[2].y(), -2 * r, 1e-9);
    EXPECT_EQ(body->alpha, g);
    auto ripple = one(plan, GraphRole::ripple, "early", GraphPaint::stroke);
    ASSERT_TRUE(ripple);
    // The ripple runs ahead of the body and fades as the node settles: at half reveal it is 6
    // points larger than the body, 11.4375, with alpha 0.325.
    EXPECT_NEAR(ripple->size, g * 12 + r, 1e-9);
    EXPECT_NEAR(ripple->alpha, (1 - g) * 0.65, 1e-12);
    EXPECT_TRUE(find(plan, GraphRole::label, "early").empty()); // reveal not above 0.65

    EXPECT_TRUE(find(plan, GraphRole::body, "due").empty());
    EXPECT_TRUE(find(plan, GraphRole::ripple, "done").empty()); // complete: no ripple
    EXPECT_FALSE(find(plan, GraphRole::label, "done").empty());

    // The ratio alone would give 0.119 / 0.12, about 0.992. This close to the end of the bloom the
    // reveal is exactly 1, so a late node does not stay slightly transparent. At 0.9 the plain
    // ratio applies.
    EXPECT_EQ(nodeReveal(0.999, 0.88), 1);
    EXPECT_NEAR(nodeReveal(0.9, 0.88), 0.2 / 1.2, 1e-12);
}

TEST(GraphDrawing, EdgesWaitForBothEndsAndFadeByWeight) {
    Frame frame;
    frame.place(node("a", MemoryLayer::l0), {-100, 0}, 0.0);
    frame.place(node("b", MemoryLayer::l1), {100, 0}, 0.0);
    // Its reveal is 0.002 / 0.12, about 0.017.
    frame.place(node("late", MemoryLayer::l2), {0, 100}, 0.498); // reveal below 0.02 at p = 0.5
    frame.place(node("off", MemoryLayer::l2), {0, -100}, 0.0);
    // Edge primitives carry both ends as their id, in the form from>to. The last edge leads to a
    // node without a placement and must be skipped, not drawn to some default point.
    frame.edges = {edge("a", "late"), edge("a", "b", 3), edge("b", "off", 0.5), edge("a", "gone")};
    frame.input.bloomProgress = 0.5;
    auto plan = frame.draw();
    EXPECT_TRUE(find(plan, GraphRole::edge, "a>late").empty());
    EXPECT_TRUE(find(plan, GraphRole::edge, "a>gone").empty());
    auto heavy = one(plan, GraphRole::edge, "a>b", GraphPaint::stroke);
    auto light = one(plan, GraphRole::edge, "b>off", GraphPaint::stroke);
    ASSERT_TRUE(heavy && light);
    // The dark theme starts from 0.42 and the weight adds to it: 0.28 for weight 3 and 0.09 for
    // weight 0.5, so six times the weight adds only about three times as much. The factor 1 is the
    // reveal of the two ends.
    EXPECT_DOUBLE_EQ(heavy->alpha, 1 * (0.28 + 0.42));
    EXPECT_DOUBLE_EQ(light->alpha, 1 * (0.09 + 0.42));
    EXPECT_EQ(heavy->width, 1);
    EXPECT_EQ(heavy->color, DudurerOdurovu::dark().edge);
    // Gource edges bow towards the world origin.
    ASSERT_EQ(heavy->shape, GraphShape::quadCurve);
    // The control point is 82 % the middle of the edge and 18 % the world origin. For a and b the
    // middle is the origin itself, so this curve is flat. For b and off the middle (450, 250) is
    // pulled to (441, 259).
    expectPoint(heavy->points[1], {400 * 0.18 + 400 * 0.82, 300 * 0.18 + 300 * 0.82});
    ASSERT_EQ(light->shape, GraphShape::quadCurve);
    expectPoint(light->points[1], {400 * 0.18 + 450 * 0.82, 300 * 0.18 + 250 * 0.82});

    frame.input.theme = &DudurerOdurovu::light();
    frame.input.bloomProgress = 1;
    // Graphify edges are straight, and the light theme starts from 0.5 instead of 0.42. The
    // earlier pointers still lead into the first plan, so the new frame gets a variable of its
    // own.
    frame.input.mode = GraphRenderMode::graphify;
    auto lightPlan = frame.draw();
    auto straight = one(lightPlan, GraphRole::edge, "a>b", GraphPaint::stroke);
    EXPECT_DOUBLE_EQ(straight->alpha, 0.28 + 0.5);
    EXPECT_EQ(straight->shape, GraphShape::line);
    EXPECT_EQ(straight->points, (std::vector<QPointF>{{300, 300}, {500, 300}}));
}

TEST(GraphDrawing, EmphasisedEdgesOfTheBeamAndTheSelection) {
    Frame frame;
    frame.place(node("a", MemoryLayer::l0), {-100, 0});
    frame.place(node("b", MemoryLayer::l1), {100, 0});
    frame.place(node("c", MemoryLayer::l2), {0, 100});
    frame.edges = {edge("a", "b"), edge("b", "c"), edge("c", "a")};
    // A beam emphasises an edge when both of its ends are targets. The edge from b to c has just
    // one and keeps the ordinary colour.
    frame.input.beamIds = {"a", "b"};
    auto beamed = frame.draw();
    EXPECT_EQ(one(beamed, GraphRole::edge, "a>b", GraphPaint::stroke)->color, DudurerOdurovu::dark().accent);
    EXPECT_EQ(one(beamed, GraphRole::edge, "a>b", GraphPaint::stroke)->alpha, 0.78);
    EXPECT_EQ(one(beamed, GraphRole::edge, "a>b", GraphPaint::stroke)->width, 1.3);
    EXPECT_EQ(one(beamed, GraphRole::edge, "b>c", GraphPaint::stroke)->color, DudurerOdurovu::dark().edge);

    // Cleared so that the emphasis below can come from the selection alone. For a selection one
    // end is enough, whichever it is: c is the target of one edge and the source of the other.
    frame.input.beamIds.clear();
    frame.input.selectedId = "c";
    frame.input.theme = &DudurerOdurovu::light();
    auto selected = frame.draw();
    EXPECT_EQ(one(selected, GraphRole::edge, "b>c", GraphPaint::stroke)->alpha, 0.82);
    EXPECT_EQ(one(selected, GraphRole::edge, "c>a", GraphPaint::stroke)->width, 1.3);
    EXPECT_EQ(one(selected, GraphRole::edge, "a>b", GraphPaint::stroke)->width, 1);
}

TEST(GraphDrawing, NodeRadiusFollowsZoomWithinLimits) {
    struct Case {
        // The body grows more slowly than the map and stops at 1.4 and 0.8 times its radius, so an
        // L2 node of 4.5 is drawn between 3.6 and 6.3. Its position follows the full zoom: at 2.8
        // the point (10, 10) lands at (428, 328).
        double zoom, factor;
    } cases[] = {{2.8, 1.4}, {1.0, 1.0}, {0.35, 0.8}};
    for (const Case& c : cases) {
        Frame frame;
        frame.place(node("s", MemoryLayer::l2), {10, 10});
        frame.input.zoomScale = c.zoom;
        auto plan = frame.draw();
        auto body = one(plan, GraphRole::body, "s", GraphPaint::fill);
        EXPECT_EQ(body->shape, GraphShape::circle);
        EXPECT_DOUBLE_EQ(body->size, 4.5 * c.factor) << c.zoom;
        expectPoint(body->points[0], {400 + 10 * c.zoom, 300 + 10 * c.zoom});
    }
}

TEST(GraphDrawing, LabelRulesByZoomAndCount) {
    // Tells whether the probe gets a label among extra other nodes, so the count that matters is
    // extra + 1. The others are L3 and none is selected or beamed, which leaves zoom, count and
    // the probe's layer to decide.
    auto labelled = [](size_t extra, double zoom, MemoryLayer layer) {
        Frame frame;
        frame.place(node("probe", layer), {0, 0});
        for (size_t i = 0; i < extra; ++i) frame.place(node("n" + std::to_string(i), MemoryLayer::l3), {double(i), 40});
        frame.input.zoomScale = zoom;
        // The temporary plan lives to the end of this statement, so asking for empty() is fine
        // while keeping the pointers would not be.
        return !find(frame.draw(), GraphRole::label, "probe").empty();
    };
    // 27 nodes: below zoom 1.18 only L0, L4 and L1 (from zoom 0.85) keep labels.
    EXPECT_TRUE(labelled(26, 1.18, MemoryLayer::l3));
    // Each limit is tested on both sides: 1.18 and 0.85 themselves still show the label, and one
    // hundredth less hides it.
    EXPECT_FALSE(labelled(26, 1.17, MemoryLayer::l3));
    EXPECT_FALSE(labelled(26, 1.17, MemoryLayer::l2));
    EXPECT_TRUE(labelled(26, 1.17, MemoryLayer::l1));
    EXPECT_TRUE(labelled(26, 0.85, MemoryLayer::l1));
    EXPECT_FALSE(labelled(26, 0.84, MemoryLayer::l1));
    EXPECT_TRUE(labelled(26, 0.35, MemoryLayer::l0));
    EXPECT_TRUE(labelled(26, 0.35, MemoryLayer::l4));
    // 26 nodes: every label at any zoom.
    EXPECT_TRUE(labelled(25, 0.35, MemoryLayer::l3));
    EXPECT_TRUE(labelled(25, 0.35, MemoryLayer::l1));
}

TEST(GraphDrawing, SelectedBeamedAndNeighbourNodesAlwaysLabelled) {
    Frame frame;
    frame.place(node("sel", MemoryLayer::l3), {0, 0});
    frame.place(node("nb", MemoryLayer::l3), {20, 0});
    frame.place(node("beam", MemoryLayer::l3), {40, 0});
    // Brings the count to 33 L3 nodes at zoom 1. By the zoom and count rules none of them would be
    // labelled, so a label here has to come from the selection or the beam.
    for (int i = 0; i < 30; ++i) frame.place(node("n" + std::to_string(i), MemoryLayer::l3), {double(i), 60});
    // The edge runs towards the selection, so the neighbour has to be found from the target end of
    // an edge.
    frame.edges = {edge("nb", "sel")};
    frame.input.selectedId = "sel";
    frame.input.beamIds = {"beam"};
    auto plan = frame.draw();
    for (const char* id : {"sel", "nb", "beam"}) EXPECT_FALSE(find(plan, GraphRole::label, id).empty()) << id;
    EXPECT_TRUE(find(plan, GraphRole::label, "n0").empty());

    auto sel = one(plan, GraphRole::label, "sel");
    // Selection shows in the label by size and colour; a neighbour keeps the ordinary 9.2 and the
    // prose colour.
    EXPECT_EQ(sel->fontSize, 10);
    EXPECT_EQ(sel->color, DudurerOdurovu::dark().accent);
    auto nb = one(plan, GraphRole::label, "nb");
    EXPECT_EQ(nb->fontSize, 9.2);
    EXPECT_EQ(nb->color, DudurerOdurovu::dark().proseInk);
    // Neighbours of the selection are drawn in ink; other symbols stay muted.
    EXPECT_EQ(one(plan, GraphRole::body, "nb", GraphPaint::fill)->color, DudurerOdurovu::dark().ink);
    EXPECT_EQ(one(plan, GraphRole::body, "n0", GraphPaint::fill)->color, DudurerOdurovu::dark().muted);
}

TEST(GraphDrawing, LabelPlateGeometry) {
    Frame frame;
    frame.place(node("m", MemoryLayer::l1, "Module"), {0, 0});
    frame.input.zoomScale = 2;
    auto plan = frame.draw();
    auto label = one(plan, GraphRole::label, "m");
    ASSERT_TRUE(label);
    // At zoom 2 the L1 radius 5.5 is drawn at 1.35 times its size, 7.425. The label centre lies 11
    // points below that edge, at y = 318.425.
    const double offset = 5.5 * 1.35;
    expectPoint(label->points[0], {400, 300 + offset + 11});
    EXPECT_EQ(label->textAnchor, GraphTextAnchor::center);
    auto plate = one(plan, GraphRole::labelPlate, "m", GraphPaint::fill);
    // The plate is the text box with 5 points added left and right and 2 above and below: 46 ×
    // 15.2 around the label centre.
    const double tw = 36, th = 9.2 + 2;
    expectPoint(plate->points[0], {400 - tw * 0.5 - 5, (300 + offset + 11) - th * 0.5 - 2});
    expectPoint(plate->points[1], {400 + tw * 0.5 + 5, (300 + offset + 11) + th * 0.5 + 2});
    EXPECT_EQ(plate->size, 3);
    EXPECT_DOUBLE_EQ(plate->alpha, 0.9);
    auto outline = one(plan, GraphRole::labelPlate, "m", GraphPaint::stroke);
    EXPECT_EQ(outline->color, DudurerOdurovu::dark().line);
    EXPECT_EQ(label->color, DudurerOdurovu::dark().proseInk);
}

TEST(GraphDrawing, LongLabelsAreShortened) {
    // Up to 24 characters a label stays whole. A longer one keeps 22 and gets an ellipsis, so 25
    // become 23. The last case also has 25 visible characters but 26 code points; cutting after 22
    // code points would separate the accent from its letter.
    struct Case {
        std::string label;
        QString shown;
    } cases[] = {
        {std::string(24, 'x'), QString(24, 'x')},
        {std::string(25, 'x'), QString(22, 'x') + QChar(0x2026)},
        // Characters are what the reader sees: a letter with a combining accent is one.
        {std::string(21, 'a') + "e\xcc\x81" + "bcd", QString(21, 'a') + QString::fromUtf8("e\xcc\x81") + QChar(0x2026)},
    };
    for (const Case& c : cases) EXPECT_EQ(displayedLabel(c.label), c.shown) << c.label;
}

TEST(GraphDrawing, NodeBodiesByStatusAndLayer) {
    Frame frame;
    MemoryNode old = node("old", MemoryLayer::l0);
    // Status takes precedence over layer: an L0 node would be a diamond, but a superseded one is a
    // dashed circle filled with the paper colour. The node is selected and beamed as well, to show
    // that the brackets remain while the ring goes.
    old.status = MemoryStatus::superseded;
    frame.place(old, {0, 0});
    frame.place(node("arch", MemoryLayer::l0), {60, 0});
    frame.place(node("sub", MemoryLayer::l1), {-60, 0});
    frame.input.selectedId = "old";
    frame.input.beamIds = {"old", "sub"};
    auto plan = frame.draw();
    const auto& t = DudurerOdurovu::dark();

    auto oldFill = one(plan, GraphRole::body, "old", GraphPaint::fill);
    auto oldLine = one(plan, GraphRole::body, "old", GraphPaint::stroke);
    EXPECT_EQ(oldFill->shape, GraphShape::circle);
    EXPECT_EQ(oldFill->color, t.paper);
    EXPECT_EQ(oldLine->color, t.edge);
    EXPECT_EQ(oldLine->dash, (std::vector<double>{2, 2}));
    EXPECT_FALSE(find(plan, GraphRole::brackets, "old").empty());
    EXPECT_TRUE(find(plan, GraphRole::pulse, "old").empty()); // superseded: no breathing ring

    auto bracket = one(plan, GraphRole::brackets, "old", GraphPaint::stroke);
    // The brackets stand 7 points outside the drawn radius, with arms of 4.5. Each corner is three
    // points, arm, corner, arm, which makes 12 for the four corners. The first corner is the top
    // left one, at (385.5, 285.5).
    const double k = 7.5 + 7;
    expectPoint(bracket->points[0], {400 - k, 300 - k + 4.5});
    expectPoint(bracket->points[1], {400 - k, 300 - k});
    expectPoint(bracket->points[2], {400 - k + 4.5, 300 - k});
    EXPECT_EQ(bracket->points.size(), 12u);
    EXPECT_EQ(bracket->width, 1.2);

    auto arch = one(plan, GraphRole::body, "arch", GraphPaint::fill);
    EXPECT_EQ(arch->shape, GraphShape::polygon);
    EXPECT_EQ(arch->color, t.panel);
    EXPECT_EQ(arch->points[0], QPointF(460, 300 - 7.5));
    EXPECT_EQ(one(plan, GraphRole::body, "arch", GraphPaint::stroke)->width, 1.35);

    auto sub = one(plan, GraphRole::body, "sub", GraphPaint::fill);
    EXPECT_EQ(sub->shape, GraphShape::roundedRect);
    // Being a beam target turns the fill to the accent colour. The shape still comes from the
    // layer.
    EXPECT_EQ(sub->color, t.accent);
    EXPECT_EQ(sub->size, 1.5);
    auto pulse = one(plan, GraphRole::pulse, "sub", GraphPaint::stroke);
    ASSERT_TRUE(pulse);
    EXPECT_TRUE(pulse->animated);
    EXPECT_EQ(pulse->alpha, 0.55);
    EXPECT_EQ(pulse->width, 0.9);
    // Breathing between r + 3.5 and r + 5.5 on the clock counted from 2001.
    frame.input.now = kReferenceDateOffset + (std::numbers::pi / 2) / 5;
    EXPECT_NEAR(one(frame.draw(), GraphRole::pulse, "sub", GraphPaint::stroke)->size, 5.5 + 5.5, 1e-9);
}

TEST(GraphDrawing, PassesComeInOrder) {
    Frame frame;
    frame.place(node("a", MemoryLayer::l0), {-100, 0});
    frame.place(node("b", MemoryLayer::l1), {100, 0});
    frame.edges = {edge("a", "b")};
    frame.input.beamIds = {"b"};
    auto plan = frame.draw();
    // Gives the index of the first primitive with the role, or the length of the list when there
    // is none.
    auto position = [&](GraphRole role) {
        for (size_t i = 0; i < plan.primitives.size(); ++i)
            if (plan.primitives[i].role == role) return i;
        return plan.primitives.size();
    };
    // The list runs from back to front: the grid and orbits lie under the edges, the beam over the
    // edges, and the nodes on top, so that a beam ends beneath its target's body.
    EXPECT_LT(position(GraphRole::grid), position(GraphRole::orbit));
    EXPECT_LT(position(GraphRole::orbit), position(GraphRole::edge));
    EXPECT_LT(position(GraphRole::edge), position(GraphRole::beamSegment));
    EXPECT_LT(position(GraphRole::beamTagText), position(GraphRole::body));
}

// The passes beneath the beams on their own are exactly the frame's first primitives, up to
// the first beam or node, in both render modes, with a selection and a beam.
TEST(GraphDrawing, BeneathBeamsIsTheFramesBeginning) {
    for (GraphRenderMode mode : {GraphRenderMode::gource, GraphRenderMode::graphify}) {
        Frame frame;
        frame.input.mode = mode;
        frame.place(node("a", MemoryLayer::l0), {-100, 0});
        frame.place(node("b", MemoryLayer::l1), {100, 0});
        frame.place(node("c", MemoryLayer::l2), {0, 120});
        // The cluster is present in both modes, but its frame belongs to graphify just as the
        // orbits belong to gource.
        frame.layout.clusters = {{"repo-a", {0, 0}, 160}};
        frame.edges = {edge("a", "b"), edge("b", "c")};
        frame.input.beamIds = {"b", "c"};
        frame.input.beamAgent = "studio";
        frame.input.selectedId = "a";
        const GraphFramePlan plan = frame.draw();
        // Relies on the draw() above, which set the node, edge and layout pointers and the
        // layout's mode in the input. Called before it, this would have no graph to read.
        const GraphFramePlan beneath = drawBeneathBeams(frame.input);
        const auto firstAbove = std::find_if(
            plan.primitives.begin(), plan.primitives.end(),
            [](const GraphPrimitive& p) { return p.role == GraphRole::beamSegment || p.role == GraphRole::body; });
        ASSERT_NE(firstAbove, plan.primitives.end());
        EXPECT_EQ(beneath.size, plan.size);
        // With both ends given, equal also compares the lengths, so the beginning may be neither
        // short of a primitive nor one too long.
        EXPECT_TRUE(
            std::equal(beneath.primitives.begin(), beneath.primitives.end(), plan.primitives.begin(), firstAbove));
        EXPECT_EQ(find(beneath, GraphRole::edge).size(), 2u);
        EXPECT_EQ(find(beneath, mode == GraphRenderMode::gource ? GraphRole::orbit : GraphRole::clusterFrame).empty(),
                  false);
    }
}

// ---- retrieval beams ------------------------------------------------------

namespace {

Frame beamFrame() {
    Frame frame;
    frame.place(node("t0", MemoryLayer::l1), {100, 0});
    frame.place(node("t1", MemoryLayer::l2), {100, 100});
    frame.place(node("t2", MemoryLayer::l3), {0, 100});
    frame.input.beamAgent = "studio";
    frame.input.beamStartedAt = 1000;
    frame.input.now = 1000;
    // Two of the five ids have no placement. They sit between the real targets on purpose, so that
    // a count or an index taken from this list instead of from the placed targets would give wrong
    // results.
    frame.input.beamIds = {"t0", "missing", "t1", "hidden", "t2"};
    return frame;
}

// The quadratic curve starts at a for u = 0, ends at t for u = 1 and bends towards c without
// passing through it.
QPointF bezier(QPointF a, QPointF c, QPointF t, double u) {
    return (1 - u) * (1 - u) * a + 2 * u * (1 - u) * c + u * u * t;
}

} // namespace

TEST(GraphBeams, TargetsGlyphAndTag) {
    Frame frame = beamFrame();
    auto plan = frame.draw();
    // Three placed targets with ten segments each.
    EXPECT_EQ(find(plan, GraphRole::beamSegment).size(), 30u);
    EXPECT_EQ(find(plan, GraphRole::beamRing).size(), 3u);
    EXPECT_EQ(one(plan, GraphRole::beamTagText)->text, QString::fromUtf8("STUDIO \u2192 3"));

    // Centroid (466.67, 366.67) from centre (400, 300): the glyph 240 points out along 45°.
    const double r = 240 / std::sqrt(2.0);
    auto glyph = one(plan, GraphRole::beamGlyph, "", GraphPaint::fill);
    EXPECT_EQ(glyph->color, DudurerOdurovu::dark().paper);
    // The glyph is a diamond reaching 6.5 points from its centre. Its points start at the top and
    // go clockwise, so the second is the right corner.
    expectPoint(glyph->points[0], {400 + r, 300 + r - 6.5});
    expectPoint(glyph->points[1], {400 + r + 6.5, 300 + r});
    auto outline = one(plan, GraphRole::beamGlyph, "", GraphPaint::stroke);
    EXPECT_EQ(outline->width, 1.4);

    auto box = one(plan, GraphRole::beamTagBox, "", GraphPaint::fill);
    // "STUDIO → 3" has ten characters, so the text is 60 × 11.5 and the box 72 × 16.5. The box is
    // centred 16 points above the glyph.
    const double tw = 6.0 * 10, th = 9.5 + 2;
    expectPoint(box->points[0], {400 + r - (tw + 12) / 2, 300 + r - 16 - (th + 5) / 2});
    expectPoint(box->points[1], {400 + r + (tw + 12) / 2, 300 + r - 16 + (th + 5) / 2});
    EXPECT_EQ(box->color, DudurerOdurovu::dark().panel);
    EXPECT_EQ(box->alpha, 0.95);
    EXPECT_EQ(one(plan, GraphRole::beamTagBox, "", GraphPaint::stroke)->alpha, 0.65);
    expectPoint(one(plan, GraphRole::beamTagText)->points[0], {400 + r, 300 + r - 16});

    // Zoom moves the targets, not the glyph's distance.
    frame.input.zoomScale = 2;
    auto zoomed = frame.draw();
    expectPoint(one(zoomed, GraphRole::beamGlyph, "", GraphPaint::fill)->points[1], {400 + r + 6.5, 300 + r});
}

TEST(GraphBeams, ControlPointsAndSegmentStyles) {
    Frame frame = beamFrame();
    auto plan = frame.draw();
    const double r = 240 / std::sqrt(2.0);
    const QPointF a(400 + r, 300 + r);
    const QPointF targets[] = {{500, 300}, {500, 400}, {400, 400}};
    for (size_t i = 0; i < 3; ++i) {
        auto segments = find(plan, GraphRole::beamSegment, "t" + std::to_string(i));
        ASSERT_EQ(segments.size(), 10u);
        const QPointF t = targets[i];
        const QPointF m = (a + t) * 0.5;
        const QPointF d = t - a;
        // Each target's curve bows to the other side than the one before. The index counts placed
        // targets: t1 is third in the list of ids but second here, so it gets -1.
        const double side = i % 2 == 0 ? 1 : -1;
        // The control point is the middle of the straight line moved sideways by 12 % of its
        // length. For t0 the middle (534.9, 384.9) moves to about (555.2, 376.5).
        const QPointF c(m.x() - side * 0.12 * d.y(), m.y() + side * 0.12 * d.x());
        // Segment k covers the curve from k / 10 to (k + 1) / 10, so each begins where the last
        // one ended. Towards the target the beam grows stronger but thinner, from alpha 0.22 and
        // width 2.2 to 0.688 and 0.76.
        for (int k = 0; k < 10; ++k) {
            expectPoint(segments[size_t(k)]->points[0], bezier(a, c, t, k / 10.0), 1e-9);
            expectPoint(segments[size_t(k)]->points[1], bezier(a, c, t, (k + 1) / 10.0), 1e-9);
            EXPECT_NEAR(segments[size_t(k)]->alpha, 0.22 + 0.52 * (k / 10.0), 1e-12);
            EXPECT_NEAR(segments[size_t(k)]->width, 0.6 + 1.6 * (1 - k / 10.0), 1e-12);
            EXPECT_TRUE(segments[size_t(k)]->dash.empty());
        }
        EXPECT_NEAR(segments[0]->width, 2.2, 1e-12);
        EXPECT_NEAR(segments[9]->width, 0.76, 1e-12);
    }

    frame.input.theme = &DudurerOdurovu::light();
    auto light = frame.draw();
    auto segments = find(light, GraphRole::beamSegment, "t0");
    // The light theme starts a little weaker and rises more steeply: 0.20 at the glyph and 0.48 at
    // the sixth segment. The ring's alpha differs by theme too.
    EXPECT_NEAR(segments[0]->alpha, 0.20, 1e-12);
    EXPECT_NEAR(segments[5]->alpha, 0.20 + 0.56 * 0.5, 1e-12);
    EXPECT_NEAR(one(light, GraphRole::beamRing, "t0", GraphPaint::stroke)->alpha, 0.65, 1e-12);
}

TEST(GraphBeams, PulsePhaseAndRings) {
    Frame frame;
    for (int i = 0; i < 7; ++i) frame.place(node("t" + std::to_string(i), MemoryLayer::l2), {double(10 * i), 50});
    for (int i = 0; i < 7; ++i) frame.input.beamIds.push_back("t" + std::to_string(i));
    frame.input.beamStartedAt = 500;

    struct Case {
        // A pulse takes 1.45 seconds per round, so 0.725 is half a round and 1.74 is 0.2 of the
        // second. A clock before the beam's start holds the phase at 0; wrapping -3 seconds would
        // give about 0.93.
        double elapsed;
        double phase;
    } cases[] = {{0, 0}, {0.725, 0.5}, {1.45 + 0.29, 0.2}, {-3, 0}};
    for (const Case& c : cases) {
        frame.input.now = 500 + c.elapsed;
        auto plan = frame.draw();
        auto pulses = find(plan, GraphRole::beamPulse);
        auto rings = find(plan, GraphRole::beamRing);
        ASSERT_EQ(pulses.size(), 7u);
        auto firstSegments = find(plan, GraphRole::beamSegment, "t0");
        for (size_t i = 0; i < 7; ++i) {
            // Targets follow each other by 0.17 of a round, and only the fraction counts. At phase
            // 0.5 the fourth target has 0.51 + 0.5 = 1.01, so s is 0.01: its ring has just
            // restarted at 9.15 with alpha near 0.71.
            double s = 0.17 * double(i) + c.phase;
            s -= std::floor(s);
            EXPECT_NEAR(rings[i]->size, 9 + 15 * s, 1e-9) << c.elapsed << " " << i;
            EXPECT_NEAR(rings[i]->alpha, 0.72 * (1 - s), 1e-9);
            EXPECT_EQ(rings[i]->width, 1.1);
            EXPECT_EQ(pulses[i]->size, 2.3);
            EXPECT_EQ(pulses[i]->alpha, 1);
            EXPECT_TRUE(pulses[i]->animated && rings[i]->animated);
        }
        if (c.phase == 0) {
            // The first pulse leaves from the glyph; the seventh is 0.02 of the way along.
            expectPoint(pulses[0]->points[0], firstSegments[0]->points[0], 1e-9);
            EXPECT_NEAR(rings[6]->size, 9 + 15 * 0.02, 1e-9);
        }
    }
}

TEST(GraphBeams, NothingWithoutPlacedTargetsAndAgentFallback) {
    Frame frame = beamFrame();
    // Without a placed target there is no centroid to aim the glyph at, so the whole beam is left
    // out, tag included, and not just its segments.
    frame.input.beamIds = {"missing", "hidden"};
    auto plan = frame.draw();
    for (GraphRole role : {GraphRole::beamSegment, GraphRole::beamGlyph, GraphRole::beamTagText, GraphRole::beamRing})
        EXPECT_TRUE(find(plan, role).empty());

    // The tag counts entries, not distinct nodes: the same id twice gives 2. An empty agent name
    // is replaced by AGENT, and any other is shown in capitals.
    frame.input.beamIds = {"t2", "t2"};
    frame.input.beamAgent = "";
    EXPECT_EQ(one(frame.draw(), GraphRole::beamTagText)->text, QString::fromUtf8("AGENT \u2192 2"));
    frame.input.beamAgent = "claude-code";
    EXPECT_EQ(one(frame.draw(), GraphRole::beamTagText)->text, QString::fromUtf8("CLAUDE-CODE \u2192 2"));
}

TEST(GraphBeams, LoneTargetAtTheOriginPutsTheGlyphToTheRight) {
    Frame frame;
    frame.place(node("core", MemoryLayer::l0), {0, 0});
    frame.input.beamIds = {"core"};
    frame.input.panOffset = {30, -20};
    auto plan = frame.draw();
    auto glyph = one(plan, GraphRole::beamGlyph, "", GraphPaint::fill);
    // The target's centroid is the graph's centre, so there is no direction to follow and the
    // glyph goes straight right. The centre includes the pan, (430, 280), which puts the glyph at
    // (670, 280) and its left corner at 663.5.
    expectPoint(glyph->points[3], {430 + 240 - 6.5, 280});
    auto segments = find(plan, GraphRole::beamSegment, "core");
    expectPoint(segments[9]->points[1], {430, 280});
    // Bowed to the side of i = 0: the control point lies above the straight line.
    const QPointF middle = segments[4]->points[1];
    EXPECT_LT(middle.y(), 280);
}
