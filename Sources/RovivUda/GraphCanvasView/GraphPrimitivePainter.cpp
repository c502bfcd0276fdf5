#include "GraphCanvasView/GraphPrimitivePainter.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>

#include "GraphCanvasView/StrokeRaster/GraphStrokePaths.hpp"
#include "GraphCanvasView/StrokeRaster/GraphStrokeRaster.hpp"

namespace zavri {

namespace {

QColor scaled(QColor color, double alpha) {
    color.setAlphaF(float(std::clamp(color.alphaF() * alpha, 0.0, 1.0)));
    return color;
}

// The monospaced fonts of one frame. Made afresh on the painting thread: a font, and the
// glyph caches behind it, must not outlive a pool thread that may exit later.
class FrameFonts {
public:
    explicit FrameFonts(const QFont& model) : family_(model.family()), scale_(model.pointSizeF()) {}

    const QFont& at(double size) {
        for (auto& [key, font] : fonts_)
            if (key == size) return font;
        QFont font(family_);
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
        font.setPointSizeF(size * scale_);
        fonts_.emplace_back(size, font);
        return fonts_.back().second;
    }

private:
    QString family_;
    double scale_;
    std::vector<std::pair<double, QFont>> fonts_;
};

struct Canvas {
    QPainter& painter;
    double dpr;
    GraphPenMode penMode;
    FrameFonts& fonts;
};

// The corners of a circle of radius 1 cut into `corners` equal arcs (12 to 64), worked out
// once: a frame draws a disc for every node.
const std::array<QPointF, 64>& unitCircle(int corners) {
    static const auto circles = [] {
        std::vector<std::array<QPointF, 64>> all(65);
        for (int n = 12; n <= 64; ++n) {
            for (int k = 0; k < n; ++k) {
                const double angle = 2 * M_PI * k / n;
                all[size_t(n)][size_t(k)] = QPointF(std::cos(angle), std::sin(angle));
            }
        }
        return all;
    }();
    return circles[size_t(corners)];
}

// Curves and circles drawn by StrokeBatch are polylines within a fifth of a device pixel of
// them: no coarser than the engine flattens a curve it strokes, and few enough pieces to lay
// out and paint quickly.
constexpr double kStrokeTolerance = 0.2;

constexpr QChar kRightArrow(0x2192);

// "→" stroked across the middle of the capitals: the monospaced fonts draw their own arrow
// small and down near the baseline, and the beam's tag ("AGENT → 3") is read at a glance.
// The arrow spans its own cell and reaches into a space beside it, as a proportional font's
// arrow would; a shaft and a filled head, in the text's colour.
void strokeArrow(QPainter& painter, double left, double right, double axis, double em, const QColor& color) {
    const double headLength = 0.3 * em;
    const double headHalf = 0.21 * em;
    QPen shaft(color);
    shaft.setWidthF(0.09 * em);
    shaft.setCapStyle(Qt::FlatCap);
    painter.setPen(shaft);
    painter.drawLine(QPointF(left, axis), QPointF(right - headLength * 0.5, axis));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const QPointF head[3] = {
        {right, axis}, {right - headLength, axis - headHalf}, {right - headLength, axis + headHalf}};
    painter.drawPolygon(head, 3);
}

// A text with arrows in it: the pieces between them drawn where the whole text would put
// them (a monospaced font has no kerning to move them), each arrow stroked over its own cell.
void drawTextWithArrows(QPainter& painter, const QFont& font, const GraphPrimitive& p, const QColor& color, double wide,
                        double tall) {
    const QFontMetricsF metrics(font);
    const QPointF anchor = p.points.front();
    double x = p.textAnchor == GraphTextAnchor::center ? anchor.x() - metrics.horizontalAdvance(p.text) / 2
                                                       : anchor.x();
    // The line is centred on the anchor, so its baseline lies half of ascent less descent below it.
    const double baseline = anchor.y() + (metrics.ascent() - metrics.descent()) / 2;
    const double axis = baseline - metrics.capHeight() / 2;
    const double arrowAdvance = metrics.horizontalAdvance(kRightArrow);
    const double reach = 0.2 * p.fontSize;
    const auto spaceAt = [&](qsizetype i) { return i >= 0 && i < p.text.size() && p.text[i] == QLatin1Char(' '); };
    for (qsizetype from = 0;;) {
        const qsizetype at = p.text.indexOf(kRightArrow, from);
        const QString piece = p.text.mid(from, at < 0 ? -1 : at - from);
        if (!piece.isEmpty()) {
            painter.setPen(color);
            painter.drawText(QRectF(x, anchor.y() - tall / 2, wide, tall),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, piece);
            x += metrics.horizontalAdvance(piece);
        }
        if (at < 0) return;
        strokeArrow(painter, x + (spaceAt(at - 1) ? -reach : 0.05 * p.fontSize),
                    x + arrowAdvance + (spaceAt(at + 1) ? reach : -0.05 * p.fontSize), axis, p.fontSize, color);
        x += arrowAdvance;
        from = at + 1;
    }
}

void paintOne(Canvas& canvas, const GraphPrimitive& p) {
    QPainter& painter = canvas.painter;
    const QColor color = scaled(p.color, p.alpha);
    if (p.shape == GraphShape::text) {
        const QFont& font = canvas.fonts.at(p.fontSize);
        painter.setFont(font);
        painter.setPen(color);
        const QPointF anchor = p.points.front();
        // Centred on the anchor, or starting at it; vertically centred either way.
        const double wide = 4000;
        const double tall = 400;
        if (p.text.contains(kRightArrow)) return drawTextWithArrows(painter, font, p, color, wide, tall);
        const QRectF box = p.textAnchor == GraphTextAnchor::center
                               ? QRectF(anchor.x() - wide / 2, anchor.y() - tall / 2, wide, tall)
                               : QRectF(anchor.x(), anchor.y() - tall / 2, wide, tall);
        const int align = (p.textAnchor == GraphTextAnchor::center ? Qt::AlignHCenter : Qt::AlignLeft) |
                          Qt::AlignVCenter | Qt::TextSingleLine;
        painter.drawText(box, align, p.text);
        return;
    }

    if (p.paint == GraphPaint::fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
    } else {
        QPen pen(color);
        if (canvas.penMode != GraphPenMode::plain) {
            pen.setCosmetic(true);
            pen.setWidthF(canvas.penMode == GraphPenMode::cosmetic ? p.width * canvas.dpr : p.width);
        } else {
            pen.setWidthF(p.width);
        }
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(10);
        if (!p.dash.empty()) {
            QList<qreal> pattern;
            for (double length : p.dash) pattern.push_back(length / p.width);
            pen.setDashPattern(pattern);
        }
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
    }

    switch (p.shape) {
    case GraphShape::squares: {
        const double half = p.size / 2;
        QList<QRectF> rects;
        rects.reserve(qsizetype(p.points.size()));
        for (const QPointF& c : p.points) rects.push_back(QRectF(c.x() - half, c.y() - half, p.size, p.size));
        painter.drawRects(rects.constData(), int(rects.size()));
        break;
    }
    case GraphShape::segments: {
        QPainterPath path;
        for (size_t i = 0; i + 1 < p.points.size(); i += 2) {
            path.moveTo(p.points[i]);
            path.lineTo(p.points[i + 1]);
        }
        painter.drawPath(path);
        break;
    }
    case GraphShape::corners: {
        QPainterPath path;
        for (size_t i = 0; i + 2 < p.points.size(); i += 3) {
            path.moveTo(p.points[i]);
            path.lineTo(p.points[i + 1]);
            path.lineTo(p.points[i + 2]);
        }
        painter.drawPath(path);
        break;
    }
    case GraphShape::line: painter.drawLine(p.points[0], p.points[1]); break;
    case GraphShape::quadCurve: {
        QPainterPath path(p.points[0]);
        path.quadTo(p.points[1], p.points[2]);
        painter.drawPath(path);
        break;
    }
    case GraphShape::circle:
        if (p.paint == GraphPaint::fill && p.size * canvas.dpr <= 32) {
            // A small disc as a polygon whose edges stay within 0.05 device pixels of the
            // circle: the same picture, several times cheaper than the engine's ellipse.
            const double radiusPixels = std::max(p.size * canvas.dpr, 0.5);
            const int corners = std::clamp(int(std::ceil(M_PI * std::sqrt(radiusPixels / 0.1))), 12, 64);
            const std::array<QPointF, 64>& unit = unitCircle(corners);
            QPointF disc[64];
            const QPointF c = p.points.front();
            for (int k = 0; k < corners; ++k)
                disc[k] = QPointF(c.x() + p.size * unit[size_t(k)].x(), c.y() + p.size * unit[size_t(k)].y());
            painter.drawPolygon(disc, corners);
        } else {
            painter.drawEllipse(p.points.front(), p.size, p.size);
        }
        break;
    case GraphShape::polygon: painter.drawPolygon(p.points.data(), int(p.points.size())); break;
    case GraphShape::roundedRect: painter.drawRoundedRect(QRectF(p.points[0], p.points[1]), p.size, p.size); break;
    case GraphShape::text: break;
    }
}

// Runs work(0) .. work(count - 1) on this thread and on the pool's threads that are free
// now (a busy pool only means fewer helpers, never a wait for a thread).
void acrossThreads(int count, int threads, const std::function<void(int)>& work) {
    std::atomic<int> next{0};
    auto drain = [&] {
        for (int k = next.fetch_add(1); k < count; k = next.fetch_add(1)) work(k);
    };
    // A helper's last touch of this frame's state is under the lock, so returning once all
    // have reported is safe.
    std::mutex mutex;
    std::condition_variable reported;
    int running = 0;
    QThreadPool* pool = QThreadPool::globalInstance();
    for (int t = 1; t < std::min(threads, count) && pool; ++t) {
        {
            std::lock_guard lock(mutex);
            ++running;
        }
        const bool started = pool->tryStart([&] {
            drain();
            std::lock_guard lock(mutex);
            --running;
            reported.notify_one();
        });
        if (!started) {
            std::lock_guard lock(mutex);
            --running;
            break;
        }
    }
    drain();
    std::unique_lock lock(mutex);
    reported.wait(lock, [&] { return running == 0; });
}

} // namespace

// What a PrimitivePainter holds while it paints: its QPainter on the image, the fonts of the
// frame, and the strokes gathered for StrokeBatch.
class PrimitivePainter::Work {
public:
    Work(QImage& image, GraphPenMode penMode, const QFont& fontModel, bool direct, int threads,
         std::vector<std::unique_ptr<StrokeBatch>>& batches)
        : image_(image),
          painter_(&image),
          fonts_(fontModel),
          canvas_{painter_, image.devicePixelRatio(), penMode, fonts_},
          direct_(direct && penMode != GraphPenMode::devicePixels),
          threads_(threads),
          batches_(batches) {
        painter_.setRenderHint(QPainter::Antialiasing, true);
        painter_.setRenderHint(QPainter::TextAntialiasing, true);
    }
    ~Work() { flush(); }

