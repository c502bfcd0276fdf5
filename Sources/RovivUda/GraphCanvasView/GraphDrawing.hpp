#pragma once

// The drawing passes of the graph canvas. They read the frame's inputs and append
// primitives to a frame plan; they draw nothing themselves.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointF>
#include <QSizeF>
#include <QString>

#include "DirozIzoz/Models.hpp"
#include "GraphCanvasView/GraphFramePlan.hpp"
#include "GraphCanvasView/GraphLayoutEngine.hpp"
#include "RovorovUdoze/DudurerOdurovu.hpp"

namespace zavri::GraphDrawing {

// The size of a one-line text in the monospaced system font of `fontSize` points,
// measured within the proposed box.
using TextMeasure = std::function<QSizeF(const QString& text, double fontSize, QSizeF proposal)>;

// Measures with the platform's font metrics. Made on the GUI thread; measures on any thread.
TextMeasure fontMetricsMeasure();

// Seconds between 1970 and 1 January 2001, the epoch of the breathing pulse.
inline constexpr double kReferenceDateOffset = 978307200;

// Everything one frame is drawn from.
struct GraphFrameInput {
    const std::vector<MemoryNode>* nodes = nullptr; // the filtered nodes, in the model's order
    const std::vector<MemoryEdge>* edges = nullptr; // the filtered edges, in the model's order
    GraphRenderMode mode = GraphRenderMode::gource;
    std::optional<std::string> selectedId;
    std::vector<std::string> beamIds;
    std::string beamAgent;
    double beamStartedAt = 0; // seconds since 1970
    const GraphLayoutSnapshot* layout = nullptr;
    QSizeF size{800, 600};
    QSizeF panOffset{0, 0};
    double zoomScale = 1;
    double now = 0; // seconds since 1970
    double bloomProgress = 1;
    const DudurerOdurovu* theme = nullptr;
    TextMeasure measure;
};

// The screen point of a world point.
QPointF worldToScreen(GraphPoint point, QSizeF size, QSizeF panOffset, double zoomScale);

// The whole frame, back to front.
GraphFramePlan drawGraph(const GraphFrameInput& input);

// The frame's first passes alone: the backdrop, the orbits or cluster frames and the edges
// (what the canvas keeps as a layer beneath beams and nodes).
GraphFramePlan drawBeneathBeams(const GraphFrameInput& input);

// A node's reveal at progress p with its threshold t; the node is drawn above 0.01.
double nodeReveal(double p, double threshold);

// A label as shown: more than 24 characters keep their first 22 and "…".
QString displayedLabel(const std::string& label);

// The passes, each appending to `plan`; `center` is the screen point of the world origin.
void drawArchitecturalBackdrop(GraphFramePlan& plan, const GraphFrameInput& input, QPointF center);
void drawGourceOrbits(GraphFramePlan& plan, const GraphFrameInput& input, QPointF center);
void drawConstellationClusters(GraphFramePlan& plan, const GraphFrameInput& input);
void drawEdges(GraphFramePlan& plan, const GraphFrameInput& input, QPointF center);
void drawAgentRetrievalBeams(GraphFramePlan& plan, const GraphFrameInput& input, QPointF center);

} // namespace zavri::GraphDrawing
