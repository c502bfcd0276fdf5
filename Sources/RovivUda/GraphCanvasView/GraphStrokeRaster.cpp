#include "RovivUda/GraphCanvasView/GraphStrokeRaster.hpp"

#include <algorithm>
#include <cmath>
#include <map>


namespace zavri {

namespace {

double dot(QPointF a, QPointF b) { return a.x() * b.x() + a.y() * b.y(); }

// Whole columns from coordinates that may be far outside the picture.
int floorInt(double x) {
    x = std::clamp(x, -1e9, 1e9);
    const int i = int(x);
    return i - (double(i) > x);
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
            level_ = true;
            start_ = float(limit);
            slope_ = float(normal.y());
            return;
        }
        // A column whose centre sits on the line, for the row: start_ + slope_ * row.
        start_ = float((limit - normal.y() * 0.5) / normal.x() - 0.5);
        slope_ = float(-normal.y() / normal.x());
        rising_ = normal.x() > 0;
    }

    void narrow(int row, int& lo, int& hi) const {
        if (level_) {
            // start_ holds the limit and slope_ the normal's y: the whole row is on one side.
            if ((double(slope_) * (row + 0.5) >= double(start_)) == before_) hi = lo - 1;
            return;
        }
        const double bound = double(start_) + double(slope_) * row;
        if (rising_) {
            // Columns from ceil(bound) on hold; `before` takes the ones left of them.
            if (before_) hi = std::min(hi, ceilInt(bound) - 1);
            else lo = std::max(lo, ceilInt(bound));
        } else {
            if (before_) lo = std::max(lo, floorInt(bound) + 1);
            else hi = std::min(hi, floorInt(bound));
        }
    }

private:
    float start_ = 0, slope_ = 0;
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

} // namespace

// Kept small: painting reads every piece once for each band of rows it crosses.
struct StrokeBatch::Piece {
    float fromX = 0, fromY = 0, toX = 0, toY = 0;
    float alongX = 0, alongY = 0; // unit vector; the normal is (-alongY, alongX)
    float crossing = 0;           // the start's distance along the normal
    float reach = 0;
    Side start, end; // the joints' bisectors, or room for a cap's soft edge
    int firstRow = 0, lastRow = -1, firstColumn = 0, lastColumn = -1;
    QRgb color = 0;
    uint16_t table = 0;
    uint16_t sources = 0; // the colour's sources, or noSources
    bool startCap = false, endCap = false;
};

struct StrokeBatch::CoverTable {
    double reach = 0;
    std::vector<uchar> alpha;
    // The first and last entries that are not 0 (firstLit > lastLit when none is).
    int firstLit = 0, lastLit = -1;
};

StrokeBatch::StrokeBatch() = default;
StrokeBatch::~StrokeBatch() = default;

bool StrokeBatch::empty() const { return pieces_.empty(); }

void StrokeBatch::clear() {
    pieces_.clear();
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
    table.alpha.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        const double d = i / coverSteps - table.reach;
        const double share = hairline ? std::max(1 - std::abs(d) / major, 0.0) * width : cover.at(d);
        table.alpha[size_t(i)] = uchar(std::lround(share * 255));
        if (table.alpha[size_t(i)] != 0) {
            if (table.firstLit > table.lastLit) table.firstLit = i;
            table.lastLit = i;
        }
    }
    tables_.push_back(std::move(table));
    index = int(tables_.size() - 1);
    return tables_.size() - 1;
}

