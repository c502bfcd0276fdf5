#pragma once

// The centre lines of strokes as polylines: curves and circles flattened, dash patterns laid
// out along a polyline as the painter lays them out, and where a polyline lies.

#include <QPointF>
#include <QRectF>

#include <functional>
#include <vector>

namespace zavri {

// A circle as a closed polyline (its last point is its first) whose pieces stay within
// `tolerance` of it, going round as the painter strokes an ellipse: from its rightmost point,
// downwards first.
void flattenCircle(QPointF centre, double radius, double tolerance, std::vector<QPointF>& out);

// The dashes along a polyline, as the painter lays out a dash pattern from the start of a path:
// `pattern` holds the lengths of a dash and of the gap after it, in turn (an odd last entry is
// ignored). Each dash is handed to `take` as a polyline (`dash` is its room). A pattern of no
// length hands over the whole polyline.
void dashPolyline(const std::vector<QPointF>& points, const std::vector<double>& pattern, std::vector<QPointF>& dash,
                  const std::function<void(const std::vector<QPointF>&)>& take);

// The smallest rectangle holding the points (which must not be none): of no width or no
// height for points in a line along an axis.
QRectF pointsBounds(const std::vector<QPointF>& points);

// A quadratic curve as a polyline whose pieces stay within `tolerance` of it.
void flattenQuad(QPointF start, QPointF control, QPointF end, double tolerance, std::vector<QPointF>& out);

} // namespace zavri
