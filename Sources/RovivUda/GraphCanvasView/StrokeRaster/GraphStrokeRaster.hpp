#pragma once

// Solid antialiased strokes of open polylines, written straight into a 32-bit image.
//
// Why not QPainter: Qt 6.4's raster engine strokes a pen wider than one device pixel by
// building its outline and filling that with its antialiasing rasterizer, which walks the
// whole outline again for every band of about thirty rows it renders. A long edge at device
// pixel ratio 2 (two pixels wide) then costs several times its length, and a graph of a few
// thousand edges takes a quarter of a second. Here each pixel near a stroke gets the share of
// its area the stroke covers (the same measure that rasterizer uses), blended source-over as
// the engine blends a solid colour, so the picture is the engine's one.
//
// The shape is the engine's for flat caps and mitred joins: each piece of the polyline owns
// the pixels between the bisectors of its two joints, and covers them as an endless band of
// the stroke's width; at the two ends the band stops at a straight cap.
//
// This folder replaces QPainter for one job only: solid strokes wider than a device pixel
// (curves and lines of the graph's edges, dashed and whole circles), drawn by GraphPlanPainter.
// - Held to QPainter by Tests/RovivUda/GraphStrokeRasterTests.cpp (strokes of every width,
//   slope, cap, join and colour painted both ways must cover the same pixels by the same
//   amounts, and every way of painting rows the processor has must paint the same picture)
//   and by the stroke frames of Tests/RovivUda/GraphRenderTests.cpp (whole graph frames
//   painted with it and by QPainter alone, compared pixel by pixel within a small tolerance).
// - Measured against QPainter again, after a Qt upgrade for instance, by the graph benchmark's
//   "paint_everything" and "painter_strokes" frames, side by side on one core:
//     taskset -c 2 ./build-bench/GraphBenchmark --benchmark_filter='BM_GraphFrame/1/2/(1|8)$'
//   (build-bench as the README's developer section says). When QPainter is as fast, delete it.
// - Switched off by GraphPlanPainter::setDirectStrokes(false): every stroke then goes through
//   QPainter, as the benchmark's "painter_strokes" frames do.

#include <QPointF>
#include <QRgb>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace zavri {

// Rows [top, top + height) of a picture of 32-bit pixels (Format_RGB32 or
// Format_ARGB32_Premultiplied), `stride` bytes apart.
struct StrokeTarget {
    uchar* bits = nullptr;
    qsizetype stride = 0;
    int width = 0;
    int top = 0;
    int height = 0;
};

// Strokes gathered in order, then painted into rows of an image.
class StrokeBatch {
public:
    StrokeBatch();
    ~StrokeBatch();
    StrokeBatch(const StrokeBatch&) = delete;
    StrokeBatch& operator=(const StrokeBatch&) = delete;

    // `points` in device pixels, `width` in device pixels, `color` premultiplied. A `closed`
    // polyline whose last point is its first is joined there instead of capped at both ends.
    void addPolyline(const QPointF* points, size_t count, double width, QRgb color, bool closed = false);
    bool empty() const;
    // Forgets the strokes (keeps what it worked out for their widths, slopes and colours).
    void clear();
    // Forgets the strokes and gives back the memory they took: a graph's edges lay out
    // hundreds of thousands of pieces, which a picture that stays still has no use for.
    void release();
    // The memory held for strokes, used or kept for the next ones (what release() gives back).
    size_t strokeBytes() const;

    // How rows are painted: a pixel at a time, eight at a time (AVX2) or sixteen at a time
    // (AVX-512). Every way paints the same picture; `widest` is the widest the processor has.
    enum class Way { widest, onePixel, eightPixels, sixteenPixels };
    static bool supports(Way way);

    // Paints the rows [firstRow, endRow) of the picture that `image` holds. Calls for
    // different rows may run at the same time.
    void paintRows(const StrokeTarget& image, int firstRow, int endRow, Way way = Way::widest) const;

private:
    struct Piece;
    struct CoverTable;
    struct CappedEnds;
    friend class StrokeRows;
    size_t tableFor(double width, QPointF across);
    uint16_t sourcesFor(QRgb color);
    uint32_t shadeFor(size_t table, QRgb color);

    std::vector<Piece> pieces_;
    // Each piece's first and last row, apart so that sorting the pieces into bands of rows
    // reads little.
    std::vector<std::array<int, 2>> pieceRows_;
    std::vector<CappedEnds> cappedEnds_;
    std::vector<CoverTable> tables_;
    std::map<long, std::vector<int>> tablesByWidth_; // table indexes by width, then by slope
    long lastWidth_ = -1;
    std::vector<int>* lastSlopes_ = nullptr;
    std::vector<QPointF> scratch_, directions_;
    // The few colours of the strokes, each at every share from 0 to 255.
    std::vector<std::array<QRgb, 256>> sources_;
    // Colours at the shares of a cover table, laid out as the table is (kept with the tables).
    std::vector<std::vector<uint32_t>> shades_;
};

} // namespace zavri
