#include "RovivUda/GraphCanvasView/GraphPlanPainter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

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
        if (canvas.penMode == GraphPlanPainter::PenMode::cosmetic) {
            pen.setCosmetic(true);
            pen.setWidthF(p.width * canvas.dpr);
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
            QPointF disc[64];
            const QPointF c = p.points.front();
            for (int k = 0; k < corners; ++k) {
                const double angle = 2 * M_PI * k / corners;
                disc[k] = QPointF(c.x() + p.size * std::cos(angle), c.y() + p.size * std::sin(angle));
            }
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

void paintRange(QImage& image, const GraphFramePlan& plan, size_t begin, size_t end,
                GraphPlanPainter::PenMode penMode, const QFont& fontModel) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    FrameFonts fonts(fontModel);
    Canvas canvas{painter, image.devicePixelRatio(), penMode, fonts};
    for (size_t i = begin; i < end && i < plan.primitives.size(); ++i) paintOne(canvas, plan.primitives[i]);
}

} // namespace

void GraphPlanPainter::render(const GraphFramePlan& plan, const QColor& background, double dpr, size_t still) {
    const QFont fontModel = Fonts::mono(1);
    const QSize pixels(int(std::ceil(plan.size.width() * dpr)), int(std::ceil(plan.size.height() * dpr)));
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
    if (frame_.size() != pixels || frame_.devicePixelRatio() != dpr) {
        frame_ = QImage(pixels, QImage::Format_RGB32);
        frame_.setDevicePixelRatio(dpr);
    }
    const PenMode penMode = penMode_;
    auto work = [&] {
        size_t begin = 0;
        if (same) {
            if (cache_.isNull()) {
                cache_ = QImage(pixels, QImage::Format_RGB32);
                cache_.setDevicePixelRatio(dpr);
                cache_.fill(background);
                paintRange(cache_, plan, 0, still, penMode, fontModel);
            }
            std::memcpy(frame_.bits(), cache_.constBits(), size_t(cache_.sizeInBytes()));
            begin = still;
        } else {
            frame_.fill(background);
        }
        paintRange(frame_, plan, begin, plan.primitives.size(), penMode, fontModel);
    };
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

void GraphPlanPainter::paintFrame(QPainter& target, const GraphFramePlan& plan, const QColor& background) {
    const double dpr = target.device() ? target.device()->devicePixelRatioF() : 1.0;
    render(plan, background, dpr, cacheEnabled_ ? stillPrefixLength(plan) : 0);
    target.drawImage(QPointF(0, 0), frame_);
}

} // namespace zavri