void StrokeBatch::addPolyline(const QPointF* points, size_t count, double width, QRgb color) {
    if (width <= 0 || qAlpha(color) == 0) return;
    // The pieces between distinct points.
    std::vector<QPointF>& at = scratch_;
    at.clear();
    for (size_t i = 0; i < count; ++i)
        if (at.empty() || at.back() != points[i]) at.push_back(points[i]);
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
    // the band's corner reaches past the joint along a piece meeting it.
    auto bisector = [&](size_t joint) {
        const QPointF b = along[joint - 1] + along[joint];
        const double length = std::sqrt(b.x() * b.x() + b.y() * b.y());
        return length > 1e-9 ? b / length : along[joint];
    };
    auto past = [](QPointF b, QPointF direction, double reach) {
        const double cosine = std::max(dot(b, direction), 0.1);
        const double sine = std::abs(b.x() * direction.y() - b.y() * direction.x());
        return reach * sine / cosine;
    };
    for (size_t i = 0; i < pieces; ++i) {
        const QPointF from = at[i], to = at[i + 1], direction = along[i];
        const QPointF across(-direction.y(), direction.x());
        Piece piece;
        piece.fromX = float(from.x());
        piece.fromY = float(from.y());
        piece.toX = float(to.x());
        piece.toY = float(to.y());
        piece.alongX = float(direction.x());
        piece.alongY = float(direction.y());
        piece.crossing = float(dot(from, across));
        piece.table = uint16_t(tableFor(width, across));
        const double reach = tables_[piece.table].reach;
        piece.reach = float(reach);
        piece.color = color;
        piece.sources = sources;
        const double softEdge = (std::abs(across.x()) + std::abs(across.y())) / 2;
        double startReach = softEdge, endReach = softEdge;
        if (i == 0) {
            piece.startCap = true;
            piece.start = Side(direction, dot(from, direction) - softEdge, false);
        } else {
            const QPointF b = bisector(i);
            piece.start = Side(b, dot(from, b), false);
            startReach = past(b, direction, reach);
        }
        if (i + 1 == pieces) {
            piece.endCap = true;
            piece.end = Side(direction, dot(to, direction) + softEdge, true);
        } else {
            const QPointF b = bisector(i + 1);
            piece.end = Side(b, dot(to, b), true);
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
        pieces_.push_back(piece);
    }
}

void StrokeBatch::paintRows(const StrokeTarget& image, int firstRow, int endRow) const {
    // Band by band, so that the rows being blended stay in the processor's cache while
    // every stroke crossing them is drawn; in each band the strokes keep their order.
    const int bandRows = 32;
    firstRow = std::max(firstRow, image.top);
    endRow = std::min(endRow, image.top + image.height);
    if (firstRow >= endRow || pieces_.empty()) return;
    const int firstBand = firstRow / bandRows;
    std::vector<std::vector<uint32_t>> bandsOf(size_t((endRow - 1) / bandRows - firstBand + 1));
    for (size_t i = 0; i < pieces_.size(); ++i) {
        const Piece& piece = pieces_[i];
        const int first = std::max(piece.firstRow, firstRow), last = std::min(piece.lastRow, endRow - 1);
        for (int band = first / bandRows; first <= last && band <= last / bandRows; ++band)
            bandsOf[size_t(band - firstBand)].push_back(uint32_t(i));
    }
    for (size_t k = 0; k < bandsOf.size(); ++k) {
        const int band = firstBand + int(k);
        const int from = std::max(band * bandRows, firstRow);
        const int to = std::min((band + 1) * bandRows, endRow);
        const std::vector<uint32_t>& crossing = bandsOf[k];
        for (size_t j = 0; j < crossing.size(); ++j) {
            if (j + 8 < crossing.size()) __builtin_prefetch(&pieces_[crossing[j + 8]]);
            paintPiece(image, pieces_[crossing[j]], from, to);
        }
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

// Blends the table's shares along a row: the pixel at column x takes the entry at
// int(position), position stepping by `advance` from column lo. Positions below `litFrom`
// or from `litEnd` on read entries of 0, so the row's first such pixels are only stepped
// over, and it ends where the positions, which move one way, leave the lit entries for good.
template <typename Source>
inline void blendRow(QRgb* line, int x, int hi, double position, double advance, const uchar* alphaAt, int steps,
                     double litFrom, double litEnd, Source source) {
    if (advance >= 0) {
        for (; x <= hi && position < litFrom; ++x) position += advance;
        for (; x <= hi && position < litEnd; ++x, position += advance)
            blend(line[x], source, alphaAt[std::clamp(int(position), 0, steps - 1)]);
    } else {
        for (; x <= hi && position >= litEnd; ++x) position += advance;
        for (; x <= hi && position >= litFrom; ++x, position += advance)
            blend(line[x], source, alphaAt[std::clamp(int(position), 0, steps - 1)]);
    }
}

// How far along a piece a cap may lie from a pixel for its soft edge to be taken as whole: up
// to there the rounding of the cap's parabolas keeps it within 3e-4 of 1 (for the flattest
// slopes that have parabolas), which moves no share of at most 255 by half a level.
constexpr double capWholeReach = 4096;

} // namespace

void StrokeBatch::paintPiece(const StrokeTarget& image, const Piece& piece, int fromRow, int toRow) const {
    const CoverTable& table = tables_[piece.table];
    if (table.firstLit > table.lastLit) return; // a stroke too thin to show
    const uchar* alphaAt = table.alpha.data();
    const int steps = int(table.alpha.size());
    const double reach = piece.reach;
    const double nx = -double(piece.alongY), ny = piece.alongX, crossing = piece.crossing;
    const QPointF from(piece.fromX, piece.fromY), to(piece.toX, piece.toY), along(piece.alongX, piece.alongY);
    const QRgb color = piece.color;
    const bool caps = piece.startCap || piece.endCap;
    const BandCover cap(along, 0);
    const double capWhole = cap.whole();
    const int firstRow = std::max(piece.firstRow, fromRow);
    const int lastRow = std::min(piece.lastRow, toRow - 1);
    const int lastColumn = std::min(piece.lastColumn, image.width - 1);
    const bool level = std::abs(nx) < 1e-12;
    const double overNx = level ? 0 : 1 / nx;
    const double advance = nx * coverSteps;
    // Entry int(position), clamped to the table, is 0 for positions below litFrom or from
    // litEnd on (positions below 0 read the first entry, those past the end the last).
    const double litFrom = table.firstLit > 0 ? table.firstLit : -HUGE_VAL;
    const double litEnd = table.lastLit < steps - 1 ? table.lastLit + 1.0 : HUGE_VAL;

    // Every row, with the colour's sources looked up or worked out.
    auto paint = [&](auto source) {
        for (int row = firstRow; row <= lastRow; ++row) {
            const double y = row + 0.5;
            int lo = piece.firstColumn, hi = lastColumn;
            // The pixel at column x has its centre nx * (x + 0.5) - rest from the middle line.
            const double rest = crossing - ny * y;
            if (!level) {
                const double p = (rest - reach) * overNx - 0.5, q = (rest + reach) * overNx - 0.5;
                lo = std::max(lo, floorInt(std::min(p, q)));
                hi = std::min(hi, ceilInt(std::max(p, q)));
            } else if (std::abs(rest) >= reach) {
                continue;
            }
            piece.start.narrow(row, lo, hi);
            piece.end.narrow(row, lo, hi);
            if (hi < lo) continue;

            auto* line = reinterpret_cast<QRgb*>(image.bits + (row - image.top) * image.stride);
            // Table positions: (d + reach) * steps, rounded. The table is clear at both ends.
            const double position = (nx * (lo + 0.5) - rest + reach) * coverSteps + 0.5;
            // How far inside each cap the pixel centres of the row lie (the distance moves one way
            // along the row, so its two ends bound it).
            const double startBefore = (y - from.y()) * along.y(), endBefore = (to.y() - y) * along.y();
            auto intoStart = [&](int x) { return (x + 0.5 - from.x()) * along.x() + startBefore; };
            auto intoEnd = [&](int x) { return (to.x() - (x + 0.5)) * along.x() + endBefore; };
            auto whole = [&](double a, double b) {
                return std::min(a, b) >= capWhole && std::max(a, b) <= capWholeReach;
            };
            if (!caps || ((!piece.startCap || whole(intoStart(lo), intoStart(hi))) &&
                          (!piece.endCap || whole(intoEnd(lo), intoEnd(hi))))) {
                blendRow(line, lo, hi, position, advance, alphaAt, steps, litFrom, litEnd, source);
                continue;
            }
            double at = position;
            for (int x = lo; x <= hi; ++x, at += advance) {
                const uint alpha = alphaAt[std::clamp(int(at), 0, steps - 1)];
                if (alpha == 0) continue;
                double share = alpha;
                if (piece.startCap) share *= cap.below(intoStart(x));
                if (piece.endCap) share *= cap.below(intoEnd(x));
                // Two soft edges far from a pixel may round a share a little past 255.
                const uint a = uint(share + 0.5);
                blend(line[x], [&](uint) { return a <= 255 ? source(a) : byteMul(color, a); }, a);
            }
        }
    };
    if (piece.sources != noSources) paint(LaidOut{sources_[piece.sources].data()});
    else paint(WorkedOut{color});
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
