#pragma once

// What the pointer and the canvas's controls do to the view, as plain functions of the
// view's values: the pan-and-tap drag, picking the node under a click, the zoom steps and
// pinch, the bloom reveal's play and pause, and the quick beam's query text. The canvas
// widget only turns its events into calls of these.

#include <optional>
#include <string>
#include <vector>

#include <QPointF>
#include <QSizeF>
#include <QString>

#include "DirozIzoz/Models.hpp"
#include "GraphCanvasView/GraphLayoutEngine.hpp"

namespace zavri::GraphInteraction {

// A drag moves the view only once it has travelled this far from where it began.
inline constexpr double kPanThreshold = 4;
// A drag that ends closer than this to where it began is a click.
inline constexpr double kTapThreshold = 5;
// A node is picked only when its centre lies strictly closer than this, in screen points.
inline constexpr double kHitRadius = 24;
inline constexpr double kMinZoom = 0.35;
inline constexpr double kMaxZoom = 2.8;
inline constexpr double kZoomStep = 0.18;
// A paused reveal at or beyond this replays from the start.
inline constexpr double kBloomRestartThreshold = 0.99;
// Ctrl+wheel zooms by this factor per notch (120 eighths of a degree) of the wheel.
inline constexpr double kWheelZoomFactor = 1.1;

inline constexpr char kQuickBeamDefaultQuery[] = "architecture decisions memory retrieval";
inline constexpr int64_t kQuickBeamBudget = 900;
inline constexpr char kQuickBeamAgent[] = "studio";

// One press-move-release of the pointer on the canvas.
struct PanDrag {
    bool active = false;
    QSizeF startOffset{0, 0}; // the pan offset when the drag began

    // A movement `translation` away from where the drag began, with the view at `pan`:
    // the pan offset to show. The first movement (a press counts) starts the drag.
    QSizeF moved(QSizeF pan, QPointF translation);
    // Ends the drag; true when it was a click.
    bool ended(QPointF translation);
};

// The world position of each of `nodes` in `layout`, in the nodes' order; not a number where
// a node has no placement. Kept beside the nodes and the layout, so that a click walks one
// compact list instead of looking every node up by its id.
std::vector<GraphPoint> placedPositions(const std::vector<MemoryNode>& nodes, const GraphLayoutSnapshot& layout);

// The index of the position whose screen point lies nearest to `point` and strictly within
// the hit radius, the earliest on ties; positions that are not a number never count.
std::optional<size_t> nearestNode(const std::vector<GraphPoint>& positions, QPointF point, QSizeF canvasSize,
                                  QSizeF panOffset, double zoomScale);
// The same over `nodes` as placed in `layout`.
std::optional<size_t> nearestNode(const std::vector<MemoryNode>& nodes, const GraphLayoutSnapshot& layout,
                                  QPointF point, QSizeF canvasSize, QSizeF panOffset, double zoomScale);

double clampZoom(double zoom);
double zoomIn(double zoom);
double zoomOut(double zoom);
// A pinch that has scaled by `cumulative` since it began at `baseZoom`.
double pinchZoom(double baseZoom, double cumulative);
// The pinch's scale since it began, after one more event's delta (events carry deltas).
double accumulatePinch(double cumulative, double delta);
// The zoom after a Ctrl+wheel turn of `angleDelta` eighths of a degree (positive: in).
double wheelZoom(double zoom, int angleDelta);

// The bloom reveal's playback.
struct Bloom {
    bool playing = false;
    double startedAt = 0;        // seconds; what a running reveal counts from
    double pausedProgress = 1.0; // shown while not playing
};
inline constexpr double kBloomDuration = 5.2;
double bloomProgress(const Bloom& bloom, double now);
// Pauses a running reveal where it is; resumes a paused one, or replays a finished one.
Bloom toggledBloom(const Bloom& bloom, double now);

// The quick beam's query: the field's text trimmed, or the default query when blank.
std::string quickBeamQuery(const QString& fieldText);

} // namespace zavri::GraphInteraction
