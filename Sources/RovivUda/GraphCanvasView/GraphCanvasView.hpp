#pragma once

// The animated picture of the memory graph in the Graph tab. It keeps a layout of the
// model's filtered graph, computed again only when the layout fingerprint changes, and
// redraws at most 30 times a second while it is shown. Large force layouts are computed
// on a worker thread: the previous picture stays until the new layout is ready, and a
// layout finished after a newer one was asked for is dropped.
//
// Frames are built and painted off the UI thread as well: a change asks for a frame, a
// thread of the global pool builds its plan from a copy of the inputs and paints it into an
// image, and the widget shows the newest finished image. One frame is made at a time; the
// changes that arrive meanwhile are gathered into the next one. So an agent's burst of
// queries, a reload or a large graph never holds the UI thread for a frame's drawing.

#include <QImage>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "GraphCanvasView/GraphDrawing.hpp"
#include "GraphCanvasView/GraphFrameMaker.hpp"
#include "GraphCanvasView/GraphInteraction.hpp"
#include "GraphCanvasView/GraphLayoutEngine.hpp"
#include "GraphCanvasView/GraphPlanPainter.hpp"

namespace zavri {

class Clock;
class DedozIvoZedar;
class GraphHudBars;

class GraphCanvasView final : public QWidget {
    Q_OBJECT

public:
    explicit GraphCanvasView(DedozIvoZedar& state, QWidget* parent = nullptr);
    GraphCanvasView(DedozIvoZedar& state, const Clock& clock, QWidget* parent = nullptr);
    ~GraphCanvasView() override;

    static constexpr double kBloomDuration = GraphInteraction::kBloomDuration;
    // Force layouts with more node-pair visits than this are computed off the UI thread
    // (about 10 ms of work on one core).
    static constexpr double kSynchronousLayoutWork = 2.0e6;
    // Radial layouts of more nodes than this are computed off the UI thread as well (with the
    // bloom order, about 15 ms on one core).
    static constexpr size_t kSynchronousRadialNodes = 5000;
    // Whether a layout of the mode over that many nodes goes to a worker thread.
    static bool needsWorker(GraphRenderMode mode, size_t nodeCount);

    // ---- view state
    const GraphLayoutSnapshot& layout() const { return *layout_; }
    QSizeF panOffset() const { return panOffset_; }
    void setPanOffset(QSizeF offset);
    double zoomScale() const { return zoomScale_; }
    void setZoomScale(double zoom);
    QSizeF canvasSize() const { return canvasSize_; }
    bool isBloomPlaying() const { return bloom_.playing; }
    double pausedBloomProgress() const { return bloom_.pausedProgress; }
    // Sets the reveal state as a whole (playback controls build on it).
    void setBloom(bool playing, double startedAt, double pausedProgress);
    bool isDraggingCanvas() const { return drag_.active; }
    double gestureBaseZoom() const { return gestureBaseZoom_; }
    const QString& quickBeamQuery() const { return quickBeamQuery_; }
    void setQuickBeamQuery(const QString& text) { quickBeamQuery_ = text; }

    // ---- what the pointer and the heads-up bars do (GraphCanvasInteraction.cpp)
    // Selects the node nearest to `point` within the hit radius, among the nodes drawn: the
    // filtered nodes placed in the layout on screen (also while a newer one is computed).
    void selectNearestNode(QPointF point, QSizeF canvasSize);
    void zoomOut();
    void zoomIn();
    void resetZoomAndCenter();
    void toggleBloomPlayback();
    void runQuickBeam();
    GraphHudBars* hudBars() const { return hud_; }

    // ---- derived values
    // Render mode, "|", the filtered edge count, "|", the filtered node ids joined by ",".
    std::string layoutFingerprint() const;
    void recomputeLayout();
    // Whether a layout is being computed on a worker thread.
    bool isLayoutPending() const { return !pendingFingerprint_.empty(); }
    double currentBloomProgress(double now) const;
    QPointF worldToScreen(GraphPoint point, QSizeF size) const;

    // One frame as a plan of primitives.
    GraphFramePlan drawGraph(QSizeF size, double now, double bloomProgress, const DudurerOdurovu& theme) const;

