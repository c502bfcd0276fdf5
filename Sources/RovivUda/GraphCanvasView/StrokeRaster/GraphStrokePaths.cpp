/*
 * Turns circles and quadratic curves into polylines, cuts polylines into dashes and measures their
 * extent. The two flatteners pick a piece count from the tolerance, within fixed limits, then
 * sample evenly into the caller's vector, replacing its contents. Nothing is kept between calls;
 * the dash cutter hands its results to a callback.
 */
#include "GraphCanvasView/StrokeRaster/GraphStrokePaths.hpp"

#include <algorithm>
#include <cmath>

namespace zavri {

void flattenCircle(QPointF centre, double radius, double tolerance, std::vector<QPointF>& out) {
    // n pieces stray from the circle by at most radius * (1 - cos(pi / n)).
    radius = std::abs(radius);
    // Radius 10 with tolerance 0.1 gives pi / acos(0.99), about 22.2, so 23 pieces. The first
    // branch also keeps a zero radius out of the division.
    const int n = radius <= tolerance ? 8
                                      : std::clamp(int(std::ceil(M_PI / std::acos(1 - tolerance / radius))), 8, 4096);
    out.clear();
    out.reserve(size_t(n) + 1);
    for (int k = 0; k < n; ++k) {
        const double angle = 2 * M_PI * k / n;
        out.emplace_back(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
    }
    // Copying the first point closes the ring exactly, where computing the angle 2 pi would leave
    // a rounding gap.
    out.push_back(out.front());
}

void dashPolyline(const std::vector<QPointF>& points, const std::vector<double>& pattern, std::vector<QPointF>& dash,
                  const std::function<void(const std::vector<QPointF>&)>& take) {
    double period = 0;
    for (double length : pattern) period += std::max(length, 0.0);
    if (pattern.size() < 2 || !(period > 0)) {
        // No pattern to follow: one solid stroke.
        if (points.size() >= 2) take(points);
        return;
    }
    // Whole pairs of a dash and a gap, as the painter reads a pattern.
    const size_t entries = pattern.size() & ~size_t(1);
    size_t entry = 0;
    double left = std::max(pattern[0], 0.0);
    bool on = true;
    dash.clear();
    if (!points.empty()) dash.push_back(points.front());
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const QPointF a = points[i], b = points[i + 1];
        const double length = std::sqrt(QPointF::dotProduct(b - a, b - a));
        // Repeated points have no direction, and the division by length below needs it above zero.
        if (!(length > 0)) continue;
        // The entries that end on this piece.
        double used = 0;
        // Along a piece of length 10, the pattern 4, 2 gives dashes 0 to 4 and 6 to 10.
        while (length - used >= left) {
            used += left;
            const QPointF end = a + (b - a) * (used / length);
            if (on) {
                dash.push_back(end);
                // The buffer is overwritten straight afterwards, so a callback that keeps the dash
                // must copy it.
                take(dash);
            }
            dash.assign(1, end);
            on = !on;
            entry = (entry + 1) % entries;
            left = std::max(pattern[entry], 0.0);
        }
        // The unfinished entry carries over to the next piece, letting one dash bend round
        // corners.
        left -= length - used;
        if (on) dash.push_back(b);
    }
    if (on && dash.size() >= 2) take(dash);
}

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

void flattenQuad(QPointF start, QPointF control, QPointF end, double tolerance, std::vector<QPointF>& out) {
    // A piece of 1/n of the curve strays from its chord by at most |start - 2 control + end| / (4 n^2).
    const QPointF bend = start - 2 * control + end;
    const double stray = std::sqrt(bend.x() * bend.x() + bend.y() * bend.y()) / 4;
    // A bend of length 200 gives stray 50; with tolerance 0.5 that makes 10 pieces. A zero bend
    // gives one.
    const int n = std::clamp(int(std::ceil(std::sqrt(stray / tolerance))), 1, 256);
    out.clear();
    out.reserve(size_t(n) + 1);
    for (int k = 0; k <= n; ++k) {
        const double t = double(k) / n;
        out.push_back(start * ((1 - t) * (1 - t)) + control * (2 * t * (1 - t)) + end * (t * t));
    }
}

} // namespace zavri
