// Pictures of the Graph tab for people to look at, written as PNG files into
// graph-renders/ beside this program: the starter workspace in both render modes and
// both palettes, the bloom half-way and a retrieval beam at two instants, at device pixel
// ratios 1 and 2. A few pixel probes guard what matters.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QThreadPool>

#include "ModelFakes.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "GraphCanvasView/GraphCanvasView.hpp"
#include "GraphCanvasView/GraphHudBars.hpp"
#include "GraphCanvasView/GraphPlanPainter.hpp"
#include "RovorovUdoze/RovorovUdozeRoot.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "StudioViews/GraphWorkspaceView.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"
#include "TempDir.hpp"

using namespace zavri;
using namespace zavri::Testing;

namespace {

class GraphRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The starter workspace as a fresh store holds it.
        TempDir dir;
        VirerIruzorav store((dir / "memory.sqlite").string());
        store.seedDefaultMemoriesIfEmpty();
        rig.store->nodes = store.allNodes(std::nullopt, true);
        rig.store->edges = store.allEdges(std::nullopt);
        rig.store->repos = store.listRepos();
        rig.clock.set(1'800'000'000);
        model = rig.make();
        QDir().mkpath(outputDir());
    }

    // A frame of the canvas's graph, layout and clock, drawn from scratch.
    GraphDrawing::GraphFrameInput inputOf(const GraphCanvasView& canvas, QSize size, const DudurerOdurovu& theme) {
        GraphDrawing::GraphFrameInput input;
        input.nodes = &canvas.shownNodes();
        input.edges = &canvas.shownEdges();
        input.layout = &canvas.layout();
        input.size = QSizeF(size);
        input.theme = &theme;
        input.now = rig.clock.now();
        input.measure = GraphDrawing::fontMetricsMeasure();
        return input;
    }

    static QString outputDir() { return QCoreApplication::applicationDirPath() + "/graph-renders"; }

    // The canvas's frame at the given time and progress, painted at a device pixel ratio.
    QImage paintCanvas(const GraphCanvasView& canvas, double now, double progress, const DudurerOdurovu& theme,
                       double dpr, QSize size = {928, 720}) {
        QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        QPainter painter(&image);
        GraphPlanPainter planPainter;
        planPainter.paintFrame(painter, canvas.drawGraph(QSizeF(size), now, progress, theme), theme.paper);
        return image;
    }

    void save(const QImage& image, const QString& name) {
        EXPECT_TRUE(image.save(outputDir() + "/" + name + ".png")) << name.toStdString();
    }

    ModelRig rig;
    std::unique_ptr<DedozIvoZedar> model;
};

// The colour a pixel would have if `color` at `alpha` covered the paper completely.
bool near(QColor actual, QColor expected, int tolerance = 6) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

} // namespace

TEST_F(GraphRenderTest, WorkspaceInBothPalettesAndModes) {
    ASSERT_GE(rig.store->nodes.size(), 10u);
    for (VarazivOredeVivu mode : {VarazivOredeVivu::dark, VarazivOredeVivu::light}) {
        auto* view = new GraphWorkspaceView(*model, rig.clock);
        RovorovUdozeRoot root(mode, view);
        root.resize(1240, 800);
        root.show();
        QCoreApplication::processEvents();
        const DudurerOdurovu theme = root.chosenPalette();
        const QString suffix = mode == VarazivOredeVivu::dark ? "dark" : "light";

        model->setGraphMode(GraphRenderMode::gource);
        view->canvas()->finishFrame();
        QImage gource = root.grab().toImage();
        save(gource, "workspace-gource-" + suffix);
        // The rail is panel-coloured; the canvas's corner is paper.
        EXPECT_TRUE(near(gource.pixelColor(1240 - 6, 6), theme.panel)); // the rail's top corner
        const QPoint canvasOrigin = view->canvas()->mapTo(&root, QPoint(0, 0));
        EXPECT_TRUE(near(gource.pixelColor(canvasOrigin + QPoint(3, 3)), theme.paper));

        model->setGraphMode(GraphRenderMode::graphify);
        ASSERT_FALSE(view->canvas()->isLayoutPending()); // a small graph is laid out at once
        view->canvas()->finishFrame();
        save(root.grab().toImage(), "workspace-graphify-" + suffix);
        model->setGraphMode(GraphRenderMode::gource);
    }
}

