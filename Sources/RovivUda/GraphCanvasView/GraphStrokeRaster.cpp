#include "RovivUda/GraphCanvasView/GraphStrokeRaster.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

// Eight or sixteen pixels at a time where the processor turns out to have the instructions
// for it (asked once, when painting first starts); a pixel at a time elsewhere. Every way
// paints the same picture.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ZAVRI_WIDE_STROKES 1
#include <immintrin.h>
#endif


namespace zavri {

namespace {

double dot(QPointF a, QPointF b) { return a.x() * b.x() + a.y() * b.y(); }

// Whole columns from coordinates that may be far outside the picture.
int floorInt(double x) {
    x = std::clamp(x, -1e9, 1e9);
    const int i = int(x);
    return i - (double(i) > x);
}

// floor(x) exactly, without a call where the processor has no instruction for it; numbers
// past +-1e15 (far outside any picture) come back as +-1e15.
double floorWhole(double x) {
    x = std::clamp(x, -1e15, 1e15);
    const double i = double(int64_t(x));
    return i > x ? i - 1 : i;
}

int ceilInt(double x) {
    x = std::clamp(x, -1e9, 1e9);
    const int i = int(x);
    return i + (double(i) < x);
}

double ramp(double x) {
    const double p = std::max(x, 0.0);
    return p * p;
}

// How much of a pixel a band of the stroke's width covers, by the distance of the pixel's
// centre from the band's middle line. A unit square projected on the band's normal (a, b)
// is a trapezoid (its two sides convolved), so the covered share is a sum of clipped
// parabolas; a band along an axis covers along a straight ramp.
class BandCover {
public:
    BandCover(QPointF across, double width) : half_(width / 2) {
        a_ = std::max(std::abs(across.x()), std::abs(across.y()));
        const double b = std::min(std::abs(across.x()), std::abs(across.y()));
        outer_ = (a_ + b) / 2;
        inner_ = (a_ - b) / 2;
        square_ = b > 1e-4;
        scale_ = square_ ? 1 / (2 * a_ * b) : 0;
    }

    // The pixel's centre lies no farther from the middle line than this.
    double reach() const { return half_ + outer_; }

    // The share of a pixel lying on the near side of a line at distance t along the normal.
    double below(double t) const {
        if (!square_) return std::clamp(0.5 + t / a_, 0.0, 1.0);
        return (ramp(t + outer_) - ramp(t + inner_) - ramp(t - inner_) + ramp(t - outer_)) * scale_;
    }

    double at(double d) const { return std::clamp(below(half_ - d) - below(-half_ - d), 0.0, 1.0); }

    // From this distance on, below() is whole: exactly 1 for a line along an axis, and 1 up
    // to the rounding of its four parabolas otherwise.
    double whole() const { return outer_; }

private:
    double half_, a_ = 1, outer_ = 0.5, inner_ = 0.5, scale_ = 0;
    bool square_ = false;
};

// x * a / 255 on each byte, rounded as the raster engine rounds it.
inline uint byteMul(uint x, uint a) {
    uint t = (x & 0xff00ff) * a;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080);
    x &= 0xff00ff00;
    return x | t;
}

// The pixels whose centres c have dot(c, normal) >= limit (or < limit when `before`), as
// bounds on the columns of each row. Two neighbouring pieces share a joint's side with the
// same numbers, one with `before`, so every pixel falls to exactly one of them.
class Side {
public:
    Side() = default;
    Side(QPointF normal, double limit, bool before) : before_(before) {
        if (std::abs(normal.x()) < 1e-12) {
            // A level line bounds rows, not columns (keepRows): its limit and the normal's
            // vertical part take the places of the bound's numbers.
            level_ = true;
            at_ = float(limit);
            step_ = float(normal.y());
        } else {
            // A column whose centre sits on the line, for the row: bound = start + slope * row.
            // Columns from ceil(bound) = -floor(-bound) on hold when the normal points right,
            // those up to floor(bound) when it points left; negating both numbers negates the
            // bound exactly.
            rising_ = normal.x() > 0;
            const float start = float((limit - normal.y() * 0.5) / normal.x() - 0.5);
            const float slope = float(-normal.y() / normal.x());
            at_ = rising_ ? -start : start;
            step_ = rising_ ? -slope : slope;
        }
    }

    // The same line taking the pixels on its other side: the piece across the joint.
    Side other() const {
        Side side = *this;
        side.before_ = !before_;
        return side;
    }

    // The bound in numbers, for working out several rows at once: the column is
    // sign * floor(at + step * row) + offset, a first column when `lowers`. A level line's
    // is -inf, a first column that bounds nothing. `before` takes the columns left of those
    // that hold.
    struct Numbers {
        double at, step, sign, offset;
        bool lowers;
    };
    Numbers numbers() const {
        if (level_) return {-HUGE_VAL, 0, 1, 0, true};
        const double offset = rising_ ? (before_ ? -1 : 0) : (before_ ? 1 : 0);
        return {at_, step_, rising_ ? -1.0 : 1.0, offset, rising_ != before_};
    }

