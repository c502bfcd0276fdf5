#include "RovivUda/GraphCanvasView/GraphCanvasView.hpp"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>

#include "RovivUda/DedozIvoZedar/DedozIvoZedar.hpp"
#include "RovivUda/Platform/Clock.hpp"
#include "RovivUda/RovorovUdoze/Theme.hpp"

namespace zavri {

namespace {

// The bloom order and the layout of the render mode; no value when stopped on the way.
std::optional<GraphLayoutSnapshot> computeLayout(GraphRenderMode mode, const std::vector<MemoryNode>& nodes,
                                                 const std::vector<MemoryEdge>& edges, std::stop_token stop) {
    auto bloom = GraphLayoutEngine::computeBloomOrder(nodes);
    if (stop.stop_requested()) return std::nullopt;
    if (mode == GraphRenderMode::graphify)
        return GraphLayoutEngine::computeGraphifyConstellation(nodes, edges, bloom, stop);
    return GraphLayoutEngine::computeGourceRadial(nodes, edges, bloom);
}

} // namespace

bool GraphCanvasView::needsWorker(GraphRenderMode mode, size_t nodeCount) {
    if (mode == GraphRenderMode::graphify) return GraphLayoutEngine::graphifyWork(nodeCount) > synchronousLayoutWork;
    return nodeCount > synchronousRadialNodes;
}

GraphCanvasView::GraphCanvasView(DedozIvoZedar& state, QWidget* parent)
    : GraphCanvasView(state, Clock::system(), parent) {}

GraphCanvasView::GraphCanvasView(DedozIvoZedar& state, const Clock& clock, QWidget* parent)
    : QWidget(parent), state_(state), clock_(clock), bloomStartedAt_(DedozIvoZedar::distantPast) {
    setAttribute(Qt::WA_OpaquePaintEvent); // every frame paints the whole area
    frameTimer_.setTimerType(Qt::PreciseTimer);
    frameTimer_.setInterval(34); // at most 30 frames a second, even when a tick comes early
    connect(&frameTimer_, &QTimer::timeout, this, &GraphCanvasView::tick);

    for (auto signal : {&DedozIvoZedar::nodesChanged, &DedozIvoZedar::edgesChanged,
                        &DedozIvoZedar::enabledLayersChanged, &DedozIvoZedar::selectedRepoFilterChanged}) {
        connect(&state_, signal, this, [this] {
            // A reload that brings back the same lists changes nothing on the canvas.
            if (!refreshGraph()) return;
            recomputeIfFingerprintChanged();
            update();
        });
    }
    connect(&state_, &DedozIvoZedar::graphModeChanged, this, [this] {
        recomputeIfFingerprintChanged();
        update();
    });
    for (auto signal : {&DedozIvoZedar::selectedNodeChanged, &DedozIvoZedar::activeBeamNodeIdsChanged,
                        &DedozIvoZedar::activeBeamAgentChanged, &DedozIvoZedar::beamStartedAtChanged}) {
        connect(&state_, signal, this, qOverload<>(&QWidget::update));
    }
    refreshGraph();
}

GraphCanvasView::~GraphCanvasView() { stopWorkers(); }

void GraphCanvasView::stopWorkers() {
    for (Worker& worker : workers_) worker.thread.request_stop();
    workers_.clear(); // joins: each worker notices the stop within one row of its force pass
}

void GraphCanvasView::setPanOffset(QSizeF offset) {
    panOffset_ = offset;
    update();
}

void GraphCanvasView::setZoomScale(double zoom) {
    zoomScale_ = zoom;
    update();
}

void GraphCanvasView::setBloom(bool playing, double startedAt, double pausedProgress) {
    isBloomPlaying_ = playing;
    bloomStartedAt_ = startedAt;
    pausedBloomProgress_ = pausedProgress;
    update();
}

bool GraphCanvasView::refreshGraph() {
    std::vector<MemoryNode> nodes = state_.filteredGraphNodes();
    std::vector<MemoryEdge> edges = state_.filteredGraphEdges();
    if (nodes == nodes_ && edges == edges_) return false;
    nodes_ = std::move(nodes);
    edges_ = std::move(edges);
    return true;
}

std::string GraphCanvasView::layoutFingerprint() const {
    std::string fingerprint(rawValue(state_.graphMode()));
    fingerprint += '|';
    fingerprint += std::to_string(edges_.size());
    fingerprint += '|';
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (i) fingerprint += ',';
        fingerprint += nodes_[i].id;
    }
    return fingerprint;
}

void GraphCanvasView::recomputeIfFingerprintChanged() {
    if (!appeared_) return; // the first layout is made when the canvas appears
    if (layoutFingerprint() != layoutFingerprint_) recomputeLayout();
}

