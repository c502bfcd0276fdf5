#include "Platform/Shapes.hpp"

#include <QPainter>

#include <algorithm>

namespace zavri::Shapes {

QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    if (rect.isEmpty()) return path;
    // The curve starts a little before where a circular arc would, and its control points
    // sit closer to the corner, so the curvature rises gradually instead of jumping.
    const double reach = std::min({radius * 1.28, rect.width() / 2, rect.height() / 2});
    const double pull = reach * 0.36;
    const double l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    path.moveTo(l + reach, t);
    path.lineTo(r - reach, t);
    path.cubicTo(r - pull, t, r, t + pull, r, t + reach);
    path.lineTo(r, b - reach);
    path.cubicTo(r, b - pull, r - pull, b, r - reach, b);
    path.lineTo(l + reach, b);
    path.cubicTo(l + pull, b, l, b - pull, l, b - reach);
    path.lineTo(l, t + reach);
    path.cubicTo(l, t + pull, l + pull, t, l + reach, t);
    path.closeSubpath();
    return path;
}

void paintPlate(QPainter& painter, const QRectF& rect, double radius, const QColor& ground, const QColor& border,
                double borderWidth) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (ground.alpha() > 0) painter.fillPath(continuousRoundedRect(rect, radius), ground);
    if (border.alpha() > 0 && borderWidth > 0) {
        // Stroke along a path inset by half the width: the line stays inside the shape.
        const double half = borderWidth / 2;
        QPen pen(border, borderWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(continuousRoundedRect(rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half)));
    }
    painter.restore();
}

} // namespace zavri::Shapes