TEST_F(GraphRenderTest, CanvasAtBothPixelRatiosBloomAndBeams) {
    GraphCanvasView canvas(*model, rig.clock);
    canvas.resize(928, 720);
    canvas.show();
    const DudurerOdurovu& dark = DudurerOdurovu::dark();
    const double now = rig.clock.now();

    for (double dpr : {1.0, 2.0}) {
        QImage frame = paintCanvas(canvas, now, 1, dark, dpr);
        save(frame, QString("canvas-gource-dpr%1").arg(int(dpr)));
        EXPECT_EQ(frame.width(), int(928 * dpr));
    }

    QImage bloom = paintCanvas(canvas, now, 0.5, dark, 1);
    save(bloom, "canvas-bloom-half");

    // A beam over the starter's decision nodes, seen 0.2 and 0.9 seconds after it began.
    std::vector<std::string> targets;
    for (const auto& node : rig.store->nodes)
        if (node.layer == MemoryLayer::l4 || node.layer == MemoryLayer::l2) targets.push_back(node.id);
    model->triggerBeam(targets, "claude-code");
    const double started = model->beamStartedAt();
    for (double after : {0.2, 0.9}) {
        for (double dpr : {1.0, 2.0}) {
            save(paintCanvas(canvas, started + after, 1, dark, dpr),
                 QString("canvas-beam-%1s-dpr%2").arg(after).arg(int(dpr)));
        }
    }

    model->setGraphMode(GraphRenderMode::graphify);
    save(paintCanvas(canvas, started + 0.5, 1, dark, 2), "canvas-graphify-beam-dpr2");
    save(paintCanvas(canvas, started + 0.5, 1, DudurerOdurovu::light(), 1), "canvas-graphify-beam-light");
}

// The solid curves and lines drawn by StrokeBatch make the picture QPainter makes: over the
// whole frame the channels differ by a fraction of a level on average, and with the frame
// shrunk to a quarter (a glance) no spot differs by more than a few levels, so no edge is
// lost, moved, thickened or lightened. Both pictures are written for people to compare.
TEST_F(GraphRenderTest, DirectStrokesLookAsThePaintersOwn) {
    GraphCanvasView canvas(*model, rig.clock);
    const QSize size(928, 720);
    canvas.resize(size);
    canvas.show();
    const DudurerOdurovu& dark = DudurerOdurovu::dark();
    const auto& nodes = canvas.shownNodes();
    ASSERT_GE(nodes.size(), 10u);
    model->triggerBeam({nodes[2].id, nodes[4].id, nodes[7].id}, "claude-code");
    const double now = model->beamStartedAt() + 0.4;

    for (GraphRenderMode mode : {GraphRenderMode::gource, GraphRenderMode::graphify}) {
        model->setGraphMode(mode);
        for (double dpr : {1.0, 2.0}) {
            const QString name =
                QString("strokes-%1-dpr%2").arg(mode == GraphRenderMode::gource ? "gource" : "graphify").arg(int(dpr));
            SCOPED_TRACE(name.toStdString());
            const GraphFramePlan plan = canvas.drawGraph(QSizeF(size), now, 1, dark);
            auto paint = [&](bool direct) {
                QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(dpr);
                QPainter painter(&image);
                GraphPlanPainter planPainter;
                // The painter's own way: every primitive through one QPainter.
                planPainter.setDirectStrokes(direct);
                if (!direct) planPainter.setThreads(1);
                planPainter.paintFrame(painter, plan, dark.paper);
                return image;
            };
            const QImage before = paint(false);
            const QImage after = paint(true);
            save(before, name + "-painter");
            save(after, name + "-direct");

            double total = 0;
            for (int y = 0; y < before.height(); ++y)
                for (int x = 0; x < before.width(); ++x) {
                    const QRgb a = before.pixel(x, y), b = after.pixel(x, y);
                    total += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                             std::abs(qBlue(a) - qBlue(b));
                }
            const double mean = total / (3.0 * before.width() * before.height());
            const QSize glance = before.size() / 4;
            const QImage smallBefore = before.scaled(glance, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const QImage smallAfter = after.scaled(glance, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            int largest = 0;
            for (int y = 0; y < glance.height(); ++y)
                for (int x = 0; x < glance.width(); ++x) {
                    const QRgb a = smallBefore.pixel(x, y), b = smallAfter.pixel(x, y);
                    largest = std::max({largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b))});
                }
            std::printf("%s: mean %.4f, largest at a glance %d\n", name.toUtf8().constData(), mean, largest);
            EXPECT_LT(mean, 0.25);
            EXPECT_LE(largest, 8);
        }
    }
}