    // The nodes and edges the canvas shows: the model's filtered lists, kept between changes;
    // of each node only what is laid out and drawn (id, label, layer, repository, parent,
    // status, revision and dates), without its texts.
    const std::vector<MemoryNode>& shownNodes() const { return *nodes_; }
    const std::vector<MemoryEdge>& shownEdges() const { return *edges_; }
    // How the frame shown was painted.
    GraphPlanPainter::LastFrame lastFrame() const { return shownHow_; }

    // A canvas that stays still this long after its last frame gives back the painter's
    // working memory (the laid-out strokes of every edge and the images that only speed up
    // frames following one another); a hidden one does so at once. The next frame makes
    // them again.
    static constexpr int kWorkingMemoryHoldMilliseconds = 2000;
    // The painter's working memory now, in bytes.
    size_t painterWorkingMemory() const { return maker_->workingMemoryBytes(); }

    // Whether a frame is being made, or asked for and not yet made.
    bool isFramePending() const { return framing_ || frameAsked_; }
    // Makes the newest frame on the calling thread, after the one in the making, and shows it
    // (for pictures taken at once, such as a grab, and for tests).
    void finishFrame();

signals:
    // A new layout has been taken (computed here or arrived from a worker).
    void layoutChanged();
    // A frame made off the UI thread is shown.
    void frameShown();
    // The filtered nodes or edges the canvas shows were replaced.
    void graphChanged();
    // The zoom, the pan or the bloom playback changed.
    void viewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // What the newest frame ordered was made for: when the widget's theme, size or pixel
    // ratio differ, it needs another.
    struct Ordered {
        DudurerOdurovu theme;
        QSizeF size;
        double dpr;
        bool operator==(const Ordered&) const = default;
    };

    // Takes the model's filtered lists; false when they are the ones already shown.
    bool refreshGraph();
    GraphDrawing::GraphFrameInput frameInput(QSizeF size, double now, double bloomProgress,
                                             const DudurerOdurovu& theme) const;
    void recomputeIfFingerprintChanged();
    void takeLayout(GraphLayoutSnapshot layout);
    void tick();
    void stopWorkers();
    // Asks for a frame of the current state; changes within one turn of the event loop share it.
    void askFrame();
    void startFrame();
    std::shared_ptr<GraphFrameOrder> frameOrder() const;
    void showFrame(quint64 serial, QImage image, GraphPlanPainter::LastFrame how);
    void releaseWorkingMemory();
    Ordered wanted() const;

    DedozIvoZedar& state_;
    const Clock& clock_;

    std::shared_ptr<const GraphLayoutSnapshot> layout_;
    QSizeF panOffset_{0, 0};
    double zoomScale_ = 1;
    QSizeF canvasSize_{800, 600};
    GraphInteraction::Bloom bloom_;
    GraphInteraction::PanDrag drag_;
    QPointF dragOrigin_;    // where the pointer was pressed
    QSizeF dragCanvasSize_; // the canvas size when the drag began, for the selection on release
    double gestureBaseZoom_ = 1;
    double pinchScale_ = 1; // the pinch's scale since it began
    QString quickBeamQuery_;
    GraphHudBars* hud_ = nullptr;

    // Shared with the frames in the making, which read them on another thread; replaced, never changed.
    std::shared_ptr<const std::vector<MemoryNode>> nodes_;
    std::shared_ptr<const std::vector<MemoryEdge>> edges_;
    // Where each of `nodes_` lies in `layout_` (what a click picks from), renewed with either.
    std::vector<GraphPoint> pickPositions_;
    bool appeared_ = false;
    std::string layoutFingerprint_;  // of the layout asked for last
    std::string pendingFingerprint_; // of the layout a worker is computing, if any
    QTimer frameTimer_;
    QTimer workingMemoryTimer_; // runs from each frame shown until the working memory is given back
    // The painter and the text measurements, shared with the frame in the making so that
    // they outlive the canvas when it is closed meanwhile.
    std::shared_ptr<GraphFrameMaker> maker_;
    bool framing_ = false;    // a frame is being made on the pool
    bool frameAsked_ = false; // a change came after the frame being made was ordered
    bool frameQueued_ = false;
    QImage shown_;
    GraphPlanPainter::LastFrame shownHow_ = GraphPlanPainter::LastFrame::full;
    quint64 framesOrdered_ = 0;
    quint64 shownSerial_ = 0;
    std::optional<Ordered> ordered_;
    std::vector<Worker> workers_;
};

} // namespace zavri
