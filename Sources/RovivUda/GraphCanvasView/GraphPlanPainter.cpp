#include "RovivUda/GraphCanvasView/GraphPlanPainter.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>
#include <QRegion>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include "RovivUda/GraphCanvasView/GraphStrokePaths.hpp"
#include "RovivUda/GraphCanvasView/GraphStrokeRaster.hpp"
#include "RovivUda/Platform/Fonts.hpp"

namespace zavri {

namespace {

QColor scaled(QColor color, double alpha) {
    color.setAlphaF(float(std::clamp(color.alphaF() * alpha, 0.0, 1.0)));
    return color;
}

// Where the still part of a frame ends: the first primitive that moves with the clock.
size_t stillPrefixLength(const GraphFramePlan& plan) {
    const auto& all = plan.primitives;
    return size_t(std::find_if(all.begin(), all.end(), [](const GraphPrimitive& p) { return p.animated; }) -
                  all.begin());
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
    GraphPlanPainter::PenMode penMode;
    FrameFonts& fonts;
};

// ---- where a primitive paints, in points

// Room for antialiasing, joins and flat caps around a stroke.
double strokeMargin(const GraphPrimitive& p) { return p.paint == GraphPaint::stroke ? p.width * 2 + 2 : 2; }

QRectF pointsBounds(const std::vector<QPointF>& points) {
    double left = points.front().x(), right = left, top = points.front().y(), bottom = top;
    for (const QPointF& point : points) {
        left = std::min(left, point.x());
        right = std::max(right, point.x());
        top = std::min(top, point.y());
        bottom = std::max(bottom, point.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// A box sure to hold a text: monospaced glyphs are narrower than `fontScale` times the size,
// in pixels of 1/96 inch, which `wide` allows for with room to spare.
QRectF textBounds(const GraphPrimitive& p, double fontScale) {
    const double em = p.fontSize * fontScale * 96.0 / 72.0;
    const double wide = double(p.text.size()) * em + 8;
    const double half = em + 4;
    const QPointF anchor = p.points.front();
    const double left = p.textAnchor == GraphTextAnchor::center ? anchor.x() - wide / 2 : anchor.x() - 4;
    return QRectF(left, anchor.y() - half, wide, half * 2);
}

// Everything a primitive may touch.
QRectF bounds(const GraphPrimitive& p, double fontScale) {
    if (p.points.empty()) return {};
    if (p.shape == GraphShape::text) return textBounds(p, fontScale);
    const double m = strokeMargin(p);
    if (p.shape == GraphShape::circle) {
        const double r = p.size + m;
        return QRectF(p.points.front().x() - r, p.points.front().y() - r, r * 2, r * 2);
    }
    const double extra = p.shape == GraphShape::squares ? p.size / 2 : 0;
    return pointsBounds(p.points).adjusted(-m - extra, -m - extra, m + extra, m + extra);
}

// Calls `piece` with boxes that together hold what a primitive may touch, until it returns
// true. Long strokes come piece by piece, so a beam across the canvas is a band along
// itself rather than its whole bounding box.
template <typename Piece>
bool anyPiece(const GraphPrimitive& p, double fontScale, Piece&& piece) {
    auto box = [&](QPointF a, QPointF b, double m) {
        return piece(QRectF(QPointF(std::min(a.x(), b.x()) - m, std::min(a.y(), b.y()) - m),
                            QPointF(std::max(a.x(), b.x()) + m, std::max(a.y(), b.y()) + m))
                         .toAlignedRect());
    };
    auto line = [&](QPointF a, QPointF b, double m) {
        const int pieces = std::clamp(int(QLineF(a, b).length() / 48), 1, 32);
        for (int k = 0; k < pieces; ++k)
            if (box(a + (b - a) * (double(k) / pieces), a + (b - a) * (double(k + 1) / pieces), m)) return true;
        return false;
    };
    const double m = strokeMargin(p);
    if (p.shape == GraphShape::line && p.points.size() >= 2) return line(p.points[0], p.points[1], m);
    if (p.shape == GraphShape::segments) {
        for (size_t i = 0; i + 1 < p.points.size(); i += 2)
            if (line(p.points[i], p.points[i + 1], m)) return true;
        return false;
    }
    if (p.shape == GraphShape::quadCurve && p.points.size() >= 3) {
        // A piece of the curve strays from its chord by at most a quarter of the control
        // polygon's bend over the square of the number of pieces.
        const QPointF a = p.points[0], c = p.points[1], b = p.points[2];
        const double bend = QLineF(a, c).length() + QLineF(c, b).length();
        const int pieces = std::clamp(int(bend / 48), 1, 32);
        const double sag = bend / (4.0 * pieces * pieces);
        auto at = [&](double t) { return a * ((1 - t) * (1 - t)) + c * (2 * t * (1 - t)) + b * (t * t); };
        for (int k = 0; k < pieces; ++k)
            if (box(at(double(k) / pieces), at(double(k + 1) / pieces), m + sag)) return true;
        return false;
    }
    return piece(bounds(p, fontScale).toAlignedRect());
}

void cover(QRegion& area, const GraphPrimitive& p, double fontScale) {
    anyPiece(p, fontScale, [&](const QRect& rect) {
        area += rect;
        return false;
    });
}

bool touches(const QRegion& area, const QRect& reach, const GraphPrimitive& p, double fontScale) {
    if (!bounds(p, fontScale).toAlignedRect().intersects(reach)) return false;
    return anyPiece(p, fontScale, [&](const QRect& rect) { return rect.intersects(reach) && area.intersects(rect); });
}

// The primitives of a plan grouped by what they belong to: a node or an edge by its id,
// the rest by role. Two plans differ exactly where some group differs.
using Groups = std::unordered_map<std::string, std::vector<const GraphPrimitive*>>;

using Range = std::pair<const GraphPrimitive*, const GraphPrimitive*>;

Groups groupsOf(Range range) {
    Groups groups;
    groups.reserve(size_t(range.second - range.first));
    for (const GraphPrimitive* it = range.first; it != range.second; ++it) {
        const GraphPrimitive& p = *it;
        std::string key = p.nodeId.empty() ? std::string{'\x01', char('A' + int(p.role))} : p.nodeId;
        groups[key].push_back(&p);
    }
    return groups;
}

bool sameGroup(const std::vector<const GraphPrimitive*>& a, const std::vector<const GraphPrimitive*>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const GraphPrimitive* x, const GraphPrimitive* y) { return *x == *y; });
}

// Where one run of primitives differs from another: what either draws in the groups that differ.
QRegion difference(Range plan, Range steady, double fontScale) {
    const Groups now = groupsOf(plan);
    const Groups before = groupsOf(steady);
    QRegion area;
    auto coverAll = [&](const std::vector<const GraphPrimitive*>& group) {
        for (const GraphPrimitive* p : group) cover(area, *p, fontScale);
    };
    for (const auto& [key, group] : now) {
        auto it = before.find(key);
        if (it == before.end()) {
            coverAll(group);
        } else if (!sameGroup(group, it->second)) {
            coverAll(group);
            coverAll(it->second);
        }
    }
    for (const auto& [key, group] : before)
        if (!now.count(key)) coverAll(group);
    return area;
}

// The backdrop and the edges: everything drawn beneath beams and nodes.
bool beneath(GraphRole role) {
    switch (role) {
    case GraphRole::grid:
    case GraphRole::crosshair:
    case GraphRole::orbit:
    case GraphRole::orbitLabel:
    case GraphRole::clusterFrame:
    case GraphRole::clusterLabel:
    case GraphRole::edge:
        return true;
    default:
        return false;
    }
}

size_t beneathLength(const GraphFramePlan& plan) {
    const auto& all = plan.primitives;
    return size_t(std::find_if(all.begin(), all.end(), [](const GraphPrimitive& p) { return !beneath(p.role); }) -
                  all.begin());
}

Range rangeOf(const GraphFramePlan& plan, size_t begin, size_t end) {
    const GraphPrimitive* base = plan.primitives.data();
    return {base + begin, base + end};
}

double regionArea(const QRegion& region) {
    double area = 0;
    for (const QRect& rect : region) area += double(rect.width()) * rect.height();
    return area;
}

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
constexpr double strokeTolerance = 0.2;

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
        if (canvas.penMode != GraphPlanPainter::PenMode::plain) {
            pen.setCosmetic(true);
            pen.setWidthF(canvas.penMode == GraphPlanPainter::PenMode::cosmetic ? p.width * canvas.dpr : p.width);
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
    case GraphShape::line:
        painter.drawLine(p.points[0], p.points[1]);
        break;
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
    case GraphShape::polygon:
        painter.drawPolygon(p.points.data(), int(p.points.size()));
        break;
    case GraphShape::roundedRect:
        painter.drawRoundedRect(QRectF(p.points[0], p.points[1]), p.size, p.size);
        break;
    case GraphShape::text:
        break;
    }
}

// Makes `image` an opaque picture of that many pixels at that ratio, keeping it when it is one.
void fit(QImage& image, QSize pixels, double dpr) {
    if (image.size() == pixels && image.devicePixelRatio() == dpr) return;
    image = QImage(pixels, QImage::Format_RGB32);
    image.setDevicePixelRatio(dpr);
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

// Paints primitives in order into an image. Solid open strokes (the edges above all) are
// gathered and drawn by StrokeBatch, spread over threads by rows, before the next primitive
// the painter draws: same pixels whichever thread paints them, in the plan's order.
class PrimitivePainter {
public:
    // `batches` are kept from frame to frame, so that their memory is reused.
    PrimitivePainter(QImage& image, GraphPlanPainter::PenMode penMode, const QFont& fontModel, bool direct,
                     int threads, std::vector<std::unique_ptr<StrokeBatch>>& batches)
        : image_(image), painter_(&image), fonts_(fontModel), canvas_{painter_, image.devicePixelRatio(), penMode, fonts_},
          direct_(direct && penMode != GraphPlanPainter::PenMode::devicePixels), threads_(threads), batches_(batches) {
        painter_.setRenderHint(QPainter::Antialiasing, true);
        painter_.setRenderHint(QPainter::TextAntialiasing, true);
    }
    ~PrimitivePainter() { flush(); }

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
            flattenCircle(p.points[0] * dpr, p.size * dpr, strokeTolerance, polyline);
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
                double left = dash[0].x(), right = left, top = dash[0].y(), bottom = top;
                for (const QPointF& point : dash) {
                    left = std::min(left, point.x());
                    right = std::max(right, point.x());
                    top = std::min(top, point.y());
                    bottom = std::max(bottom, point.y());
                }
                if (right < seen.left() || left > seen.right() || bottom < seen.top() || top > seen.bottom()) return;
                batch.addPolyline(dash.data(), dash.size(), width, color);
            });
            return;
        }
        if (p.shape == GraphShape::quadCurve) {
            flattenQuad(p.points[0] * dpr, p.points[1] * dpr, p.points[2] * dpr, strokeTolerance, polyline);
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
            for (int part = 0; part < parts; ++part) batches_[size_t(part)]->paintRows(target, k * rows, (k + 1) * rows);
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

void paintRange(QImage& image, const GraphFramePlan& plan, size_t begin, size_t end,
                GraphPlanPainter::PenMode penMode, const QFont& fontModel, bool direct, int threads,
                std::vector<std::unique_ptr<StrokeBatch>>& batches) {
    PrimitivePainter painter(image, penMode, fontModel, direct, threads, batches);
    for (size_t i = begin; i < end && i < plan.primitives.size(); ++i) painter.paint(plan.primitives[i]);
}

} // namespace

QSize GraphPlanPainter::pixelsOf(QSizeF size, double dpr) {
    return {int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))};
}