// A frame painted over the kept frame without selection and beams has exactly the pixels of
// the same frame painted in full, and the canvas paints an agent's beam that way.
TEST_F(GraphRenderTest, FrameOverTheSteadyLayerMatchesAFullPaint) {
    GraphCanvasView canvas(*model, rig.clock);
    canvas.hudBars()->hide(); // the frame's own pixels, without the bars laid over them
    const QSize size(928, 720);
    canvas.resize(size);
    canvas.show();
    const DudurerOdurovu& dark = DudurerOdurovu::dark();
    const auto& nodes = canvas.shownNodes();
    ASSERT_GE(nodes.size(), 10u);

    struct Case {
        const char* name;
        GraphRenderMode mode;
        bool select;
        std::vector<size_t> beams;
    };
    const Case cases[] = {
        {"nothing", GraphRenderMode::gource, false, {}},
        {"selection", GraphRenderMode::gource, true, {}},
        {"beam", GraphRenderMode::gource, false, {4, 7}},
        {"selection and beam", GraphRenderMode::gource, true, {2}},
        {"graphify beam", GraphRenderMode::graphify, false, {4, 7}},
    };
    for (double dpr : {1.0, 2.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " dpr " + std::to_string(int(dpr)));
            model->setGraphMode(c.mode);
            GraphDrawing::GraphFrameInput steady = inputOf(canvas, size, dark);
            steady.mode = c.mode;
            GraphDrawing::GraphFrameInput input = steady;
            if (c.select) input.selectedId = nodes[3].id;
            for (size_t i : c.beams) input.beamIds.push_back(nodes[i].id);
            if (!c.beams.empty()) {
                input.beamAgent = "claude-code";
                input.beamStartedAt = steady.now - 0.3;
            }

            auto blank = [&] {
                QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(dpr);
                return image;
            };
            QImage full = blank();
            {
                QPainter painter(&full);
                GraphPlanPainter plain;
                plain.paintFrame(painter, GraphDrawing::drawGraph(input), dark.paper);
            }
            GraphPlanPainter layered;
            QImage over = blank();
            for (int frame = 0; frame < 2; ++frame) { // the kept frame is made once it shows up twice
                QPainter painter(&over);
                layered.paintFrame(painter, GraphDrawing::drawGraph(input), GraphDrawing::drawGraph(steady),
                                   dark.paper);
            }
            EXPECT_EQ(layered.lastFrame(), GraphPlanPainter::LastFrame::fromSteadyLayer);
            int differing = 0;
            for (int y = 0; y < full.height(); ++y)
                for (int x = 0; x < full.width(); ++x) differing += full.pixel(x, y) != over.pixel(x, y);
            EXPECT_EQ(differing, 0);
        }
    }

    // On screen: once the picture has settled, an agent's beam is painted over it.
    model->setGraphMode(GraphRenderMode::gource);
    canvas.finishFrame();
    canvas.finishFrame();
    model->triggerBeam({nodes[4].id, nodes[7].id}, "claude-code");
    canvas.finishFrame();
    EXPECT_EQ(canvas.lastFrame(), GraphPlanPainter::LastFrame::fromSteadyLayer);

    // A node selected while the beam plays: the selection joins the kept layer, and the
    // beam's next frames are painted over it with the pixels of a full paint.
    model->setSelectedNode(nodes[3]);
    canvas.finishFrame();
    for (double later : {0.1, 0.2}) {
        rig.clock.set(rig.clock.now() + later);
        canvas.finishFrame();
        EXPECT_EQ(canvas.lastFrame(), GraphPlanPainter::LastFrame::fromSteadyLayer);
        const DudurerOdurovu theme = Theme::of(&canvas);
        const QImage full = paintCanvas(canvas, rig.clock.now(), 1, theme, 1, size);
        const QImage shown = canvas.grab().toImage();
        int differing = 0;
        for (int y = 0; y < full.height(); ++y)
            for (int x = 0; x < full.width(); ++x) differing += full.pixel(x, y) != shown.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

// The frames of a playing reveal painted over the layer of edges that have faded in show
// the picture of the same frames painted in full: the same pixels, but where edges that
// joined the layer in another order than the plan's overlap and round a level apart, and
// where the edges a selection emphasises (painted over the others while the reveal plays)
// cross other edges. A selection made half-way and the reveal played again make the layer
// afresh.
TEST_F(GraphRenderTest, RevealFramesOverTheLayerMatchAFullPaint) {
    GraphCanvasView canvas(*model, rig.clock);
    const QSize size(928, 720);
    canvas.resize(size);
    canvas.show();
    const DudurerOdurovu& dark = DudurerOdurovu::dark();
    const auto& nodes = canvas.shownNodes();
    ASSERT_GE(nodes.size(), 10u);
    GraphDrawing::GraphFrameInput input = inputOf(canvas, size, dark);
    GraphDrawing::GraphFrameInput selected = input;
    selected.selectedId = nodes[0].id;

    for (double dpr : {1.0, 2.0}) {
        auto blank = [&] {
            QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            image.fill(dark.paper);
            return image;
        };
        auto paint = [&](GraphPlanPainter& painter, const GraphFramePlan& plan, bool reveal) {
            QImage image = blank();
            QPainter target(&image);
            if (reveal) painter.paintRevealFrame(target, plan, dark.paper);
            else painter.paintFrame(target, plan, dark.paper);
            return image;
        };
        GraphPlanPainter layered;
        int fromLayer = 0, emphasisedFrames = 0;
        const int frames = 16;
        for (int frame = 0; frame < 2 * frames; ++frame) {
            SCOPED_TRACE("dpr " + std::to_string(int(dpr)) + " frame " + std::to_string(frame));
            input.bloomProgress = selected.bloomProgress = double(frame % frames) / frames;
            const GraphFramePlan plan = GraphDrawing::drawGraph(frame >= frames / 2 ? selected : input);
            const QImage over = paint(layered, plan, true);
            fromLayer += layered.lastFrame() == GraphPlanPainter::LastFrame::fromRevealLayer;
            GraphPlanPainter plain;
            plain.setLayerCache(false);
            const QImage full = paint(plain, plan, false);
            // Where the emphasised edges lie.
            GraphFramePlan emphasised{plan.size, {}};
            for (const GraphPrimitive& p : plan.primitives)
                if (p.role == GraphRole::edge && p.color != dark.edge) emphasised.primitives.push_back(p);
            emphasisedFrames += !emphasised.primitives.empty();
            GraphPlanPainter maskPainter;
            const QImage mask = paint(maskPainter, emphasised, false);
            const QRgb paper = blank().pixel(0, 0);
            int differing = 0, largest = 0;
            for (int y = 0; y < full.height(); ++y) {
                const auto* fullLine = reinterpret_cast<const QRgb*>(full.constScanLine(y));
                const auto* overLine = reinterpret_cast<const QRgb*>(over.constScanLine(y));
                const auto* maskLine = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
                for (int x = 0; x < full.width(); ++x) {
                    const QRgb a = fullLine[x], b = overLine[x];
                    if (a == b || maskLine[x] != paper) continue;
                    ++differing;
                    largest = std::max({largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b))});
                }
            }
            EXPECT_LE(largest, 2);
            EXPECT_LE(differing, full.width() * full.height() / 500);
        }
        EXPECT_EQ(fromLayer, 2 * frames);
        EXPECT_GT(emphasisedFrames, 0);
    }
}

