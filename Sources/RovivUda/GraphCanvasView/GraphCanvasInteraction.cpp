// What the pointer and the heads-up bars do to the graph canvas: the widget's events and
// actions, each a call of the plain rules in GraphInteraction.

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "GraphCanvasView/GraphCanvasView.hpp"
#include "Platform/Clock.hpp"

namespace zavri {

void GraphCanvasView::selectNearestNode(QPointF point, QSizeF canvasSize) {
    // The layout on screen stays until a newer one arrives, and the nodes it is drawn with are
    // the filtered nodes it places: the pick positions are exactly those, so a click while a
    // layout is computed elsewhere picks what the user sees.
    const auto nearest = GraphInteraction::nearestNode(pickPositions_, point, canvasSize, panOffset_, zoomScale_);
    if (!nearest) return;
    // The canvas keeps no texts of its nodes: the selection is the model's node, texts and all.
    if (const auto index = state_.adjacency().nodeIndex((*nodes_)[*nearest].id))
        state_.setSelectedNode(state_.nodes()[*index]);
}

void GraphCanvasView::zoomOut() {
    gestureBaseZoom_ = GraphInteraction::zoomOut(zoomScale_);
    setZoomScale(gestureBaseZoom_);
}

void GraphCanvasView::zoomIn() {
    gestureBaseZoom_ = GraphInteraction::zoomIn(zoomScale_);
    setZoomScale(gestureBaseZoom_);
}

void GraphCanvasView::resetZoomAndCenter() {
    gestureBaseZoom_ = 1.0;
    zoomScale_ = 1.0;
    setPanOffset({0, 0});
}

void GraphCanvasView::toggleBloomPlayback() {
    const GraphInteraction::Bloom next = GraphInteraction::toggledBloom(bloom_, clock_.now());
    setBloom(next.playing, next.startedAt, next.pausedProgress);
}

void GraphCanvasView::runQuickBeam() {
    state_.runQuery(GraphInteraction::quickBeamQuery(quickBeamQuery_), GraphInteraction::kQuickBeamBudget, false,
                    std::nullopt, GraphInteraction::kQuickBeamAgent);
}

void GraphCanvasView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || drag_.active) return QWidget::mousePressEvent(event);
    dragOrigin_ = event->position();
    dragCanvasSize_ = canvasSize_;
    // The press is the drag's first report: the drag begins here, even for a plain click.
    drag_.moved(panOffset_, {0, 0});
    event->accept();
}

void GraphCanvasView::mouseMoveEvent(QMouseEvent* event) {
    if (!drag_.active) return QWidget::mouseMoveEvent(event);
    const QSizeF pan = drag_.moved(panOffset_, event->position() - dragOrigin_);
    if (pan != panOffset_) setPanOffset(pan);
    event->accept();
}

void GraphCanvasView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !drag_.active) return QWidget::mouseReleaseEvent(event);
    const QPointF translation = event->position() - dragOrigin_;
    const QSizeF pan = drag_.moved(panOffset_, translation); // the release's own movement
    if (pan != panOffset_) setPanOffset(pan);
    if (drag_.ended(translation)) selectNearestNode(event->position(), dragCanvasSize_);
    event->accept();
}

void GraphCanvasView::wheelEvent(QWheelEvent* event) {
    // X11 sends no pinch: Ctrl with the wheel zooms instead, within the same range, and as
    // a finished pinch it leaves the base at the zoom shown.
    const int angle = event->angleDelta().y();
    if (!(event->modifiers() & Qt::ControlModifier) || angle == 0) return QWidget::wheelEvent(event);
    gestureBaseZoom_ = GraphInteraction::wheelZoom(zoomScale_, angle);
    setZoomScale(gestureBaseZoom_);
    event->accept();
}

bool GraphCanvasView::event(QEvent* event) {
    if (event->type() != QEvent::NativeGesture) return QWidget::event(event);
    const auto* gesture = static_cast<QNativeGestureEvent*>(event);
    switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture: pinchScale_ = 1; break;
    case Qt::ZoomNativeGesture:
        // Each event carries the change since the previous one.
        pinchScale_ = GraphInteraction::accumulatePinch(pinchScale_, gesture->value());
        setZoomScale(GraphInteraction::pinchZoom(gestureBaseZoom_, pinchScale_));
        break;
    case Qt::EndNativeGesture:
        gestureBaseZoom_ = zoomScale_;
        pinchScale_ = 1;
        break;
    default: return QWidget::event(event);
    }
    event->accept();
    return true;
}

} // namespace zavri
