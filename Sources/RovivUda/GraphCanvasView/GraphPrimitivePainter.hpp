#pragma once

// The primitives of a frame plan painted in order into an image, as the plan says: the thin
// painter under GraphPlanPainter, which decides what to paint into which image.

#include <QFont>
#include <QImage>

#include <cstddef>
#include <memory>
#include <vector>

#include "GraphCanvasView/GraphFramePlan.hpp"

namespace zavri {

class StrokeBatch;

// Strokes as cosmetic pens in device pixels (same geometry), as plain pens in points, or
// (to measure what the stroke width costs) as cosmetic pens one device pixel per point,
// which are thinner than the picture's strokes above ratio 1.
enum class GraphPenMode { cosmetic, plain, devicePixels };

// Paints primitives in order into an image. With `direct`, solid strokes (the edges above
// all) are gathered and drawn by StrokeBatch, spread over `threads` threads by rows, before
// the next primitive QPainter draws: the same pixels whichever thread paints them, in the
// plan's order. `batches` are kept from frame to frame, so that their memory is reused.
class PrimitivePainter {
public:
    PrimitivePainter(QImage& image, GraphPenMode penMode, const QFont& fontModel, bool direct, int threads,
                     std::vector<std::unique_ptr<StrokeBatch>>& batches);
    // Paints what is still gathered.
    ~PrimitivePainter();
    PrimitivePainter(const PrimitivePainter&) = delete;
    PrimitivePainter& operator=(const PrimitivePainter&) = delete;

    void paint(const GraphPrimitive& p);

private:
    class Work;
    std::unique_ptr<Work> work_;
};

// The primitives [begin, end) of a plan, painted into `image` as above.
void paintRange(QImage& image, const GraphFramePlan& plan, size_t begin, size_t end, GraphPenMode penMode,
                const QFont& fontModel, bool direct, int threads, std::vector<std::unique_ptr<StrokeBatch>>& batches);

} // namespace zavri