void GraphCanvasView::recomputeLayout() {
    const GraphRenderMode mode = state_.graphMode();
    std::string fingerprint = layoutFingerprint();
    layoutFingerprint_ = fingerprint;

    // A newer request makes every running layout stale.
    for (Worker& worker : workers_) worker.thread.request_stop();
    std::erase_if(workers_, [](const Worker& worker) { return worker.done->load(); });
    pendingFingerprint_.clear();

    if (nodes_.empty()) {
        takeLayout(GraphLayoutSnapshot::empty());
        return;
    }
    if (!needsWorker(mode, nodes_.size())) {
        takeLayout(*computeLayout(mode, nodes_, edges_, {}));
        return;
    }

    // Off the UI thread. The result is handed back through the application object, and
    // taken only while it is still the newest request and the canvas still exists.
    pendingFingerprint_ = fingerprint;
    auto done = std::make_shared<std::atomic<bool>>(false);
    QPointer<GraphCanvasView> canvas(this);
    std::jthread thread([mode, nodes = nodes_, edges = edges_, fingerprint, canvas, done](std::stop_token stop) mutable {
        auto layout = computeLayout(mode, nodes, edges, stop);
        if (layout && !stop.stop_requested()) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [canvas = std::move(canvas), layout = std::move(*layout), fingerprint = std::move(fingerprint)]() mutable {
                    if (canvas && fingerprint == canvas->pendingFingerprint_) {
                        canvas->pendingFingerprint_.clear();
                        canvas->takeLayout(std::move(layout));
                    }
                },
                Qt::QueuedConnection);
        }
        done->store(true);
    });
    workers_.push_back({std::move(thread), std::move(done)});
}

void GraphCanvasView::takeLayout(GraphLayoutSnapshot layout) {
    layout_ = std::move(layout);
    update();
    emit layoutChanged();
}

double GraphCanvasView::currentBloomProgress(double now) const {
    if (!isBloomPlaying_) return pausedBloomProgress_;
    return std::min(std::max(now - bloomStartedAt_, 0.0) / bloomDuration, 1.0);
}

QPointF GraphCanvasView::worldToScreen(GraphPoint point, QSizeF size) const {
    return GraphDrawing::worldToScreen(point, size, panOffset_, zoomScale_);
}

QSizeF GraphCanvasView::measureText(const QString& text, double fontSize, QSizeF proposal) const {
    const QPair<QString, int> key(text, int(std::lround(fontSize * 100)));
    auto it = measured_.constFind(key);
    if (it != measured_.constEnd()) return *it;
    static const GraphDrawing::TextMeasure measure = GraphDrawing::fontMetricsMeasure();
    if (measured_.size() > 20000) measured_.clear();
    // Every text of the canvas fits one line of the proposals used (240 points wide).
    return *measured_.insert(key, measure(text, fontSize, proposal));
}

GraphFramePlan GraphCanvasView::drawGraph(QSizeF size, double now, double bloomProgress,
                                          const DudurerOdurovu& theme) const {
    return GraphDrawing::drawGraph(frameInput(size, now, bloomProgress, theme));
}

GraphDrawing::GraphFrameInput GraphCanvasView::frameInput(QSizeF size, double now, double bloomProgress,
                                                          const DudurerOdurovu& theme) const {
    GraphDrawing::GraphFrameInput input;
    input.nodes = &nodes_;
    input.edges = &edges_;
    input.mode = state_.graphMode();
    if (state_.selectedNode()) input.selectedId = state_.selectedNode()->id;
    input.beamIds = state_.activeBeamNodeIds();
    input.beamAgent = state_.activeBeamAgent();
    input.beamStartedAt = state_.beamStartedAt();
    input.layout = &layout_;
    input.size = size;
    input.panOffset = panOffset_;
    input.zoomScale = zoomScale_;
    input.now = now;
    input.bloomProgress = bloomProgress;
    input.theme = &theme;
    input.measure = [this](const QString& text, double fontSize, QSizeF proposal) {
        return measureText(text, fontSize, proposal);
    };
    return input;
}

void GraphCanvasView::tick() {
    const double p = currentBloomProgress(clock_.now());
    const bool revealing = isBloomPlaying_;
    if (isBloomPlaying_ && p >= 1) {
        pausedBloomProgress_ = 1.0;
        isBloomPlaying_ = false;
    }
    // Only a reveal and a beam move with the clock; any other change asks for its own
    // repaint, so a still picture is not drawn again 30 times a second.
    if (revealing || !state_.activeBeamNodeIds().empty()) update();
}

void GraphCanvasView::paintEvent(QPaintEvent*) {
    const double now = clock_.now();
    const DudurerOdurovu theme = Theme::of(this);
    const double progress = currentBloomProgress(now);
    GraphDrawing::GraphFrameInput input = frameInput(QSizeF(size()), now, progress, theme);
    const GraphFramePlan plan = GraphDrawing::drawGraph(input);
    QPainter painter(this);
    if (isBloomPlaying_) {
        painter_.paintFrame(painter, plan, theme.paper);
        return;
    }
    // The same frame without selection, highlights and beams: what stays when an agent's
    // query or a click changes only those, so the painter keeps its picture.
    input.selectedId.reset();
    input.beamIds.clear();
    input.beamAgent.clear();
    painter_.paintFrame(painter, plan, GraphDrawing::drawGraph(input), theme.paper);
}

void GraphCanvasView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    frameTimer_.start();
    if (!appeared_) {
        appeared_ = true;
        canvasSize_ = QSizeF(size());
        recomputeLayout();
    }
}

void GraphCanvasView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frameTimer_.stop();
}

void GraphCanvasView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    canvasSize_ = QSizeF(size());
}

} // namespace zavri