    void narrow(int row, double& lo, double& hi) const {
        if (level_) return;
        const Numbers n = numbers();
        const double column = n.sign * floorWhole(n.at + n.step * row) + n.offset;
        if (n.lowers) lo = std::max(lo, column);
        else hi = std::min(hi, column);
    }

    // A level line takes whole rows: narrows [first, last] to those on its side.
    void keepRows(int& first, int& last) const {
        if (!level_ || first > last) return;
        auto keeps = [&](int row) { return (double(step_) * (row + 0.5) >= double(at_)) != before_; };
        const bool keepsFirst = keeps(first), keepsLast = keeps(last);
        if (keepsFirst == keepsLast) {
            if (!keepsFirst) last = first - 1;
            return;
        }
        // The side moves one way down the rows: find where it changes.
        int kept = keepsFirst ? first : last, dropped = keepsFirst ? last : first;
        while (std::abs(dropped - kept) > 1) {
            const int middle = kept + (dropped - kept) / 2;
            (keeps(middle) ? kept : dropped) = middle;
        }
        (keepsFirst ? last : first) = kept;
    }

private:
    // Kept small: every piece holds two, and painting reads them for every band of rows.
    float at_ = 0, step_ = 0;
    bool before_ = false, level_ = false, rising_ = false;
};

// Colours laid out at every share for a batch; the strokes of any more colours work their
// sources out pixel by pixel.
constexpr size_t sourceColors = 64;
constexpr uint16_t noSources = 0xffff;

// Band covers by distance, in steps of 1/32 pixel, for slopes in small steps: close enough
// to the exact share that no pixel moves by more than a level or two.
constexpr double coverSteps = 32;
constexpr int slopeSteps = 180;
// Colours laid out at the shares of one table; the strokes of any more work them out.
constexpr size_t tableShades = 8;
// Tables of fewer entries than this are looked up from registers, a byte each.
constexpr int shareBytes = 128;
constexpr uint32_t noShade = 0xffffffff;
// Room around a table for positions up to two pixels past its ends.
constexpr int tablePad = 2 * int(coverSteps);

// How far along a piece a cap may lie from a pixel for its soft edge to be taken as whole: up
// to there the rounding of the cap's parabolas keeps it within 3e-4 of 1 (for the flattest
// slopes that have parabolas), which moves no share of at most 255 by half a level.
constexpr double capWholeReach = 4096;

} // namespace

// What painting a row needs, worked out once: painting reads every piece once for each
// band of rows it crosses.
struct StrokeBatch::Piece {
    // The columns the band reaches in a row: from floor(lowAt + step * row) to
    // ceil(highAt + step * row), then narrowed by the joints' sides.
    double lowAt = 0, highAt = -1, step = 0;
    // The table position of the pixel at column x: position + positionStep * row + advance * x.
    double position = 0, positionStep = 0;
    Side start, end; // the joints' bisectors, or room for a cap's soft edge
    float advance = 0;
    int firstRow = 0, lastRow = -1, firstColumn = 0, lastColumn = -1;
    // The rows where a pixel may lie inside a cap's soft edge: `rows` of them from `first`.
    int startCapFirst = 0, startCapRows = 0, endCapFirst = 0, endCapRows = 0;
    QRgb color = 0;
    uint16_t table = 0;
    uint16_t sources = 0; // the colour's sources, or noSources
    uint32_t shade = noShade; // the colour at the table's shares, where it is laid out
    bool startCap = false, endCap = false;
    uint32_t ends = 0; // where the piece's ends lie, among the batch's capped ends
};

// Where a capped piece lies, read only for the few rows near its caps: kept apart from the
// pieces, which painting reads again and again.
struct StrokeBatch::CappedEnds {
    float fromX = 0, fromY = 0, toX = 0, toY = 0;
    float alongX = 0, alongY = 0; // unit vector; the normal is (-alongY, alongX)
};

struct StrokeBatch::CoverTable {
    double reach = 0;
    // Shares from 0 to 255, each in both halves of a word: the form eight pixels at once
    // multiply by. `steps` of them, with tablePad entries of 0 before and after.
    std::vector<uint32_t> alpha;
    int steps = 0;
    // The first and last entries that are not 0 (firstLit > lastLit when none is).
    int firstLit = 0, lastLit = -1;
    // The colours laid out at this table's shares, and where.
    std::vector<std::pair<QRgb, uint32_t>> shades;
    // The shares again, a byte each, for tables of fewer than shareBytes entries.
    std::array<uint8_t, shareBytes> bytes{};
    const uint32_t* entries() const { return alpha.data() + tablePad; }
    uint share(float position) const { return entries()[std::clamp(int(position), 0, steps - 1)] & 0xff; }
};