// The system font is looked up here, on the thread making the painter: a frame may be
// painted on any thread, where the platform's font settings are not to be read.
GraphPlanPainter::GraphPlanPainter() : fontModel_(Fonts::mono(1)) {}

void GraphPlanPainter::render(const GraphFramePlan& plan, const QColor& background, double dpr, size_t still) {
    const QFont fontModel = fontModel_;
    const QSize pixels = pixelsOf(plan.size, dpr);
    const bool same = still > 0 && seenPixels_ == pixels && seenBackground_ == background &&
                      seenPrefix_.size() == still &&
                      std::equal(seenPrefix_.begin(), seenPrefix_.end(), plan.primitives.begin());
    if (!same) {
        // Cached only once a still part shows up twice: while it changes every frame (a
        // reveal, a drag) the frame is drawn directly, at no extra cost.
        seenPrefix_.assign(plan.primitives.begin(), plan.primitives.begin() + ptrdiff_t(still));
        seenPixels_ = pixels;
        seenBackground_ = background;
        cache_ = QImage();
    }
    prepareFrame(pixels, dpr);
    const PenMode penMode = penMode_;
    const bool direct = directStrokes_;
    const int threads = threads_;
    auto work = [&] {
        size_t begin = 0;
        if (same) {
            if (cache_.isNull()) {
                fit(cache_, pixels, dpr);
                cache_.fill(background);
                paintRange(cache_, plan, 0, still, penMode, fontModel, direct, threads, batches_);
            }
            std::memcpy(frame_.bits(), cache_.constBits(), size_t(cache_.sizeInBytes()));
            begin = still;
        } else {
            frame_.fill(background);
        }
        paintRange(frame_, plan, begin, plan.primitives.size(), penMode, fontModel, direct, threads, batches_);
    };
    runPainting(work);
}

