#include "GraphCanvasView/GraphCanvasView.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "DedozIvoZedar/Threads.hpp"
#include "GraphCanvasView/GraphHudBars.hpp"
#include "Platform/Clock.hpp"
#include "DirozIzoz/FreeMemory.hpp"
#include "RovorovUdoze/Theme.hpp"

namespace zavri {

namespace {

// The bloom order and the layout of the render mode; no value when stopped on the way.
// `threads` share the force-directed layout's repulsion.
std::optional<GraphLayoutSnapshot> computeLayout(GraphRenderMode mode, const std::vector<MemoryNode>& nodes,
                                                 const std::vector<MemoryEdge>& edges, std::stop_token stop,
                                                 unsigned threads) {
    auto bloom = GraphLayoutEngine::computeBloomOrder(nodes);
    if (stop.stop_requested()) return std::nullopt;
    if (mode == GraphRenderMode::graphify)
        return GraphLayoutEngine::computeGraphifyConstellation(nodes, edges, bloom, stop, threads);
    return GraphLayoutEngine::computeGourceRadial(nodes, edges, bloom);
}

} // namespace

bool GraphCanvasView::needsWorker(GraphRenderMode mode, size_t nodeCount) {
    if (mode == GraphRenderMode::graphify) return GraphLayoutEngine::graphifyWork(nodeCount) > kSynchronousLayoutWork;
    return nodeCount > kSynchronousRadialNodes;
}

GraphCanvasView::GraphCanvasView(DedozIvoZedar& state, QWidget* parent)
    : GraphCanvasView(state, Clock::system(), parent) {}

GraphCanvasView::GraphCanvasView(DedozIvoZedar& state, const Clock& clock, QWidget* parent)
    : QWidget(parent),
      state_(state),
      clock_(clock),
      layout_(std::make_shared<const GraphLayoutSnapshot>()),
      bloom_{false, DedozIvoZedar::kDistantPast, 1.0},
      nodes_(std::make_shared<const std::vector<MemoryNode>>()),
      edges_(std::make_shared<const std::vector<MemoryEdge>>()),
      maker_(std::make_shared<GraphFrameMaker>()) {
    setAttribute(Qt::WA_OpaquePaintEvent); // every frame paints the whole area
    frameTimer_.setTimerType(Qt::PreciseTimer);
    frameTimer_.setInterval(34); // at most 30 frames a second, even when a tick comes early
    connect(&frameTimer_, &QTimer::timeout, this, &GraphCanvasView::tick);
    workingMemoryTimer_.setSingleShot(true);
    workingMemoryTimer_.setInterval(kWorkingMemoryHoldMilliseconds);
    connect(&workingMemoryTimer_, &QTimer::timeout, this, &GraphCanvasView::releaseWorkingMemory);

    for (auto signal : {&DedozIvoZedar::nodesChanged, &DedozIvoZedar::edgesChanged,
                        &DedozIvoZedar::enabledLayersChanged, &DedozIvoZedar::selectedRepoFilterChanged}) {
        connect(&state_, signal, this, [this] {
            // A reload that brings back the same lists changes nothing on the canvas.
            if (!refreshGraph()) return;
            recomputeIfFingerprintChanged();
            askFrame();
            emit graphChanged();
        });
    }
    connect(&state_, &DedozIvoZedar::graphModeChanged, this, [this] {
        recomputeIfFingerprintChanged();
        askFrame();
    });
    for (auto signal : {&DedozIvoZedar::selectedNodeChanged, &DedozIvoZedar::activeBeamNodeIdsChanged,
                        &DedozIvoZedar::activeBeamAgentChanged, &DedozIvoZedar::beamStartedAtChanged}) {
        connect(&state_, signal, this, &GraphCanvasView::askFrame);
    }
    refreshGraph();
    hud_ = new GraphHudBars(*this, state_);
}

GraphCanvasView::~GraphCanvasView() {
    stopWorkers();
    // Waits for the frame being painted, if any; one still queued ends without painting.
    maker_->retire();
    maker_->waitForThePool();
    // What the canvas held is freed after this body, on the next turn of the event loop
    // the system gets it back (the Graph tab was left, or the window closed).
    if (QCoreApplication::instance())
        QTimer::singleShot(0, QCoreApplication::instance(), [] { runInBackground(handBackFreeMemory); });
}

void GraphCanvasView::stopWorkers() {
    for (Worker& worker : workers_) worker.thread.request_stop();
    workers_.clear(); // joins: each worker notices the stop within one row of its force pass
}

void GraphCanvasView::setPanOffset(QSizeF offset) {
    panOffset_ = offset;
    askFrame();
    emit viewChanged();
}

void GraphCanvasView::setZoomScale(double zoom) {
    zoomScale_ = zoom;
    askFrame();
    emit viewChanged();
}

void GraphCanvasView::setBloom(bool playing, double startedAt, double pausedProgress) {
    bloom_ = {playing, startedAt, pausedProgress};
    askFrame();
    emit viewChanged();
}

bool GraphCanvasView::refreshGraph() {
    // Only what the canvas lays out and draws of each node: the other texts stay with the
    // model, which holds the graph's one copy of them (with tens of thousands of nodes a
    // second copy here cost as much as the model's own).
    std::vector<MemoryNode> nodes;
    for (const MemoryNode& node : state_.nodes())
        if (state_.showsInGraph(node)) nodes.push_back(graphPartOf(node));
    std::vector<MemoryEdge> edges = state_.filteredGraphEdges();
    if (nodes == *nodes_ && edges == *edges_) return false;
    nodes_ = std::make_shared<const std::vector<MemoryNode>>(std::move(nodes));
    edges_ = std::make_shared<const std::vector<MemoryEdge>>(std::move(edges));
    pickPositions_ = GraphInteraction::placedPositions(*nodes_, *layout_);
    return true;
}

std::string GraphCanvasView::layoutFingerprint() const {
    std::string fingerprint(rawValue(state_.graphMode()));
    fingerprint += '|';
    fingerprint += std::to_string(edges_->size());
    fingerprint += '|';
    for (size_t i = 0; i < nodes_->size(); ++i) {
        if (i) fingerprint += ',';
        fingerprint += (*nodes_)[i].id;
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

    if (nodes_->empty()) {
        takeLayout(GraphLayoutSnapshot::empty());
        return;
    }
    if (!needsWorker(mode, nodes_->size())) {
        takeLayout(*computeLayout(mode, *nodes_, *edges_, {}, 1));
        return;
    }

    // Off the UI thread, on every core. The result is handed back through the application object, and
    // taken only while it is still the newest request and the canvas still exists.
    pendingFingerprint_ = fingerprint;
    auto done = std::make_shared<std::atomic<bool>>(false);
    QPointer<GraphCanvasView> canvas(this);
    std::jthread thread(
        [mode, nodes = nodes_, edges = edges_, fingerprint, canvas, done](std::stop_token stop) mutable {
            auto layout = computeLayout(mode, *nodes, *edges, stop, std::max(std::thread::hardware_concurrency(), 1u));
            if (layout && !stop.stop_requested()) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [canvas = std::move(canvas), layout = std::move(*layout),
                     fingerprint = std::move(fingerprint)]() mutable {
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
    layout_ = std::make_shared<const GraphLayoutSnapshot>(std::move(layout));
    pickPositions_ = GraphInteraction::placedPositions(*nodes_, *layout_);
    askFrame();
    emit layoutChanged();
}

double GraphCanvasView::currentBloomProgress(double now) const { return GraphInteraction::bloomProgress(bloom_, now); }

QPointF GraphCanvasView::worldToScreen(GraphPoint point, QSizeF size) const {
    return GraphDrawing::worldToScreen(point, size, panOffset_, zoomScale_);
}

GraphFramePlan GraphCanvasView::drawGraph(QSizeF size, double now, double bloomProgress,
                                          const DudurerOdurovu& theme) const {
    return GraphDrawing::drawGraph(frameInput(size, now, bloomProgress, theme));
}

GraphDrawing::GraphFrameInput GraphCanvasView::frameInput(QSizeF size, double now, double bloomProgress,
                                                          const DudurerOdurovu& theme) const {
    GraphDrawing::GraphFrameInput input;
    input.nodes = nodes_.get();
    input.edges = edges_.get();
    input.mode = state_.graphMode();
    if (state_.selectedNode()) input.selectedId = state_.selectedNode()->id;
    input.beamIds = state_.activeBeamNodeIds();
    input.beamAgent = state_.activeBeamAgent();
    input.beamStartedAt = state_.beamStartedAt();
    input.layout = layout_.get();
    input.size = size;
    input.panOffset = panOffset_;
    input.zoomScale = zoomScale_;
    input.now = now;
    input.bloomProgress = bloomProgress;
    input.theme = &theme;
    input.measure = [maker = maker_](const QString& text, double fontSize, QSizeF proposal) {
        return maker->measureText(text, fontSize, proposal);
    };
    return input;
}

void GraphCanvasView::tick() {
    const double p = currentBloomProgress(clock_.now());
    const bool revealing = bloom_.playing;
    if (bloom_.playing && p >= 1) {
        bloom_.pausedProgress = 1.0;
        bloom_.playing = false;
        emit viewChanged();
    }
    // Only a reveal and a beam move with the clock; any other change asks for its own
    // repaint, so a still picture is not drawn again 30 times a second.
    if (revealing || !state_.activeBeamNodeIds().empty()) askFrame();
}

GraphCanvasView::Ordered GraphCanvasView::wanted() const {
    return {Theme::of(this), QSizeF(size()), devicePixelRatioF()};
}

std::shared_ptr<GraphFrameOrder> GraphCanvasView::frameOrder() const {
    auto order = std::make_shared<GraphFrameOrder>();
    const Ordered want = wanted();
    order->nodes = nodes_;
    order->edges = edges_;
    order->layout = layout_;
    order->theme = want.theme;
    const double now = clock_.now();
    order->input = frameInput(want.size, now, currentBloomProgress(now), order->theme);
    order->dpr = want.dpr;
    order->overSteadyLayer = !bloom_.playing;
    return order;
}

void GraphCanvasView::askFrame() {
    frameAsked_ = true;
    if (framing_ || frameQueued_) return; // the frame in the making starts the next when done
    frameQueued_ = true;
    QMetaObject::invokeMethod(this, &GraphCanvasView::startFrame, Qt::QueuedConnection);
}

void GraphCanvasView::startFrame() {
    frameQueued_ = false;
    if (framing_ || !frameAsked_ || !isVisible()) return; // a hidden canvas asks again when shown
    frameAsked_ = false;
    framing_ = true;
    std::shared_ptr<GraphFrameOrder> order = frameOrder();
    order->serial = ++framesOrdered_;
    ordered_ = Ordered{order->theme, order->input.size, order->dpr};
    QPointer<GraphCanvasView> canvas(this);
    maker_->handedToPool();
    runInBackground([maker = maker_, order, canvas] {
        GraphPlanPainter::LastFrame how = GraphPlanPainter::LastFrame::full;
        QImage image = maker->paint(*order, how);
        maker->overOnThePool();
        if (image.isNull()) return; // the canvas is gone
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [canvas, serial = order->serial, image = std::move(image), how]() mutable {
                if (canvas) canvas->showFrame(serial, std::move(image), how);
            },
            Qt::QueuedConnection);
    });
}

void GraphCanvasView::showFrame(quint64 serial, QImage image, GraphPlanPainter::LastFrame how) {
    framing_ = false;
    // A frame finished here meanwhile is newer than one coming back from the pool.
    if (serial > shownSerial_) {
        shownSerial_ = serial;
        shown_ = std::move(image);
        shownHow_ = how;
        update();
        emit frameShown();
    }
    workingMemoryTimer_.start();
    if (frameAsked_) askFrame();
}

void GraphCanvasView::releaseWorkingMemory() {
    if (framing_) return; // the frame in the making starts the wait again when it is shown
    maker_->releaseWorkingMemory();
    runInBackground(handBackFreeMemory);
}

void GraphCanvasView::finishFrame() {
    std::shared_ptr<GraphFrameOrder> order = frameOrder();
    order->serial = ++framesOrdered_;
    ordered_ = Ordered{order->theme, order->input.size, order->dpr};
    frameAsked_ = false;
    GraphPlanPainter::LastFrame how = GraphPlanPainter::LastFrame::full;
    maker_->waitForThePool(); // the frame in the making, if any, comes first
    shown_ = maker_->paint(*order, how);
    shownSerial_ = order->serial;
    shownHow_ = how;
    update();
    workingMemoryTimer_.start();
}

void GraphCanvasView::paintEvent(QPaintEvent*) {
    const Ordered want = wanted();
    if (ordered_ != want) askFrame(); // a new theme, size or pixel ratio
    QPainter painter(this);
    const QSizeF shownSize = shown_.isNull() ? QSizeF() : shown_.deviceIndependentSize();
    if (!shown_.isNull()) painter.drawImage(QPointF(0, 0), shown_);
    // Until a frame of the new size is ready, the area the shown one leaves is paper.
    const QColor paper = want.theme.paper;
    if (shownSize.width() < width()) painter.fillRect(QRectF(shownSize.width(), 0, width(), height()), paper);
    if (shownSize.height() < height()) painter.fillRect(QRectF(0, shownSize.height(), width(), height()), paper);
}

void GraphCanvasView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    frameTimer_.start();
    if (!appeared_) {
        appeared_ = true;
        canvasSize_ = QSizeF(size());
        recomputeLayout();
    }
    askFrame();
}

void GraphCanvasView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frameTimer_.stop();
    QTimer::singleShot(0, this, &GraphCanvasView::releaseWorkingMemory);
}

void GraphCanvasView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    canvasSize_ = QSizeF(size());
    hud_->setGeometry(rect());
}

} // namespace zavri
