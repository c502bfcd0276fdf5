#pragma once

// What a stroke batch works out for each piece of its strokes when they are added, and what
// painting their rows reads: shared by the two, and by nothing else.

#include <QPointF>
#include <QRgb>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "GraphCanvasView/StrokeRaster/GraphStrokeRaster.hpp"

namespace zavri {

namespace StrokePieces {

inline double dot(QPointF a, QPointF b) { return a.x() * b.x() + a.y() * b.y(); }

// Whole columns from coordinates that may be far outside the picture.
inline int floorInt(double x) {
    x = std::clamp(x, -1e9, 1e9);
    const int i = int(x);
    return i - (double(i) > x);
}

// floor(x) exactly, without a call where the processor has no instruction for it; numbers
// past +-1e15 (far outside any picture) come back as +-1e15.
inline double floorWhole(double x) {
    x = std::clamp(x, -1e15, 1e15);
    const double i = double(int64_t(x));
    return i > x ? i - 1 : i;
}

inline int ceilInt(double x) {
    x = std::clamp(x, -1e9, 1e9);
    const int i = int(x);
    return i + (double(i) < x);
}

inline double ramp(double x) {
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
constexpr size_t kSourceColors = 64;
constexpr uint16_t kNoSources = 0xffff;

// Band covers by distance, in steps of 1/32 pixel, for slopes in small steps: close enough
// to the exact share that no pixel moves by more than a level or two.
constexpr double kCoverSteps = 32;
constexpr int kSlopeSteps = 180;
// Colours laid out at the shares of one table; the strokes of any more work them out.
constexpr size_t kTableShades = 8;
// Tables of fewer entries than this are looked up from registers, a byte each.
constexpr int kShareBytes = 128;
constexpr uint32_t kNoShade = 0xffffffff;
// Room around a table for positions up to two pixels past its ends.
constexpr int kTablePad = 2 * int(kCoverSteps);

// How far along a piece a cap may lie from a pixel for its soft edge to be taken as whole: up
// to there the rounding of the cap's parabolas keeps it within 3e-4 of 1 (for the flattest
// slopes that have parabolas), which moves no share of at most 255 by half a level.
constexpr double kCapWholeReach = 4096;

} // namespace StrokePieces

// What painting a row needs, worked out once: painting reads every piece once for each
// band of rows it crosses.
struct StrokeBatch::Piece {
    // The columns the band reaches in a row: from floor(lowAt + step * row) to
    // ceil(highAt + step * row), then narrowed by the joints' sides.
    double lowAt = 0, highAt = -1, step = 0;
    // The table position of the pixel at column x: position + positionStep * row + advance * x.
    double position = 0, positionStep = 0;
    StrokePieces::Side start, end; // the joints' bisectors, or room for a cap's soft edge
    float advance = 0;
    int firstRow = 0, lastRow = -1, firstColumn = 0, lastColumn = -1;
    // The rows where a pixel may lie inside a cap's soft edge: `rows` of them from `first`.
    int startCapFirst = 0, startCapRows = 0, endCapFirst = 0, endCapRows = 0;
    QRgb color = 0;
    uint16_t table = 0;
    uint16_t sources = 0;                    // the colour's sources, or kNoSources
    uint32_t shade = StrokePieces::kNoShade; // the colour at the table's shares, where it is laid out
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
    // multiply by. `steps` of them, with kTablePad entries of 0 before and after.
    std::vector<uint32_t> alpha;
    int steps = 0;
    // The first and last entries that are not 0 (firstLit > lastLit when none is).
    int firstLit = 0, lastLit = -1;
    // The colours laid out at this table's shares, and where.
    std::vector<std::pair<QRgb, uint32_t>> shades;
    // The shares again, a byte each, for tables of fewer than kShareBytes entries.
    std::array<uint8_t, StrokePieces::kShareBytes> bytes{};
    const uint32_t* entries() const { return alpha.data() + StrokePieces::kTablePad; }
    uint share(float position) const { return entries()[std::clamp(int(position), 0, steps - 1)] & 0xff; }
};

} // namespace zavri