void GraphPlanPainter::runPainting(const std::function<void()>& work) {
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!poolThread_ || !pool || pool->contains(QThread::currentThread())) {
        work();
        return;
    }
    QSemaphore done;
    pool->start([&] {
        work();
        done.release();
    });
    done.acquire();
}

bool GraphPlanPainter::renderOverSteady(const GraphFramePlan& plan, const GraphFramePlan& steady,
                                        const QColor& background, double dpr) {
    const QSize pixels = pixelsOf(plan.size, dpr);
    const QFont fontModel = fontModel_;
    const double fontScale = fontModel.pointSizeF();
    const size_t planBeneath = beneathLength(plan);
    const size_t steadyBeneath = beneathLength(steady);
    const bool kept = steadyPixels_ == pixels && steadyBackground_ == background && steadyPlan_.size == steady.size &&
                      std::equal(steadyPlan_.primitives.begin(), steadyPlan_.primitives.end(), steady.primitives.begin(),
                                 steady.primitives.begin() + ptrdiff_t(steadyBeneath));
    if (!kept) {
        steadyPlan_.size = steady.size;
        steadyPlan_.primitives.assign(steady.primitives.begin(), steady.primitives.begin() + ptrdiff_t(steadyBeneath));
        steadyPixels_ = pixels;
        steadyBackground_ = background;
        beneathImage_ = QImage();
    }
    // Where the backdrop and edges differ from the kept ones (emphasised edges).
    const QRect canvas(QPoint(0, 0), plan.size.toSize() + QSize(1, 1));
    const QRegion beneathDirty =
        difference(rangeOf(plan, 0, planBeneath), rangeOf(steady, 0, steadyBeneath), fontScale) & canvas;
    // Past half the canvas, painting everything is as cheap.
    if (regionArea(beneathDirty) > 0.5 * plan.size.width() * plan.size.height()) return false;

    prepareFrame(pixels, dpr);
    const PenMode penMode = penMode_;
    const bool direct = directStrokes_;
    const int threads = threads_;
    runPainting([&] {
        if (beneathImage_.isNull()) {
            fit(beneathImage_, pixels, dpr);
            beneathImage_.fill(background);
            paintRange(beneathImage_, steady, 0, steadyBeneath, penMode, fontModel, direct, threads, batches_);
        }
        std::memcpy(frame_.bits(), beneathImage_.constBits(), size_t(beneathImage_.sizeInBytes()));
        if (!beneathDirty.isEmpty()) {
            // The differing edges' areas painted again, back to front. The engine rounds a
            // stroke differently when it is clipped, so the primitives reaching in are drawn
            // whole into a scratch image, and only the areas are copied.
            fit(scratch_, pixels, dpr);
            scratch_.fill(background);
            {
                PrimitivePainter painter(scratch_, penMode, fontModel, direct, threads, batches_);
                const QRect reach = beneathDirty.boundingRect();
                for (size_t i = 0; i < planBeneath; ++i)
                    if (touches(beneathDirty, reach, plan.primitives[i], fontScale)) painter.paint(plan.primitives[i]);
            }
            QPainter copy(&frame_);
            copy.setCompositionMode(QPainter::CompositionMode_Source);
            copy.setClipRegion(beneathDirty);
            copy.drawImage(QPointF(0, 0), scratch_);
        }
        // Beams and nodes over it, as a full frame paints them.
        paintRange(frame_, plan, planBeneath, plan.primitives.size(), penMode, fontModel, direct, threads, batches_);
    });
    return true;
}