StrokeBatch::StrokeBatch() = default;
StrokeBatch::~StrokeBatch() = default;

bool StrokeBatch::empty() const { return pieces_.empty(); }

void StrokeBatch::clear() {
    pieces_.clear();
    pieceRows_.clear();
    cappedEnds_.clear();
    sources_.clear();
}

uint16_t StrokeBatch::sourcesFor(QRgb color) {
    // A colour at the share 255 is the colour itself.
    for (size_t i = sources_.size(); i-- > 0;)
        if (sources_[i][255] == color) return uint16_t(i);
    if (sources_.size() == sourceColors) return noSources;
    std::array<QRgb, 256>& sources = sources_.emplace_back();
    for (uint share = 0; share < 256; ++share) sources[share] = byteMul(color, share);
    return uint16_t(sources_.size() - 1);
}

size_t StrokeBatch::tableFor(double width, QPointF across) {
    const double a = std::max(std::abs(across.x()), std::abs(across.y()));
    const double b = std::min(std::abs(across.x()), std::abs(across.y()));
    // Slopes in steps of 1/slopeSteps of the tangent (a third of a degree at most).
    const int slope = int(b / a * slopeSteps + 0.5);
    const long widthKey = std::lround(width * 256);
    if (widthKey != lastWidth_) {
        auto& slopes = tablesByWidth_[widthKey];
        if (slopes.empty()) slopes.assign(slopeSteps + 1, -1);
        lastSlopes_ = &slopes;
        lastWidth_ = widthKey;
    }
    int& index = (*lastSlopes_)[size_t(slope)];
    if (index >= 0) return size_t(index);
    const double phi = std::atan(double(slope) / slopeSteps);
    const BandCover cover(QPointF(std::cos(phi), std::sin(phi)), width);
    CoverTable table;
    // A hairline (one device pixel or thinner) is drawn as the engine draws it: along the
    // major axis, each step shares one pixel's worth between the two pixels the line passes
    // between (scaled by the width), which is a little lighter on a slant than the area.
    const bool hairline = width <= 1;
    const double major = std::cos(phi);
    table.reach = hairline ? major : cover.reach();
    const int n = int(std::ceil(2 * table.reach * coverSteps)) + 2;
    table.alpha.assign(size_t(n + 2 * tablePad), 0);
    table.steps = n;
    for (int i = 0; i < n; ++i) {
        const double d = i / coverSteps - table.reach;
        const double share = hairline ? std::max(1 - std::abs(d) / major, 0.0) * width : cover.at(d);
        const auto alpha = uint32_t(std::lround(share * 255));
        table.alpha[size_t(tablePad + i)] = alpha * 0x10001;
        if (i < shareBytes - 1) table.bytes[size_t(i)] = uint8_t(alpha);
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
    if (cover.shades.size() == tableShades) return noShade;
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
    if (at.size() < 2) return; // a flat-capped stroke of no length paints nothing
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
        piece.position = (nx * 0.5 - crossing + ny * 0.5 + reach) * coverSteps + 0.5;
        piece.positionStep = ny * coverSteps;
        piece.advance = float(nx * coverSteps);

        // The rows holding pixels that may lie inside a cap's soft edge (or, on a piece too long
        // for a cap's parabolas, all of them).
        const double length = std::sqrt(dot(to - from, to - from));
        auto capRows = [&](QPointF point, QPointF inward, int& first, int& rows) {
            if (length + startReach + endReach + 4 >= capWholeReach) {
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

namespace {

// A colour at a share from 0 to 255: looked up among the colour's sources, or worked out.
struct LaidOut {
    const QRgb* sources;
    QRgb operator()(uint alpha) const { return sources[alpha]; }
};
struct WorkedOut {
    QRgb color;
    QRgb operator()(uint alpha) const { return byteMul(color, alpha); }
};

// Source-over at `alpha`. A share of 0 leaves the pixel as it is: byteMul by 0 is 0 and by
// 255 the pixel itself.
template <typename Source>
inline void blend(QRgb& pixel, Source source, uint alpha) {
    const QRgb over = source(alpha);
    pixel = over + byteMul(pixel, 255 - qAlpha(over));
}

// The columns [lo, lo + count) of a row a piece paints, and the table position of the first.
// The pixel k columns on takes the entry at position + k * advance, worked out in floats the
// same way one pixel at a time as several at once, so that both paint the same picture.
struct Span {
    int lo = 0, count = 0;
    float position = 0;
};

} // namespace

// Paints pieces row by row, a pixel at a time or (where the processor has the instructions)
// eight or sixteen.
class StrokeRows {
public:
    using Piece = StrokeBatch::Piece;
    using CoverTable = StrokeBatch::CoverTable;
    using CappedEnds = StrokeBatch::CappedEnds;

    static bool spanOf(const Piece& piece, int lastColumn, int row, Span& span) {
        double lo = floorWhole(piece.lowAt + piece.step * row);
        double hi = -floorWhole(-(piece.highAt + piece.step * row));
        piece.start.narrow(row, lo, hi);
        piece.end.narrow(row, lo, hi);
        // Within the piece's columns and the picture's; an empty row stays empty.
        lo = std::clamp(lo, double(piece.firstColumn), double(lastColumn) + 1);
        hi = std::clamp(hi, double(piece.firstColumn) - 1, double(lastColumn));
        span.lo = int(lo);
        span.count = int(hi) - span.lo + 1;
        span.position = float(piece.position + piece.positionStep * row + double(piece.advance) * lo);
        return span.count > 0;
    }

    static bool nearCap(const Piece& piece, int row) {
        return uint(row - piece.startCapFirst) < uint(piece.startCapRows) ||
               uint(row - piece.endCapFirst) < uint(piece.endCapRows);
    }

    template <typename Source>
    static void blendSpan(QRgb* line, const Span& span, float advance, const CoverTable& table, Source source) {
        // Entry int(position), clamped to the table, is 0 for positions below litFrom or from
        // litEnd on: the row's first such pixels are only stepped over, and it ends where the
        // positions, which move one way, leave the lit entries for good.
        const float litFrom = table.firstLit > 0 ? float(table.firstLit) : -HUGE_VALF;
        const float litEnd = table.lastLit < table.steps - 1 ? float(table.lastLit + 1) : HUGE_VALF;
        auto at = [&](int k) { return span.position + float(k) * advance; };
        int k = 0;
        if (advance >= 0) {
            while (k < span.count && at(k) < litFrom) ++k;
            for (; k < span.count && at(k) < litEnd; ++k) blend(line[span.lo + k], source, table.share(at(k)));
        } else {
            while (k < span.count && at(k) >= litEnd) ++k;
            for (; k < span.count && at(k) >= litFrom; ++k) blend(line[span.lo + k], source, table.share(at(k)));
        }
    }

    // A row near a cap: the pixels inside its soft edge take their share of it. False (and
    // nothing painted) when the row's span lies wholly inside the caps, to be painted as any.
    [[gnu::noinline]] static bool capRow(const StrokeBatch& batch, QRgb* line, const Piece& piece, int row,
                                         const Span& span) {
        const CoverTable& table = batch.tables_[piece.table];
        const CappedEnds& ends = batch.cappedEnds_[piece.ends];
        const QPointF from(ends.fromX, ends.fromY), to(ends.toX, ends.toY), along(ends.alongX, ends.alongY);
        const BandCover cap(along, 0);
        const double capWhole = cap.whole();
        const double y = row + 0.5;
        // How far inside each cap the pixel centres of the row lie (the distance moves one way
        // along the row, so its two ends bound it).
        const double startBefore = (y - from.y()) * along.y(), endBefore = (to.y() - y) * along.y();
        auto intoStart = [&](int x) { return (x + 0.5 - from.x()) * along.x() + startBefore; };
        auto intoEnd = [&](int x) { return (to.x() - (x + 0.5)) * along.x() + endBefore; };
        auto whole = [&](double a, double b) { return std::min(a, b) >= capWhole && std::max(a, b) <= capWholeReach; };
        const int lo = span.lo, hi = span.lo + span.count - 1;
        if ((!piece.startCap || whole(intoStart(lo), intoStart(hi))) && (!piece.endCap || whole(intoEnd(lo), intoEnd(hi))))
            return false;
        auto paint = [&](auto source) {
            for (int k = 0; k < span.count; ++k) {
                const uint alpha = table.share(span.position + float(k) * piece.advance);
                if (alpha == 0) continue;
                const int x = lo + k;
                double share = alpha;
                if (piece.startCap) share *= cap.below(intoStart(x));
                if (piece.endCap) share *= cap.below(intoEnd(x));
                // Two soft edges far from a pixel may round a share a little past 255.
                const uint a = uint(share + 0.5);
                blend(line[x], [&](uint) { return a <= 255 ? source(a) : byteMul(piece.color, a); }, a);
            }
        };
        if (piece.sources != noSources) paint(LaidOut{batch.sources_[piece.sources].data()});
        else paint(WorkedOut{piece.color});
        return true;
    }

    static void paintNarrow(const StrokeBatch& batch, const StrokeTarget& image, const Piece& piece, int fromRow,
                            int toRow) {
        const CoverTable& table = batch.tables_[piece.table];
        if (table.firstLit > table.lastLit) return; // a stroke too thin to show
        const int firstRow = std::max(piece.firstRow, fromRow), lastRow = std::min(piece.lastRow, toRow - 1);
        const int lastColumn = std::min(piece.lastColumn, image.width - 1);
        auto paint = [&](auto source) {
            for (int row = firstRow; row <= lastRow; ++row) {
                Span span;
                if (!spanOf(piece, lastColumn, row, span)) continue;
                auto* line = reinterpret_cast<QRgb*>(image.bits + (row - image.top) * image.stride);
                if (!nearCap(piece, row) || !capRow(batch, line, piece, row, span))
                    blendSpan(line, span, piece.advance, table, source);
            }
        };
        if (piece.sources != noSources) paint(LaidOut{batch.sources_[piece.sources].data()});
        else paint(WorkedOut{piece.color});
    }

#ifdef ZAVRI_WIDE_STROKES
    // x * a / 255 on each byte of eight pixels, rounded as byteMul rounds it; `a` holds each
    // pixel's share in both halves of its word.
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i byteMul8(__m256i x, __m256i a) {
        const __m256i low = _mm256_set1_epi32(0x00ff00ff), half = _mm256_set1_epi16(0x80);
        __m256i even = _mm256_mullo_epi16(_mm256_and_si256(x, low), a);
        __m256i odd = _mm256_mullo_epi16(_mm256_srli_epi16(x, 8), a);
        even = _mm256_add_epi16(_mm256_add_epi16(even, _mm256_srli_epi16(even, 8)), half);
        odd = _mm256_add_epi16(_mm256_add_epi16(odd, _mm256_srli_epi16(odd, 8)), half);
        return _mm256_or_si256(_mm256_srli_epi16(even, 8), _mm256_andnot_si256(low, odd));
    }

    // Eight pixels from column x source-over `over` (0 in the lanes to leave alone). The row is
    // this call's alone, so its pixels past the span may be read and written back as they
    // were; the picture's edges are not crossed on either side (an empty span may start left
    // of the picture, and the pixels there belong to the row above, which another thread may
    // be painting).
    [[gnu::target("avx2"), gnu::always_inline]] static inline void blend8(QRgb* line, int x, int width, __m256i over,
                                                                        __m256i inside) {
        // Each pixel's alpha byte into both halves of its word.
        const __m256i alphas = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1, 3,
                                                -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
        const __m256i rest = _mm256_sub_epi32(_mm256_set1_epi32(0x00ff00ff), _mm256_shuffle_epi8(over, alphas));
        auto* pixels = reinterpret_cast<__m256i*>(line + x);
        const bool whole = x >= 0 && x + 8 <= width;
        if (!whole) {
            const __m256i columns = _mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
            inside = _mm256_and_si256(inside, _mm256_cmpgt_epi32(columns, _mm256_set1_epi32(-1)));
        }
        const __m256i under =
            whole ? _mm256_loadu_si256(pixels) : _mm256_maskload_epi32(reinterpret_cast<int*>(pixels), inside);
        const __m256i blended = _mm256_add_epi32(over, byteMul8(under, rest));
        if (whole) _mm256_storeu_si256(pixels, blended);
        else _mm256_maskstore_epi32(reinterpret_cast<int*>(pixels), inside, blended);
    }

    // The spans of four rows at a time, worked out as spanOf works them out one by one.
    struct FourSpans {
        __m256d lowAt, highAt, step, firstColumn, lastColumn, position, positionStep, advance;
        __m256d sideAt[2], sideStep[2], sideSign[2], sideOffset[2], sideLowers[2];
        alignas(16) int lo[4];
        alignas(16) int hi[4];
        alignas(16) float positions[4];

        [[gnu::target("avx2"), gnu::always_inline]] inline void start(const Piece& piece, int lastColumnOfRow) {
            lowAt = _mm256_set1_pd(piece.lowAt);
            highAt = _mm256_set1_pd(piece.highAt);
            step = _mm256_set1_pd(piece.step);
            firstColumn = _mm256_set1_pd(piece.firstColumn);
            lastColumn = _mm256_set1_pd(lastColumnOfRow);
            position = _mm256_set1_pd(piece.position);
            positionStep = _mm256_set1_pd(piece.positionStep);
            advance = _mm256_set1_pd(double(piece.advance));
            const Side::Numbers sides[2] = {piece.start.numbers(), piece.end.numbers()};
            for (int i = 0; i < 2; ++i) {
                sideAt[i] = _mm256_set1_pd(sides[i].at);
                sideStep[i] = _mm256_set1_pd(sides[i].step);
                sideSign[i] = _mm256_set1_pd(sides[i].sign);
                sideOffset[i] = _mm256_set1_pd(sides[i].offset);
                sideLowers[i] = _mm256_castsi256_pd(_mm256_set1_epi64x(sides[i].lowers ? -1 : 0));
            }
        }

        // The rows from `first` on.
        [[gnu::target("avx2"), gnu::always_inline]] inline void make(int first) {
            const __m256d one = _mm256_set1_pd(1), far = _mm256_set1_pd(HUGE_VAL), farBefore = _mm256_set1_pd(-HUGE_VAL);
            const __m256d rows = _mm256_add_pd(_mm256_set1_pd(first), _mm256_setr_pd(0, 1, 2, 3));
            __m256d low = _mm256_floor_pd(_mm256_add_pd(lowAt, _mm256_mul_pd(step, rows)));
            __m256d high = _mm256_ceil_pd(_mm256_add_pd(highAt, _mm256_mul_pd(step, rows)));
            for (int i = 0; i < 2; ++i) {
                const __m256d bound = _mm256_add_pd(
                    _mm256_mul_pd(sideSign[i], _mm256_floor_pd(_mm256_add_pd(sideAt[i], _mm256_mul_pd(sideStep[i], rows)))),
                    sideOffset[i]);
                low = _mm256_max_pd(low, _mm256_blendv_pd(farBefore, bound, sideLowers[i]));
                high = _mm256_min_pd(high, _mm256_blendv_pd(bound, far, sideLowers[i]));
            }
            low = _mm256_min_pd(_mm256_max_pd(low, firstColumn), _mm256_add_pd(lastColumn, one));
            high = _mm256_min_pd(_mm256_max_pd(high, _mm256_sub_pd(firstColumn, one)), lastColumn);
            _mm_store_si128(reinterpret_cast<__m128i*>(lo), _mm256_cvttpd_epi32(low));
            _mm_store_si128(reinterpret_cast<__m128i*>(hi), _mm256_cvttpd_epi32(high));
            _mm_store_ps(positions, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(position, _mm256_mul_pd(positionStep, rows)),
                                                                  _mm256_mul_pd(advance, low))));
        }

        Span operator[](int j) const { return {lo[j], hi[j] - lo[j] + 1, positions[j]}; }
    };

    // The table's shares (or the colour laid out at them) fetched eight at a time.
    [[gnu::target("avx2")]] static void paintWide(const StrokeBatch& batch, const StrokeTarget& image,
                                                 const Piece& piece, int fromRow, int toRow) {
        const CoverTable& table = batch.tables_[piece.table];
        if (table.firstLit > table.lastLit) return; // a stroke too thin to show
        const int firstRow = std::max(piece.firstRow, fromRow), lastRow = std::min(piece.lastRow, toRow - 1);
        const int lastColumn = std::min(piece.lastColumn, image.width - 1);
        const auto* alphaAt = reinterpret_cast<const int*>(table.entries());
        const int* shadeAt =
            piece.shade == noShade ? nullptr : reinterpret_cast<const int*>(batch.shades_[piece.shade].data() + tablePad);
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256 laneSteps = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256 advance = _mm256_set1_ps(piece.advance);
        const __m256i color = _mm256_set1_epi32(int(piece.color));
        FourSpans spans;
        spans.start(piece, lastColumn);
        for (int group = firstRow; group <= lastRow; group += 4) {
            spans.make(group);
            for (int j = 0; j < 4 && group + j <= lastRow; ++j) {
                const int row = group + j;
                const Span span = spans[j];
                auto* line = reinterpret_cast<QRgb*>(image.bits + (row - image.top) * image.stride);
                if (nearCap(piece, row) && span.count > 0 && capRow(batch, line, piece, row, span)) continue;
                // The first eight columns whether or not the row has any (an empty one takes
                // shares of 0 only): cheaper than guessing wrong which rows are empty.
                const __m256 position = _mm256_set1_ps(span.position);
                int k = 0;
                do {
                    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(span.count - k), lanes);
                    const __m256 at = _mm256_add_ps(
                        position, _mm256_mul_ps(_mm256_add_ps(laneSteps, _mm256_set1_ps(float(k))), advance));
                    // The span's positions lie within the table's padding (its columns are within
                    // a column of the band); lanes past the span are not fetched and take a share
                    // of 0, which leaves their pixels as they are.
                    const __m256i entry = _mm256_cvttps_epi32(at);
                    const __m256i none = _mm256_setzero_si256();
                    const __m256i over =
                        shadeAt ? _mm256_mask_i32gather_epi32(none, shadeAt, entry, inside, 4)
                                : byteMul8(color, _mm256_mask_i32gather_epi32(none, alphaAt, entry, inside, 4));
                    blend8(line, span.lo + k, image.width, over, inside);
                    k += 8;
                } while (k < span.count);
            }
        }
    }

    // byteMul8 on sixteen pixels.
    [[gnu::target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"), gnu::always_inline]] static inline __m512i byteMul16(
        __m512i x, __m512i a) {
        const __m512i low = _mm512_set1_epi32(0x00ff00ff), half = _mm512_set1_epi16(0x80);
        __m512i even = _mm512_mullo_epi16(_mm512_and_si512(x, low), a);
        __m512i odd = _mm512_mullo_epi16(_mm512_srli_epi16(x, 8), a);
        even = _mm512_add_epi16(_mm512_add_epi16(even, _mm512_srli_epi16(even, 8)), half);
        odd = _mm512_add_epi16(_mm512_add_epi16(odd, _mm512_srli_epi16(odd, 8)), half);
        return _mm512_or_si512(_mm512_srli_epi16(even, 8), _mm512_andnot_si512(low, odd));
    }

    // Where the processor permutes bytes across a 512-bit register pair, a table of up to 128
    // shares is looked up from registers, which is much quicker than fetching from memory.
    // These processors can fuse a multiply and an add, which rounds once where the other ways
    // round twice: kept apart, so that every way paints the same picture (and two pieces
    // painted different ways still split their joint's pixels exactly).
    // (GCC 12's casts between register widths warn of the upper half they leave undefined.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    [[gnu::target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"), gnu::optimize("fp-contract=off")]] static void paintBytes(
        const StrokeBatch& batch, const StrokeTarget& image, const Piece& piece, int fromRow, int toRow) {
        const CoverTable& table = batch.tables_[piece.table];
        if (table.steps > shareBytes - 1) return paintWide(batch, image, piece, fromRow, toRow);
        if (table.firstLit > table.lastLit) return; // a stroke too thin to show
        const int firstRow = std::max(piece.firstRow, fromRow), lastRow = std::min(piece.lastRow, toRow - 1);
        const int lastColumn = std::min(piece.lastColumn, image.width - 1);
        const __m512i sharesLow = _mm512_loadu_si512(table.bytes.data());
        const __m512i sharesHigh = _mm512_loadu_si512(table.bytes.data() + 64);
        // Two rows at a time, eight columns of each.
        const __m512 lanes = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
        const __m512 advance = _mm512_set1_ps(piece.advance);
        const __m512i color = _mm512_set1_epi32(int(piece.color)), full = _mm512_set1_epi32(0x00ff00ff);
        // Entries past the table read its last byte, which is 0; so do the word's other bytes.
        const __m512i lastEntry = _mm512_set1_epi32(shareBytes - 1), clear = _mm512_set1_epi32(0x7f007f00);
        // Each pixel's alpha byte into both halves of its word.
        const __m512i alphas =
            _mm512_broadcast_i32x4(_mm_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1));
        // The first columns of a span, up to eight (none for an empty one).
        auto columns = [](int count) { return __mmask8(0xffu >> (8 - std::clamp(count, 0, 8))); };
        FourSpans spans;
        spans.start(piece, lastColumn);
        for (int group = firstRow; group <= lastRow; group += 4) {
            spans.make(group);
            for (int j = 0; j < 4 && group + j <= lastRow; j += 2) {
                const int row = group + j;
                const bool second = row + 1 <= lastRow;
                Span a = spans[j], b = second ? spans[j + 1] : Span{};
                auto* lineA = reinterpret_cast<QRgb*>(image.bits + (row - image.top) * image.stride);
                auto* lineB = second ? reinterpret_cast<QRgb*>(image.bits + (row + 1 - image.top) * image.stride) : lineA;
                if (nearCap(piece, row) && a.count > 0 && capRow(batch, lineA, piece, row, a)) a.count = 0;
                if (second && nearCap(piece, row + 1) && b.count > 0 && capRow(batch, lineB, piece, row + 1, b)) b.count = 0;
                const __m512 positions = _mm512_mask_blend_ps(0xff00, _mm512_set1_ps(a.position), _mm512_set1_ps(b.position));
                const int count = std::max(a.count, b.count);
                int k = 0;
                do {
                    const __m512 at =
                        _mm512_add_ps(positions, _mm512_mul_ps(_mm512_add_ps(lanes, _mm512_set1_ps(float(k))), advance));
                    // Below 0 the entry wraps to a large one and reads the last byte too.
                    const __m512i entry = _mm512_min_epu32(_mm512_cvttps_epi32(at), lastEntry);
                    const __m512i both = _mm512_ternarylogic_epi32(entry, _mm512_slli_epi32(entry, 16), clear, 0xfe);
                    const __m512i over = byteMul16(color, _mm512_permutex2var_epi8(sharesLow, both, sharesHigh));
                    const __m512i rest = _mm512_sub_epi32(full, _mm512_shuffle_epi8(over, alphas));
                    // Only the spans' pixels are read and written.
                    QRgb* pixelsA = lineA + a.lo + k;
                    QRgb* pixelsB = lineB + b.lo + k;
                    const __mmask8 inA = columns(a.count - k), inB = columns(b.count - k);
                    const __m512i under = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_maskz_loadu_epi32(inA, pixelsA)),
                                                             _mm256_maskz_loadu_epi32(inB, pixelsB), 1);
                    const __m512i blended = _mm512_add_epi32(over, byteMul16(under, rest));
                    _mm256_mask_storeu_epi32(pixelsA, inA, _mm512_castsi512_si256(blended));
                    _mm256_mask_storeu_epi32(pixelsB, inB, _mm512_extracti64x4_epi64(blended, 1));
                    k += 8;
                } while (k < count);
            }
        }
    }
