#pragma once

// The one shape of our controls: a rounded rectangle whose corners ease into the straight
// edges (continuous corners), filled and outlined by a line drawn inside the shape.

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace zavri::Shapes {

// A rounded rectangle with continuous corners of the given radius.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);

// Fills `rect` with `ground` and draws a `borderWidth` line in `border` inside its edge;
// fully transparent colours draw nothing.
void paintPlate(QPainter& painter, const QRectF& rect, double radius, const QColor& ground, const QColor& border,
                double borderWidth = 1.0);

} // namespace zavri::Shapes
