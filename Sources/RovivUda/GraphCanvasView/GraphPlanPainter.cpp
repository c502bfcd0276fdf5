#include "RovivUda/GraphCanvasView/GraphPlanPainter.hpp"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>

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

constexpr int maxCachedTexts = 20000;

} // namespace

const QFont& GraphPlanPainter::font(double fontSize) {
    const int key = int(std::lround(fontSize * 100));
    auto it = fonts_.find(key);
    if (it == fonts_.end()) it = fonts_.insert(key, Fonts::mono(fontSize));
    return *it;
}

const QStaticText& GraphPlanPainter::staticText(const QString& text, double fontSize) {
    const QPair<QString, int> key(text, int(std::lround(fontSize * 100)));
    auto it = texts_.find(key);
    if (it == texts_.end()) {
        if (texts_.size() > maxCachedTexts) texts_.clear();
        QStaticText prepared(text);
        prepared.setTextFormat(Qt::PlainText); // texts written by agents are never markup
        prepared.setPerformanceHint(QStaticText::AggressiveCaching);
        prepared.prepare(QTransform(), font(fontSize));
        it = texts_.insert(key, prepared);
    }
    return *it;
}

void GraphPlanPainter::paintOne(QPainter& painter, const GraphPrimitive& p, double dpr) {
    const QColor color = scaled(p.color, p.alpha);
    if (p.shape == GraphShape::text) {
        const QStaticText& text = staticText(p.text, p.fontSize);
        const QSizeF size = text.size();
        const QPointF anchor = p.points.front();
        const QPointF topLeft = p.textAnchor == GraphTextAnchor::center
                                    ? QPointF(anchor.x() - size.width() / 2, anchor.y() - size.height() / 2)
                                    : QPointF(anchor.x(), anchor.y() - size.height() / 2);
        painter.setFont(font(p.fontSize));
        painter.setPen(color);
        painter.drawStaticText(topLeft, text);
        return;
    }

    if (p.paint == GraphPaint::fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
    } else {
        QPen pen(color);
        if (penMode_ == PenMode::cosmetic) {
            pen.setCosmetic(true);
            pen.setWidthF(p.width * dpr);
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
        painter.drawEllipse(p.points.front(), p.size, p.size);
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

void GraphPlanPainter::paint(QPainter& painter, const GraphFramePlan& plan, size_t begin, size_t end) {
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (size_t i = begin; i < end && i < plan.primitives.size(); ++i) paintOne(painter, plan.primitives[i], dpr);
}

void GraphPlanPainter::paintFrame(QPainter& painter, const GraphFramePlan& plan, const QColor& background) {
    const QRectF area(QPointF(0, 0), plan.size);
    const size_t still = cacheEnabled_ ? stillPrefixLength(plan) : 0;
    if (still == 0) {
        painter.fillRect(area, background);
        paint(painter, plan, 0, plan.primitives.size());
        return;
    }

    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(int(std::ceil(plan.size.width() * dpr)), int(std::ceil(plan.size.height() * dpr)));
    const bool same = cachedPixels_ == pixels && cachedBackground_ == background && cachedPrefix_.size() == still &&
                      std::equal(cachedPrefix_.begin(), cachedPrefix_.end(), plan.primitives.begin());
    if (!same) {
        // Cached only once a still part shows up twice: while it changes every frame (a
        // reveal, a drag) the frame is drawn directly, at no extra cost.
        cachedPrefix_.assign(plan.primitives.begin(), plan.primitives.begin() + ptrdiff_t(still));
        cachedPixels_ = pixels;
        cachedBackground_ = background;
        cache_ = QImage();
        painter.fillRect(area, background);
        paint(painter, plan, 0, plan.primitives.size());
        return;
    }
    if (cache_.isNull()) {
        cache_ = QImage(pixels, QImage::Format_RGB32);
        cache_.setDevicePixelRatio(dpr);
        QPainter layer(&cache_);
        layer.fillRect(area, background);
        paint(layer, plan, 0, still);
    }
    painter.drawImage(QPointF(0, 0), cache_);
    paint(painter, plan, still, plan.primitives.size());
}

} // namespace zavri