// A frame handed out keeps its pixels while the painter goes on painting the next ones
// elsewhere; once it is let go, the painter paints into it again rather than into new images.
TEST_F(GraphRenderTest, AFrameHandedOutKeepsItsPixels) {
    GraphCanvasView canvas(*model, rig.clock);
    canvas.resize(QSize(640, 480));
    canvas.show();
    const DudurerOdurovu& dark = DudurerOdurovu::dark();
    GraphPlanPainter painter;
    auto frameAt = [&](double progress) {
        return painter.frameImage(canvas.drawGraph(QSizeF(640, 480), rig.clock.now(), progress, dark), dark.paper, 2);
    };
    const QImage first = frameAt(1);
    const QImage kept = first.copy();
    const QImage second = frameAt(0.5);
    EXPECT_EQ(first, kept);
    EXPECT_NE(second, first);
    EXPECT_EQ(second.devicePixelRatio(), 2);

    std::set<const uchar*> images;
    for (int frame = 0; frame < 6; ++frame) images.insert(frameAt(frame % 2 ? 1 : 0.5).constBits());
    EXPECT_LE(images.size(), 3u);
}

namespace {

// Runs the event loop until the canvas has no frame in the making (or ten seconds passed).
void settleFrames(const GraphCanvasView& canvas) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (canvas.isFramePending() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
    return differing;
}

} // namespace

