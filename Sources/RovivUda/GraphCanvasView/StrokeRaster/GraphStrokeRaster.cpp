#include "GraphCanvasView/StrokeRaster/GraphStrokeRaster.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "GraphCanvasView/StrokeRaster/GraphStrokePieces.hpp"

// Laying strokes out: each piece of a polyline, with what painting its rows needs worked out
// once. Painting them is in GraphStrokeRows.cpp.

namespace zavri {

using namespace StrokePieces;

StrokeBatch::StrokeBatch() = default;
StrokeBatch::~StrokeBatch() = default;

bool StrokeBatch::empty() const { return pieces_.empty(); }

void StrokeBatch::clear() {
    pieces_.clear();
    pieceRows_.clear();
    cappedEnds_.clear();
    sources_.clear();
}

void StrokeBatch::release() {
    clear();
    // Swapped with empty vectors: shrink_to_fit is only a request.
    std::vector<Piece>().swap(pieces_);
    std::vector<std::array<int, 2>>().swap(pieceRows_);
    std::vector<CappedEnds>().swap(cappedEnds_);
    std::vector<QPointF>().swap(scratch_);
    std::vector<QPointF>().swap(directions_);
}

size_t StrokeBatch::strokeBytes() const {
    return pieces_.capacity() * sizeof(Piece) + pieceRows_.capacity() * sizeof(pieceRows_[0]) +
           cappedEnds_.capacity() * sizeof(CappedEnds) +
           (scratch_.capacity() + directions_.capacity()) * sizeof(QPointF);
}

uint16_t StrokeBatch::sourcesFor(QRgb color) {
    // A colour at the share 255 is the colour itself.
    for (size_t i = sources_.size(); i-- > 0;)
        if (sources_[i][255] == color) return uint16_t(i);
    if (sources_.size() == kSourceColors) return kNoSources;
    std::array<QRgb, 256>& sources = sources_.emplace_back();
    for (uint share = 0; share < 256; ++share) sources[share] = byteMul(color, share);
    return uint16_t(sources_.size() - 1);
}

size_t StrokeBatch::tableFor(double width, QPointF across) {
    const double a = std::max(std::abs(across.x()), std::abs(across.y()));
    const double b = std::min(std::abs(across.x()), std::abs(across.y()));
    // Slopes in steps of 1/kSlopeSteps of the tangent (a third of a degree at most).
    const int slope = int(b / a * kSlopeSteps + 0.5);
    const long widthKey = std::lround(width * 256);
    if (widthKey != lastWidth_) {
        auto& slopes = tablesByWidth_[widthKey];
        if (slopes.empty()) slopes.assign(kSlopeSteps + 1, -1);
        lastSlopes_ = &slopes;
        lastWidth_ = widthKey;
    }
    int& index = (*lastSlopes_)[size_t(slope)];
    if (index >= 0) return size_t(index);
    const double phi = std::atan(double(slope) / kSlopeSteps);
    const BandCover cover(QPointF(std::cos(phi), std::sin(phi)), width);
    CoverTable table;
    // A hairline (one device pixel or thinner) is drawn as the engine draws it: along the
    // major axis, each step shares one pixel's worth between the two pixels the line passes
    // between (scaled by the width), which is a little lighter on a slant than the area.
    const bool hairline = width <= 1;
    const double major = std::cos(phi);
    table.reach = hairline ? major : cover.reach();
    const int n = int(std::ceil(2 * table.reach * kCoverSteps)) + 2;
    table.alpha.assign(size_t(n + 2 * kTablePad), 0);
    table.steps = n;
    for (int i = 0; i < n; ++i) {
        const double d = i / kCoverSteps - table.reach;
        const double share = hairline ? std::max(1 - std::abs(d) / major, 0.0) * width : cover.at(d);
        const auto alpha = uint32_t(std::lround(share * 255));
        table.alpha[size_t(kTablePad + i)] = alpha * 0x10001;
        if (i < kShareBytes - 1) table.bytes[size_t(i)] = uint8_t(alpha);
        if (alpha != 0) {
            if (table.firstLit > table.lastLit) table.firstLit = i;
            table.lastLit = i;
        }
    }
    tables_.push_back(std::move(table));
    index = int(tables_.size() - 1);
    return tables_.size() - 1;
}

uint32_t StrokeBatch::shadeFor(size_t table, QRgb color) {
    CoverTable& cover = tables_[table];
    for (const auto& [shaded, index] : cover.shades)
        if (shaded == color) return index;
    if (cover.shades.size() == kTableShades) return kNoShade;
    std::vector<uint32_t>& shade = shades_.emplace_back(cover.alpha.size());
    for (size_t i = 0; i < shade.size(); ++i) shade[i] = byteMul(color, cover.alpha[i] & 0xff);
    cover.shades.emplace_back(color, uint32_t(shades_.size() - 1));
    return cover.shades.back().second;
}

void StrokeBatch::addPolyline(const QPointF* points, size_t count, double width, QRgb color, bool closed) {
    if (width <= 0 || qAlpha(color) == 0) return;
    // The pieces between distinct points.
    std::vector<QPointF>& at = scratch_;
    at.clear();
    for (size_t i = 0; i < count; ++i)
        if (at.empty() || at.back() != points[i]) at.push_back(points[i]);
    // A closed polyline returns to its first point, where its last piece meets its first one
    // at a joint instead of two caps (as the painter strokes a path that ends where it began).
    closed = closed && at.size() >= 3 && at.front() == at.back();
    if (closed && at.size() < 4) closed = false; // there and back: no room for a joint
    if (at.size() < 2) return;                   // a flat-capped stroke of no length paints nothing
    const uint16_t sources = sourcesFor(color);

    const size_t pieces = at.size() - 1;
    std::vector<QPointF>& along = directions_;
    along.resize(pieces);
    for (size_t i = 0; i < pieces; ++i) {
        const QPointF v = at[i + 1] - at[i];
        along[i] = v / std::sqrt(v.x() * v.x() + v.y() * v.y());
    }
    // The bisector of a joint (pixels on its far side belong to the next piece), and how far
    // the band's corner reaches past the joint along a piece meeting it. Joint 0 (or `pieces`)
    // is where a closed polyline closes.
    auto bisector = [&](size_t joint) {
        const QPointF in = along[(joint + pieces - 1) % pieces], out = along[joint % pieces];
        const QPointF b = in + out;
        const double length = std::sqrt(b.x() * b.x() + b.y() * b.y());
        return length > 1e-9 ? b / length : out;
    };
    auto past = [](QPointF b, QPointF direction, double reach) {
        const double cosine = std::max(dot(b, direction), 0.1);
        const double sine = std::abs(b.x() * direction.y() - b.y() * direction.x());
        return reach * sine / cosine;
    };
    // Worked out once for the two pieces meeting there, so that they split its pixels exactly.
    const QPointF closing = closed ? bisector(0) : QPointF();
    const Side closingJoint = closed ? Side(closing, dot(at.front(), closing), true) : Side();
    Side joint;
    for (size_t i = 0; i < pieces; ++i) {
        const QPointF from = at[i], to = at[i + 1], direction = along[i];
        const QPointF across(-direction.y(), direction.x());
        Piece piece;
        piece.table = uint16_t(tableFor(width, across));
        const double reach = tables_[piece.table].reach;
        piece.color = color;
        piece.sources = sources;
        piece.shade = shadeFor(piece.table, color);
        const double softEdge = (std::abs(across.x()) + std::abs(across.y())) / 2;
        double startReach = softEdge, endReach = softEdge;
        if (i == 0 && closed) {
            piece.start = closingJoint.other();
            startReach = past(closing, direction, reach);
        } else if (i == 0) {
            piece.startCap = true;
            piece.start = Side(direction, dot(from, direction) - softEdge, false);
        } else {
            piece.start = joint.other();
            startReach = past(bisector(i), direction, reach);
        }
        if (i + 1 == pieces && closed) {
            piece.end = closingJoint;
            endReach = past(closing, direction, reach);
        } else if (i + 1 == pieces) {
            piece.endCap = true;
            piece.end = Side(direction, dot(to, direction) + softEdge, true);
        } else {
            const QPointF b = bisector(i + 1);
            joint = Side(b, dot(to, b), true);
            piece.end = joint;
            endReach = past(b, direction, reach);
        }
        // The owned pixels lie in the quadrilateral of the band between the two joints.
        const double sideX = std::abs(across.x() * reach), sideY = std::abs(across.y() * reach);
        const QPointF a = from - direction * startReach;
        const QPointF b = to + direction * endReach;
        piece.firstRow = floorInt(std::min(a.y(), b.y()) - sideY - 0.5);
        piece.lastRow = ceilInt(std::max(a.y(), b.y()) + sideY - 0.5);
        piece.firstColumn = std::max(floorInt(std::min(a.x(), b.x()) - sideX - 0.5), 0);
        piece.lastColumn = ceilInt(std::max(a.x(), b.x()) + sideX - 0.5);
        piece.start.keepRows(piece.firstRow, piece.lastRow);
        piece.end.keepRows(piece.firstRow, piece.lastRow);

        // The pixel at column x of a row has its centre nx * (x + 0.5) - rest from the middle
        // line, rest = crossing - ny * (row + 0.5); the band reaches the columns where that is
        // within the table's reach, and the table's entry is at (distance + reach) * steps.
        const double nx = across.x(), ny = across.y(), crossing = dot(from, across);
        if (std::abs(nx) < 1e-12) {
            piece.lowAt = piece.firstColumn;
            piece.highAt = piece.lastColumn;
        } else {
            const double p = (crossing - ny * 0.5 - reach) / nx - 0.5, q = (crossing - ny * 0.5 + reach) / nx - 0.5;
            piece.lowAt = std::min(p, q);
            piece.highAt = std::max(p, q);
            piece.step = -ny / nx;
        }
        piece.position = (nx * 0.5 - crossing + ny * 0.5 + reach) * kCoverSteps + 0.5;
        piece.positionStep = ny * kCoverSteps;
        piece.advance = float(nx * kCoverSteps);

        // The rows holding pixels that may lie inside a cap's soft edge (or, on a piece too long
        // for a cap's parabolas, all of them).
        const double length = std::sqrt(dot(to - from, to - from));
        auto capRows = [&](QPointF point, QPointF inward, int& first, int& rows) {
            if (length + startReach + endReach + 4 >= kCapWholeReach) {
                first = piece.firstRow;
                rows = piece.lastRow - piece.firstRow + 1;
                return;
            }
            const double into = softEdge + 1, side = reach + 1; // room for the rows' loose ends
            const double y0 = point.y() - std::abs(inward.y()) * into - std::abs(across.y()) * side;
            const double y1 = point.y() + std::abs(inward.y()) * into + std::abs(across.y()) * side;
            first = floorInt(y0 - 0.5) - 1;
            rows = ceilInt(y1 - 0.5) + 1 - first + 1;
        };
        if (piece.startCap) capRows(from, direction, piece.startCapFirst, piece.startCapRows);
        if (piece.endCap) capRows(to, -direction, piece.endCapFirst, piece.endCapRows);
        if (piece.startCap || piece.endCap) {
            piece.ends = uint32_t(cappedEnds_.size());
            cappedEnds_.push_back({float(from.x()), float(from.y()), float(to.x()), float(to.y()), float(direction.x()),
                                   float(direction.y())});
        }
        pieces_.push_back(piece);
        pieceRows_.push_back({piece.firstRow, piece.lastRow});
    }
}

} // namespace zavri
