/*
 * Turns pointer travel, zoom input, bloom timing and query text into new view values. Apart from
 * PanDrag, which remembers where a drag began, the functions keep no state: the caller passes in
 * the current value and stores the result. Zoom results stay between kMinZoom and kMaxZoom, given
 * a starting zoom in that range, and bloom times are seconds on one clock chosen by the caller.
 */
#include "GraphCanvasView/GraphInteraction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "GraphCanvasView/GraphDrawing.hpp"

namespace zavri::GraphInteraction {

namespace {

double length(QPointF translation) { return std::hypot(translation.x(), translation.y()); }

} // namespace

// The translation is the whole distance from the press, so it is added to the stored start and not
// to the current pan. From a start of (10, 0), a translation of (6, 8) has length 10 and gives
// (16, 8).
QSizeF PanDrag::moved(QSizeF pan, QPointF translation) {
    if (!active) {
        startOffset = pan;
        active = true;
    }
    // Below the threshold the view keeps whatever offset it has: it neither follows the
    // pointer nor springs back when the pointer returns near the start.
    if (length(translation) < kPanThreshold) return pan;
    return {startOffset.width() + translation.x(), startOffset.height() + translation.y()};
}

bool PanDrag::ended(QPointF translation) {
    // startOffset needs no reset, as the next first movement overwrites it.
    active = false;
    return length(translation) < kTapThreshold;
}

std::vector<GraphPoint> placedPositions(const std::vector<MemoryNode>& nodes, const GraphLayoutSnapshot& layout) {
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    std::vector<GraphPoint> positions;
    positions.reserve(nodes.size());
    for (const MemoryNode& node : nodes) {
        auto placed = layout.placements.find(node.id);
        // A placeholder is pushed for an unplaced node so that index i still means nodes[i].
        positions.push_back(placed == layout.placements.end() ? GraphPoint{kNone, kNone} : placed->second.position);
    }
    return positions;
}

std::optional<size_t> nearestNode(const std::vector<GraphPoint>& positions, QPointF point, QSizeF canvasSize,
                                  QSizeF panOffset, double zoomScale) {
    std::optional<size_t> best;
    // Starting at the hit radius lets one strict comparison enforce both the limit and the
    // earliest-wins rule.
    double bestDistance = kHitRadius;
    for (size_t i = 0; i < positions.size(); ++i) {
        if (std::isnan(positions[i].x)) continue;
        const QPointF at = GraphDrawing::worldToScreen(positions[i], canvasSize, panOffset, zoomScale);
        const double distance = std::hypot(at.x() - point.x(), at.y() - point.y());
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<size_t> nearestNode(const std::vector<MemoryNode>& nodes, const GraphLayoutSnapshot& layout,
                                  QPointF point, QSizeF canvasSize, QSizeF panOffset, double zoomScale) {
    return nearestNode(placedPositions(nodes, layout), point, canvasSize, panOffset, zoomScale);
}

double clampZoom(double zoom) { return std::min(std::max(zoom, kMinZoom), kMaxZoom); }

double zoomIn(double zoom) { return std::min(zoom + kZoomStep, kMaxZoom); }

double zoomOut(double zoom) { return std::max(zoom - kZoomStep, kMinZoom); }

double pinchZoom(double baseZoom, double cumulative) { return clampZoom(cumulative * baseZoom); }

double accumulatePinch(double cumulative, double delta) { return cumulative * (1 + delta); }

double wheelZoom(double zoom, int angleDelta) {
    // Dividing by 120.0 keeps partial notches: a delta of 60 scales by the square root of 1.1,
    // where integer division would give no zoom.
    return clampZoom(zoom * std::pow(kWheelZoomFactor, angleDelta / 120.0));
}

double bloomProgress(const Bloom& bloom, double now) {
    if (!bloom.playing) return bloom.pausedProgress;
    // A clock reading before startedAt counts as zero progress; 2.6 seconds in gives 0.5.
    return std::min(std::max(now - bloom.startedAt, 0.0) / kBloomDuration, 1.0);
}

Bloom toggledBloom(const Bloom& bloom, double now) {
    if (bloom.playing) return {false, bloom.startedAt, bloomProgress(bloom, now)};
    // Resuming at 0.25 sets the start 1.3 seconds back, a quarter of 5.2.
    const double p = bloom.pausedProgress >= kBloomRestartThreshold ? 0.0 : bloom.pausedProgress;
    // Counted back from now, so that the reveal goes on exactly from p.
    return {true, now - p * kBloomDuration, p};
}

std::string quickBeamQuery(const QString& fieldText) {
    const QString trimmed = fieldText.trimmed();
    return trimmed.isEmpty() ? std::string(kQuickBeamDefaultQuery) : trimmed.toStdString();
}

} // namespace zavri::GraphInteraction