    void paint(const GraphPrimitive& p) {
        if (direct_ && gathered(p)) {
            run_.push_back(&p);
            return;
        }
        flush();
        paintOne(canvas_, p);
    }

private:
    // Solid quadratic curves and lines, and circles (dashed or not) wider than a device pixel;
    // the rest (other dashes, other closed shapes, strokes of several pieces drawn as one path)
    // stays with the painter. A circle of a pixel or less is the painter's quick hairline.
    bool gathered(const GraphPrimitive& p) const {
        if (p.paint != GraphPaint::stroke || !(p.width > 0)) return false;
        if (p.shape == GraphShape::circle) return !p.points.empty() && p.size > 0 && p.width * canvas_.dpr > 1;
        if (!p.dash.empty()) return false;
        return (p.shape == GraphShape::quadCurve && p.points.size() >= 3) ||
               (p.shape == GraphShape::line && p.points.size() >= 2);
    }

    struct Scratch {
        std::vector<QPointF> polyline, dash;
        std::vector<double> pattern;
    };

    static void add(StrokeBatch& batch, const GraphPrimitive& p, double dpr, QSize pixels, Scratch& scratch) {
        const QRgb color = qPremultiply(scaled(p.color, p.alpha).rgba());
        const double width = p.width * dpr;
        std::vector<QPointF>& polyline = scratch.polyline;
        if (p.shape == GraphShape::circle) {
            flattenCircle(p.points[0] * dpr, p.size * dpr, kStrokeTolerance, polyline);
            if (p.dash.empty()) {
                batch.addPolyline(polyline.data(), polyline.size(), width, color, true);
                return;
            }
            // The pattern's lengths are in points, whatever the pen's width.
            scratch.pattern.clear();
            for (double length : p.dash) scratch.pattern.push_back(length * dpr);
            // Dashes wholly outside the picture are left out: a circle zoomed far in has
            // thousands of them.
            const QRectF seen = QRectF(QPointF(0, 0), QSizeF(pixels)).adjusted(-width, -width, width, width);
            dashPolyline(polyline, scratch.pattern, scratch.dash, [&](const std::vector<QPointF>& dash) {
                const QRectF at = pointsBounds(dash);
                if (at.right() < seen.left() || at.left() > seen.right() || at.bottom() < seen.top() ||
                    at.top() > seen.bottom())
                    return;
                batch.addPolyline(dash.data(), dash.size(), width, color);
            });
            return;
        }
        if (p.shape == GraphShape::quadCurve) {
            flattenQuad(p.points[0] * dpr, p.points[1] * dpr, p.points[2] * dpr, kStrokeTolerance, polyline);
        } else {
            polyline.assign({p.points[0] * dpr, p.points[1] * dpr});
        }
        batch.addPolyline(polyline.data(), polyline.size(), width, color);
    }