bool GraphPlanPainter::renderOverRevealLayer(const GraphFramePlan& plan, const QColor& background, double dpr) {
    const QSize pixels = pixelsOf(plan.size, dpr);
    const size_t beneath = beneathLength(plan);
    // The backdrop comes first, then the edges, each known by its id.
    const auto& all = plan.primitives;
    const size_t edgesFrom = size_t(std::find_if(all.begin(), all.begin() + ptrdiff_t(beneath),
                                                 [](const GraphPrimitive& p) { return p.role == GraphRole::edge; }) -
                                    all.begin());
    // Strokes of one colour make the same picture in any order (up to rounding), so edges
    // join the image in the order they stop changing, but only those of the colour most
    // edges have: the others (emphasised by a selection or a beam) are painted over the image
    // in every frame, and show above the rest while the reveal plays.
    std::vector<std::pair<QRgb, size_t>> colors;
    for (size_t i = edgesFrom; i < beneath; ++i) {
        const QRgb rgb = all[i].color.rgba();
        auto it = std::find_if(colors.begin(), colors.end(), [&](const auto& c) { return c.first == rgb; });
        if (it == colors.end()) colors.emplace_back(rgb, 1);
        else ++it->second;
    }
    const QRgb layerColor =
        colors.empty() ? revealColor_
                       : std::max_element(colors.begin(), colors.end(), [](const auto& a, const auto& b) {
                             return a.second < b.second;
                         })->first;
    const quint64 frame = ++revealFrame_;
    bool fresh = revealImage_.isNull() || revealPixels_ != pixels || revealBackground_ != background ||
                 revealColor_ != layerColor ||
                 !std::equal(revealBackdrop_.begin(), revealBackdrop_.end(), all.begin(), all.begin() + ptrdiff_t(edgesFrom));
    // An edge of that colour drawn the same way in the last frame has stopped changing and
    // joins the image; the others are painted over the image in every frame. An edge of the
    // image that changed or went (a new selection, the reveal started again) makes the image
    // afresh.
    struct Seen {
        const GraphPrimitive* primitive;
        RevealEdge* edge;
        bool unchanged;
    };
    std::vector<Seen> seen;
    seen.reserve(beneath - edgesFrom);
    size_t inImage = 0;
    for (size_t i = edgesFrom; i < beneath; ++i) {
        const GraphPrimitive& p = all[i];
        if (p.role != GraphRole::edge || p.nodeId.empty()) return false;
        RevealEdge& edge = revealEdges_[p.nodeId];
        if (edge.seen == frame) return false; // two edges of one id
        const bool unchanged = edge.seen + 1 == frame && edge.last == p && p.color.rgba() == layerColor;
        edge.seen = frame;
        if (!unchanged) edge.last = p;
        if (edge.inImage) {
            ++inImage;
            fresh = fresh || !unchanged;
        }
        seen.push_back({&p, &edge, unchanged});
    }
    if (!fresh) {
        size_t held = 0;
        for (const auto& [id, edge] : revealEdges_) held += edge.inImage;
        fresh = held != inImage;
    }
    if (fresh) {
        for (auto it = revealEdges_.begin(); it != revealEdges_.end();) {
            it->second.inImage = false;
            it = it->second.seen == frame ? std::next(it) : revealEdges_.erase(it);
        }
    }
    std::vector<const GraphPrimitive*> settling, fading;
    for (const Seen& s : seen) {
        if (s.edge->inImage) continue;
        (s.unchanged ? settling : fading).push_back(s.primitive);
        s.edge->inImage = s.unchanged;
    }

    const QFont fontModel = fontModel_;
    prepareFrame(pixels, dpr);
    const PenMode penMode = penMode_;
    const bool direct = directStrokes_;
    const int threads = threads_;
    runPainting([&] {
        if (fresh) {
            fit(revealImage_, pixels, dpr);
            revealImage_.fill(background);
            revealPixels_ = pixels;
            revealBackground_ = background;
            revealColor_ = layerColor;
            revealBackdrop_.assign(all.begin(), all.begin() + ptrdiff_t(edgesFrom));
            paintRange(revealImage_, plan, 0, edgesFrom, penMode, fontModel, direct, threads, batches_);
        }
        if (!settling.empty()) {
            PrimitivePainter painter(revealImage_, penMode, fontModel, direct, threads, batches_);
            for (const GraphPrimitive* p : settling) painter.paint(*p);
        }
        std::memcpy(frame_.bits(), revealImage_.constBits(), size_t(revealImage_.sizeInBytes()));
        {
            PrimitivePainter painter(frame_, penMode, fontModel, direct, threads, batches_);
            for (const GraphPrimitive* p : fading) painter.paint(*p);
        }
        paintRange(frame_, plan, beneath, all.size(), penMode, fontModel, direct, threads, batches_);
    });
    return true;
}

