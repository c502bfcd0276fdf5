#include "GraphCanvasView/GraphPlanRegions.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include <QLineF>

#include "GraphCanvasView/StrokeRaster/GraphStrokePaths.hpp"

namespace zavri::PlanRegions {

namespace {

// Room for antialiasing, joins and flat caps around a stroke.
double strokeMargin(const GraphPrimitive& p) { return p.paint == GraphPaint::stroke ? p.width * 2 + 2 : 2; }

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

// The primitives of a plan grouped by what they belong to: a node or an edge by its id,
// the rest by role. Two plans differ exactly where some group differs.
using Groups = std::unordered_map<std::string, std::vector<const GraphPrimitive*>>;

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

// The backdrop and the edges: everything drawn beneath beams and nodes.
bool beneath(GraphRole role) {
    switch (role) {
    case GraphRole::grid:
    case GraphRole::crosshair:
    case GraphRole::orbit:
    case GraphRole::orbitLabel:
    case GraphRole::clusterFrame:
    case GraphRole::clusterLabel:
    case GraphRole::edge: return true;
    default: return false;
    }
}

} // namespace

// Where the still part of a frame ends: the first primitive that moves with the clock.
size_t stillPrefixLength(const GraphFramePlan& plan) {
    const auto& all = plan.primitives;
    return size_t(std::find_if(all.begin(), all.end(), [](const GraphPrimitive& p) { return p.animated; }) -
                  all.begin());
}

bool touches(const QRegion& area, const QRect& reach, const GraphPrimitive& p, double fontScale) {
    if (!bounds(p, fontScale).toAlignedRect().intersects(reach)) return false;
    return anyPiece(p, fontScale, [&](const QRect& rect) { return rect.intersects(reach) && area.intersects(rect); });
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

} // namespace zavri::PlanRegions
