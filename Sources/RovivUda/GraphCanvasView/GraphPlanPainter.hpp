#pragma once

// Draws a frame plan with QPainter.
//
// Speed, measured with Qt 6.4's raster engine: a thin antialiased stroke is cut into span
// batches that the engine hands to QThreadPool::globalInstance() one small batch at a time
// when the painting thread is not itself a thread of that pool. For thousands of long edges
// those hand-offs cost more than the drawing (several times more on a busy machine, worse on
// one core). So a frame is painted into an image on a thread of that pool, where the engine
// draws straight through, while the calling thread waits; the image is then copied to the
// target. The leading part of the frame that does not move with the clock (grid, orbits,
// edges and, without a beam or reveal, everything) is kept as an image of its own once it
// has shown up unchanged twice, and reused while it stays the same.
//
// Solid curves and lines (the edges above all) are not stroked by the engine: at device
// pixel ratio 2 an edge is two pixels wide, past the engine's fast hairline path, and its
// general stroker costs several times an edge's length (a repository's edges took a quarter
// of a second). StrokeBatch draws them with the same coverage, band by band, shared between
// the painting thread and free threads of the pool; so it does stroked circles wider than a
// device pixel, whose dashes (the orbit rings') the engine strokes as one long outline walked
// again for every band of rows. The rest is painted as before (GraphPrimitivePainter).
//
// A caller may also pass the same frame without its selection, highlights and beams (the
// steady frame). The image of its backdrop and edges is kept while they stay the same; a
// frame is then that image, with the areas of edges emphasised by a selection or a beam
// painted again, and the beams and nodes drawn over it: a selection, an agent's beam or a
// reload that leaves the graph and the view as they were never strokes every edge again.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "GraphCanvasView/GraphFramePlan.hpp"
#include "GraphCanvasView/GraphPrimitivePainter.hpp"
#include "GraphCanvasView/StrokeRaster/GraphStrokeRaster.hpp"

class QPainter;

namespace zavri {

class GraphPlanPainter {
public:
    using PenMode = GraphPenMode;

    GraphPlanPainter();

    // The pixels of a frame of `size` points at a device pixel ratio.
    static QSize pixelsOf(QSizeF size, double dpr);

    void setPenMode(PenMode mode) { penMode_ = mode; }
    void setLayerCache(bool enabled) { cacheEnabled_ = enabled; }
    // Solid curves and lines, and stroked circles, drawn by StrokeBatch (the default) or all
    // by QPainter.
    void setDirectStrokes(bool enabled) { directStrokes_ = enabled; }
    // How many threads may share the drawing of those strokes (the painting thread and
    // free threads of the global pool).
    void setThreads(int threads) { threads_ = std::max(threads, 1); }

    // The frames below as images of `dpr`, shared with the caller: the painter paints the next
    // frames elsewhere while the caller holds one.
    QImage frameImage(const GraphFramePlan& plan, const QColor& background, double dpr);
    QImage frameImage(const GraphFramePlan& plan, const GraphFramePlan& steady, const QColor& background, double dpr);
    QImage revealFrameImage(const GraphFramePlan& plan, const QColor& background, double dpr);

    // The background, then the whole plan.
    void paintFrame(QPainter& target, const GraphFramePlan& plan, const QColor& background);
    // The same picture, using `steady` (the frame without selection, highlights and beams;
    // its backdrop and edges are all the painter reads of it) as the cached layer.
    void paintFrame(QPainter& target, const GraphFramePlan& plan, const GraphFramePlan& steady,
                    const QColor& background);

    // A frame of a playing reveal. No two such frames are alike, but an edge that has faded
    // in stays as it is until the reveal ends: the backdrop and those edges are kept as an
    // image that grows from frame to frame, and a frame is that image with the edges still
    // fading in and everything above the edges painted over it. Edges of the one colour most
    // have are kept in the order they stop changing; emphasised edges are painted over the
    // others in every frame.
    void paintRevealFrame(QPainter& target, const GraphFramePlan& plan, const QColor& background);

    // Gives back what only speeds up the frames that follow one another (a reveal, a beam, a
    // drag): the laid-out strokes, the spare and scratch images, the still part and the
    // reveal's layer. The last frame and the steady layer stay, so that a click on a still
    // picture is as quick as before. The next frames look the same; they make these again.
    void releaseWorkingMemory();
    // The memory releaseWorkingMemory() gives back.
    size_t workingMemoryBytes() const;

    // How the last frame was made.
    enum class LastFrame { full, fromSteadyLayer, fromStillPart, fromRevealLayer };
    LastFrame lastFrame() const { return lastFrame_; }

private:
    void render(const GraphFramePlan& plan, const QColor& background, double dpr, size_t still);
    // False when the steady layer cannot be used for this frame (drawn in full instead).
    bool renderOverSteady(const GraphFramePlan& plan, const GraphFramePlan& steady, const QColor& background,
                          double dpr);
    void runPainting(const std::function<void()>& work);
    // Makes frame_ an image of that many pixels that nobody else holds.
    void prepareFrame(QSize pixels, double dpr);
    // False when the reveal's layer cannot be used (the frame is drawn in full instead).
    bool renderOverRevealLayer(const GraphFramePlan& plan, const QColor& background, double dpr);

    QFont fontModel_;
    PenMode penMode_ = PenMode::cosmetic;
    bool cacheEnabled_ = true;
    bool directStrokes_ = true;
    int threads_ = QThread::idealThreadCount();
    QImage frame_;
    QImage spareFrames_[2]; // frames callers may still hold
    QImage cache_;          // the still part, when valid
    std::vector<GraphPrimitive> seenPrefix_;
    QSize seenPixels_;
    QColor seenBackground_;
    LastFrame lastFrame_ = LastFrame::full;
    // The steady frame's backdrop and edges: their primitives and their image.
    GraphFramePlan steadyPlan_;
    QImage beneathImage_;
    QImage scratch_;
    QSize steadyPixels_;
    QColor steadyBackground_;
    // While a reveal plays: the backdrop and the edges that have stopped changing, as an
    // image; and every edge of the last frame by id, with whether the image holds it.
    struct RevealEdge {
        GraphPrimitive last;
        bool inImage = false;
        quint64 seen = 0; // the frame that last drew it
    };
    QImage revealImage_;
    QSize revealPixels_;
    QColor revealBackground_;
    QRgb revealColor_ = 0; // the colour of the edges the image may hold
    std::vector<GraphPrimitive> revealBackdrop_;
    std::unordered_map<std::string, RevealEdge> revealEdges_;
    quint64 revealFrame_ = 0;
    // Strokes laid out for StrokeBatch, kept so that each frame reuses their memory.
    std::vector<std::unique_ptr<StrokeBatch>> batches_;
};

} // namespace zavri