void GraphPlanPainter::prepareFrame(QSize pixels, double dpr) {
    if (!frame_.isNull() && !frame_.isDetached()) {
        // A caller still shows the last frame: paint into a spare nobody holds, or a new image.
        for (QImage& spare : spareFrames_) {
            if (spare.isNull() || spare.isDetached()) {
                std::swap(frame_, spare);
                break;
            }
        }
        if (!frame_.isNull() && !frame_.isDetached()) frame_ = QImage();
    }
    fit(frame_, pixels, dpr);
}

QImage GraphPlanPainter::revealFrameImage(const GraphFramePlan& plan, const QColor& background, double dpr) {
    if (cacheEnabled_ && renderOverRevealLayer(plan, background, dpr)) {
        lastFrame_ = LastFrame::fromRevealLayer;
        return frame_;
    }
    return frameImage(plan, background, dpr);
}

QImage GraphPlanPainter::frameImage(const GraphFramePlan& plan, const QColor& background, double dpr) {
    const size_t still = cacheEnabled_ ? stillPrefixLength(plan) : 0;
    render(plan, background, dpr, still);
    lastFrame_ = cache_.isNull() ? LastFrame::full : LastFrame::fromStillPart;
    return frame_;
}

QImage GraphPlanPainter::frameImage(const GraphFramePlan& plan, const GraphFramePlan& steady, const QColor& background,
                                    double dpr) {
    // The reveal is over: its layer is not wanted any more.
    revealImage_ = QImage();
    revealEdges_.clear();
    if (cacheEnabled_ && renderOverSteady(plan, steady, background, dpr)) {
        lastFrame_ = LastFrame::fromSteadyLayer;
        return frame_;
    }
    return frameImage(plan, background, dpr);
}

namespace {

double dprOf(const QPainter& target) { return target.device() ? target.device()->devicePixelRatioF() : 1.0; }

} // namespace

void GraphPlanPainter::paintRevealFrame(QPainter& target, const GraphFramePlan& plan, const QColor& background) {
    target.drawImage(QPointF(0, 0), revealFrameImage(plan, background, dprOf(target)));
}

void GraphPlanPainter::paintFrame(QPainter& target, const GraphFramePlan& plan, const QColor& background) {
    target.drawImage(QPointF(0, 0), frameImage(plan, background, dprOf(target)));
}

void GraphPlanPainter::paintFrame(QPainter& target, const GraphFramePlan& plan, const GraphFramePlan& steady,
                                  const QColor& background) {
    target.drawImage(QPointF(0, 0), frameImage(plan, steady, background, dprOf(target)));
}

} // namespace zavri