// Frames are made off the UI thread: a change on the model reaches the screen once the event
// loop has run, as the same picture a frame made at once shows, and a frame coming back from
// the pool after a newer one was shown does not replace it.
TEST_F(GraphRenderTest, FramesMadeOnThePoolShowTheNewestState) {
    GraphCanvasView canvas(*model, rig.clock);
    canvas.hudBars()->hide(); // the frame's own pixels: the bars name a beam at once, on the UI thread
    canvas.resize(928, 720);
    canvas.show();
    settleFrames(canvas);
    const auto& nodes = canvas.shownNodes();
    ASSERT_GE(nodes.size(), 10u);
    const QImage still = canvas.grab().toImage();

    int shown = 0;
    QObject::connect(&canvas, &GraphCanvasView::frameShown, [&] { ++shown; });
    model->triggerBeam({nodes[4].id, nodes[7].id}, "claude-code");
    EXPECT_TRUE(canvas.isFramePending());
    EXPECT_EQ(differingPixels(canvas.grab().toImage(), still), 0); // nothing drawn on the UI thread yet
    settleFrames(canvas);
    EXPECT_GE(shown, 1);
    const QImage beamed = canvas.grab().toImage();
    EXPECT_GT(differingPixels(beamed, still), 0);
    canvas.finishFrame();
    EXPECT_EQ(differingPixels(canvas.grab().toImage(), beamed), 0);

    // A frame ordered, then a newer one made at once: the older one coming back is dropped.
    // With one pool thread, as on a one-core machine, neither waits for the other for good.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    model->setSelectedNode(nodes[3]);
    QCoreApplication::processEvents(); // the pool starts on the selection
    ASSERT_TRUE(canvas.isFramePending());
    model->setGraphMode(GraphRenderMode::graphify);
    canvas.finishFrame();
    const QImage newest = canvas.grab().toImage();
    settleFrames(canvas);
    EXPECT_EQ(differingPixels(canvas.grab().toImage(), newest), 0);
    pool->setMaxThreadCount(threads);
}

// The laid-out strokes of every edge and the images that only speed up frames following one
// another are given back once the canvas stays still, and at once when it is hidden; frames
// made afterwards, which lay them out again, show the same pixels.
TEST_F(GraphRenderTest, AStillCanvasGivesBackThePaintersWorkingMemory) {
    GraphCanvasView canvas(*model, rig.clock);
    canvas.hudBars()->hide();
    canvas.resize(928, 720);
    canvas.show();
    settleFrames(canvas);
    const auto& nodes = canvas.shownNodes();
    ASSERT_GE(nodes.size(), 10u);
    model->setSelectedNode(nodes[3]);
    settleFrames(canvas);
    const QImage selected = canvas.grab().toImage();
    EXPECT_GT(canvas.painterWorkingMemory(), 0u);

    EXPECT_TRUE(processEventsUntil([&] { return canvas.painterWorkingMemory() == 0; },
                                   3 * GraphCanvasView::kWorkingMemoryHoldMilliseconds));
    canvas.finishFrame();
    EXPECT_EQ(differingPixels(canvas.grab().toImage(), selected), 0);
    EXPECT_EQ(canvas.lastFrame(), GraphPlanPainter::LastFrame::fromSteadyLayer); // the steady layer stayed

    // Another selection paints its emphasised edges again, as a canvas that never let go does.
    model->setSelectedNode(nodes[5]);
    canvas.finishFrame();
    EXPECT_GT(canvas.painterWorkingMemory(), 0u);
    EXPECT_EQ(differingPixels(canvas.grab().toImage(), paintCanvas(canvas, rig.clock.now(), 1, Theme::of(&canvas), 1)),
              0);

    canvas.hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(canvas.painterWorkingMemory(), 0u);
}

// The canvas keeps no texts of its nodes; a click still selects the model's node, texts and all.
TEST_F(GraphRenderTest, TheCanvasKeepsNoNodeTextsAndAClickSelectsTheModelsNode) {
    GraphCanvasView canvas(*model, rig.clock);
    canvas.resize(928, 720);
    canvas.show();
    settleFrames(canvas);
    ASSERT_EQ(canvas.shownNodes().size(), model->filteredGraphNodes().size());
    for (const MemoryNode& node : canvas.shownNodes()) {
        EXPECT_TRUE(node.content.empty() && node.summary.empty() && node.citations.empty()) << node.id;
    }
    const MemoryNode& target = canvas.shownNodes()[4];
    model->setSelectedNode(std::nullopt);
    const QPointF at = canvas.worldToScreen(canvas.layout().placements.at(target.id).position, QSizeF(canvas.size()));
    canvas.selectNearestNode(at, QSizeF(canvas.size()));
    ASSERT_TRUE(model->selectedNode());
    const auto full = std::find_if(model->nodes().begin(), model->nodes().end(),
                                   [&](const MemoryNode& n) { return n.id == model->selectedNode()->id; });
    ASSERT_NE(full, model->nodes().end());
    EXPECT_EQ(*model->selectedNode(), *full);
    EXPECT_FALSE(model->selectedNode()->content.empty());
}
