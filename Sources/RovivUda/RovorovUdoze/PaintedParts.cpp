/*
 * Measures and paints buttons and single text lines directly on a caller's painter. `buttonSize`
 * adds the look's padding to the measured label and `paintButton` takes it off again, so both need
 * the same look and text. `drawTextLine` leaves its font and pen set on the painter, while
 * `paintButton` restores the painter's state.
 */
#include "RovorovUdoze/PaintedParts.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "Platform/Shapes.hpp"

namespace zavri::Painted {

void drawTextLine(QPainter& painter, const QFont& font, const QColor& color, double x, double top,
                  const QString& text) {
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(color);
    // Text is drawn from its baseline, which lies one ascent below the top.
    painter.drawText(QPointF(x, top + metrics.ascent()), text);
}

QSizeF buttonSize(const ButtonLook& look, const QString& text) {
    const QFontMetricsF metrics(look.font);
    const double width = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
    return {std::ceil(width + look.padding.left() + look.padding.right()),
            std::ceil(metrics.height() + look.padding.top() + look.padding.bottom())};
}

void paintButton(QPainter& painter, const QRectF& bounds, const ButtonLook& look, const QString& text) {
    painter.save();
    // Multiplied, not replaced, so a look at 0.45 on a painter already at 0.5 ends at 0.225.
    painter.setOpacity(painter.opacity() * look.opacity);
    Shapes::paintPlate(painter, bounds, look.radius, look.ground, look.border);
    const QFontMetricsF metrics(look.font);
    const QRectF inner = bounds.marginsRemoved(look.padding);
    const double width = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
    drawTextLine(painter, look.font, look.text, inner.left() + (inner.width() - width) / 2,
                 inner.center().y() - metrics.height() / 2, text);
    painter.restore();
}

} // namespace zavri::Painted