    // The gathered strokes: cut into consecutive parts laid out at the same time, then the
    // rows painted in runs, each run going through the parts in order.
    void flush() {
        if (run_.empty()) return;
        // A few strokes (a beam's) are not worth waking other threads for.
        const int threads = run_.size() < 64 ? 1 : threads_;
        const int parts = std::clamp(int(run_.size() / 256), 1, threads);
        while (batches_.size() < size_t(parts)) batches_.push_back(std::make_unique<StrokeBatch>());
        const double dpr = canvas_.dpr;
        acrossThreads(parts, threads, [&](int part) {
            StrokeBatch& batch = *batches_[size_t(part)];
            batch.clear();
            Scratch scratch;
            const size_t from = run_.size() * size_t(part) / size_t(parts);
            const size_t to = run_.size() * size_t(part + 1) / size_t(parts);
            for (size_t i = from; i < to; ++i) add(batch, *run_[i], dpr, image_.size(), scratch);
        });
        const StrokeTarget target{image_.bits(), image_.bytesPerLine(), image_.width(), 0, image_.height()};
        // Runs of rows a few times more than the threads, so a late thread finds work left.
        const int rows = threads > 1 ? 128 : target.height;
        const int runs = (target.height + rows - 1) / rows;
        acrossThreads(runs, threads, [&](int k) {
            for (int part = 0; part < parts; ++part)
                batches_[size_t(part)]->paintRows(target, k * rows, (k + 1) * rows);
        });
        run_.clear();
    }

    QImage& image_;
    QPainter painter_;
    FrameFonts fonts_;
    Canvas canvas_;
    bool direct_;
    int threads_;
    std::vector<const GraphPrimitive*> run_;
    std::vector<std::unique_ptr<StrokeBatch>>& batches_;
};

PrimitivePainter::PrimitivePainter(QImage& image, GraphPenMode penMode, const QFont& fontModel, bool direct,
                                   int threads, std::vector<std::unique_ptr<StrokeBatch>>& batches)
    : work_(std::make_unique<Work>(image, penMode, fontModel, direct, threads, batches)) {}

PrimitivePainter::~PrimitivePainter() = default;

void PrimitivePainter::paint(const GraphPrimitive& p) { work_->paint(p); }

void paintRange(QImage& image, const GraphFramePlan& plan, size_t begin, size_t end, GraphPenMode penMode,
                const QFont& fontModel, bool direct, int threads, std::vector<std::unique_ptr<StrokeBatch>>& batches) {
    PrimitivePainter painter(image, penMode, fontModel, direct, threads, batches);
    for (size_t i = begin; i < end && i < plan.primitives.size(); ++i) painter.paint(plan.primitives[i]);
}

} // namespace zavri