#pragma GCC diagnostic pop
#endif
};

bool StrokeBatch::supports(Way way) {
#ifdef ZAVRI_WIDE_STROKES
    __builtin_cpu_init();
    switch (way) {
    case Way::widest:
    case Way::onePixel:
        return true;
    case Way::eightPixels:
        return __builtin_cpu_supports("avx2");
    case Way::sixteenPixels:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512vbmi") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
    }
    return false;
#else
    return way == Way::widest || way == Way::onePixel;
#endif
}

void StrokeBatch::paintRows(const StrokeTarget& image, int firstRow, int endRow, Way way) const {
    // Band by band, so that the rows being blended stay in the processor's cache while
    // every stroke crossing them is drawn; in each band the strokes keep their order.
    const int bandRows = 32;
    firstRow = std::max(firstRow, image.top);
    endRow = std::min(endRow, image.top + image.height);
    if (firstRow >= endRow || pieces_.empty()) return;
    const int firstBand = firstRow / bandRows;
    std::vector<std::vector<uint32_t>> bandsOf(size_t((endRow - 1) / bandRows - firstBand + 1));
    for (size_t i = 0; i < pieceRows_.size(); ++i) {
        const int first = std::max(pieceRows_[i][0], firstRow), last = std::min(pieceRows_[i][1], endRow - 1);
        for (int band = first / bandRows; first <= last && band <= last / bandRows; ++band)
            bandsOf[size_t(band - firstBand)].push_back(uint32_t(i));
    }
    using PaintPiece = void (*)(const StrokeBatch&, const StrokeTarget&, const Piece&, int, int);
    auto wayOf = [](Way chosen) -> PaintPiece {
#ifdef ZAVRI_WIDE_STROKES
        if (chosen == Way::sixteenPixels && supports(chosen)) return &StrokeRows::paintBytes;
        if (chosen == Way::eightPixels && supports(chosen)) return &StrokeRows::paintWide;
#else
        (void)chosen;
#endif
        return &StrokeRows::paintNarrow;
    };
    static const PaintPiece widest =
        wayOf(supports(Way::sixteenPixels) ? Way::sixteenPixels
              : supports(Way::eightPixels) ? Way::eightPixels
                                           : Way::onePixel);
    const PaintPiece paintPiece = way == Way::widest ? widest : wayOf(way);
    for (size_t k = 0; k < bandsOf.size(); ++k) {
        const int band = firstBand + int(k);
        const int from = std::max(band * bandRows, firstRow);
        const int to = std::min((band + 1) * bandRows, endRow);
        const std::vector<uint32_t>& crossing = bandsOf[k];
        for (size_t j = 0; j < crossing.size(); ++j) {
            if (j + 8 < crossing.size()) {
                const char* ahead = reinterpret_cast<const char*>(&pieces_[crossing[j + 8]]);
                for (size_t line = 0; line < sizeof(Piece); line += 64) __builtin_prefetch(ahead + line);
            }
            paintPiece(*this, image, pieces_[crossing[j]], from, to);
        }
    }
}

