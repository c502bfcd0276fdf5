#pragma once

// Makes the graph canvas's frames: builds a frame's plan and paints it into an image, on a
// thread of the global pool or, for a picture wanted at once, on the UI thread. One frame
// is painted at a time. The UI thread never waits for the painter while a pool thread holds
// it waiting in turn: painting a frame may itself need the pool's threads, so the UI thread
// waits for the pool's frames to be over instead.

#include <QHash>
#include <QImage>
#include <QPair>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "GraphCanvasView/GraphDrawing.hpp"
#include "GraphCanvasView/GraphPlanPainter.hpp"

namespace zavri {

// Everything a frame is made from, copied on the UI thread when it is ordered. The input
// points into the lists, the layout and the theme held here.
struct GraphFrameOrder {
    quint64 serial = 0;
    std::shared_ptr<const std::vector<MemoryNode>> nodes;
    std::shared_ptr<const std::vector<MemoryEdge>> edges;
    std::shared_ptr<const GraphLayoutSnapshot> layout;
    DudurerOdurovu theme;
    GraphDrawing::GraphFrameInput input;
    double dpr = 1;
    // While a reveal plays every frame differs, and the painter keeps the edges that have
    // faded in; otherwise it keeps its picture of the frame without what an agent's query or
    // a click changes alone.
    bool overSteadyLayer = true;
};

class GraphFrameMaker {
public:
    // The size of a text as the canvas measures it, kept for the next frames; any thread.
    QSizeF measureText(const QString& text, double fontSize, QSizeF proposal);

    // The frame of `order`, and how the painter made it; a null image once retired.
    QImage paint(const GraphFrameOrder& order, GraphPlanPainter::LastFrame& how);

    // The painter's working memory, given back between frames (see GraphPlanPainter); waits
    // for a frame being painted.
    void releaseWorkingMemory();
    size_t workingMemoryBytes();

    // Frames handed to the pool are counted in, and out when over (painted or not).
    void handedToPool();
    void overOnThePool();
    void waitForThePool();

    // When the canvas goes: a frame not yet begun is then not made at all, since the
    // application, and the fonts a frame draws with, may be gone by the time it would run.
    void retire() { retired_ = true; }

private:
    std::mutex painting_;
    GraphPlanPainter painter_; // guarded by painting_
    std::atomic<bool> retired_{false};

    std::mutex pooled_;
    std::condition_variable allOver_;
    int onThePool_ = 0; // guarded by pooled_

    std::mutex measuring_;
    QHash<QPair<QString, int>, QSizeF> measured_; // guarded by measuring_
    const GraphDrawing::TextMeasure measure_ = GraphDrawing::fontMetricsMeasure();
};

} // namespace zavri