void flattenCircle(QPointF centre, double radius, double tolerance, std::vector<QPointF>& out) {
    // n pieces stray from the circle by at most radius * (1 - cos(pi / n)).
    radius = std::abs(radius);
    const int n = radius <= tolerance ? 8
                                      : std::clamp(int(std::ceil(M_PI / std::acos(1 - tolerance / radius))), 8, 4096);
    out.clear();
    out.reserve(size_t(n) + 1);
    for (int k = 0; k < n; ++k) {
        const double angle = 2 * M_PI * k / n;
        out.emplace_back(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
    }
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
        const double length = std::sqrt(dot(b - a, b - a));
        if (!(length > 0)) continue;
        // The entries that end on this piece.
        double used = 0;
        while (length - used >= left) {
            used += left;
            const QPointF end = a + (b - a) * (used / length);
            if (on) {
                dash.push_back(end);
                take(dash);
            }
            dash.assign(1, end);
            on = !on;
            entry = (entry + 1) % entries;
            left = std::max(pattern[entry], 0.0);
        }
        left -= length - used;
        if (on) dash.push_back(b);
    }
    if (on && dash.size() >= 2) take(dash);
}

void flattenQuad(QPointF start, QPointF control, QPointF end, double tolerance, std::vector<QPointF>& out) {
    // A piece of 1/n of the curve strays from its chord by at most |start - 2 control + end| / (4 n^2).
    const QPointF bend = start - 2 * control + end;
    const double stray = std::sqrt(bend.x() * bend.x() + bend.y() * bend.y()) / 4;
    const int n = std::clamp(int(std::ceil(std::sqrt(stray / tolerance))), 1, 256);
    out.clear();
    out.reserve(size_t(n) + 1);
    for (int k = 0; k <= n; ++k) {
        const double t = double(k) / n;
        out.push_back(start * ((1 - t) * (1 - t)) + control * (2 * t * (1 - t)) + end * (t * t));
    }
}

} // namespace zavri
