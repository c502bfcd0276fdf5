#include <algorithm>
#include <cmath>

#include "GraphCanvasView/StrokeRaster/GraphStrokePieces.hpp"
#include "GraphCanvasView/StrokeRaster/GraphStrokeRaster.hpp"

// Eight or sixteen pixels at a time where the processor turns out to have the instructions
// for it (asked once, when painting first starts); a pixel at a time elsewhere. Every way
// paints the same picture.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ZAVRI_WIDE_STROKES 1
#include <immintrin.h>
#endif

namespace zavri {

using namespace StrokePieces;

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
        auto whole = [&](double a, double b) { return std::min(a, b) >= capWhole && std::max(a, b) <= kCapWholeReach; };
        const int lo = span.lo, hi = span.lo + span.count - 1;
        if ((!piece.startCap || whole(intoStart(lo), intoStart(hi))) &&
            (!piece.endCap || whole(intoEnd(lo), intoEnd(hi))))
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
                blend(
                    line[x], [&](uint) { return a <= 255 ? source(a) : byteMul(piece.color, a); }, a);
            }
        };
        if (piece.sources != kNoSources) paint(LaidOut{batch.sources_[piece.sources].data()});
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
        if (piece.sources != kNoSources) paint(LaidOut{batch.sources_[piece.sources].data()});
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
        const __m256i under = whole ? _mm256_loadu_si256(pixels)
                                    : _mm256_maskload_epi32(reinterpret_cast<int*>(pixels), inside);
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
            const __m256d one = _mm256_set1_pd(1), far = _mm256_set1_pd(HUGE_VAL),
                          farBefore = _mm256_set1_pd(-HUGE_VAL);
            const __m256d rows = _mm256_add_pd(_mm256_set1_pd(first), _mm256_setr_pd(0, 1, 2, 3));
            __m256d low = _mm256_floor_pd(_mm256_add_pd(lowAt, _mm256_mul_pd(step, rows)));
            __m256d high = _mm256_ceil_pd(_mm256_add_pd(highAt, _mm256_mul_pd(step, rows)));
            for (int i = 0; i < 2; ++i) {
                const __m256d bound = _mm256_add_pd(
                    _mm256_mul_pd(sideSign[i],
                                  _mm256_floor_pd(_mm256_add_pd(sideAt[i], _mm256_mul_pd(sideStep[i], rows)))),
                    sideOffset[i]);
                low = _mm256_max_pd(low, _mm256_blendv_pd(farBefore, bound, sideLowers[i]));
                high = _mm256_min_pd(high, _mm256_blendv_pd(bound, far, sideLowers[i]));
            }
            low = _mm256_min_pd(_mm256_max_pd(low, firstColumn), _mm256_add_pd(lastColumn, one));
            high = _mm256_min_pd(_mm256_max_pd(high, _mm256_sub_pd(firstColumn, one)), lastColumn);
            _mm_store_si128(reinterpret_cast<__m128i*>(lo), _mm256_cvttpd_epi32(low));
            _mm_store_si128(reinterpret_cast<__m128i*>(hi), _mm256_cvttpd_epi32(high));
            _mm_store_ps(positions,
                         _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(position, _mm256_mul_pd(positionStep, rows)),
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
        const int* shadeAt = piece.shade == kNoShade
                                 ? nullptr
                                 : reinterpret_cast<const int*>(batch.shades_[piece.shade].data() + kTablePad);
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
                    const __m256i over = shadeAt ? _mm256_mask_i32gather_epi32(none, shadeAt, entry, inside, 4)
                                                 : byteMul8(color, _mm256_mask_i32gather_epi32(none, alphaAt, entry,
                                                                                               inside, 4));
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
    [[gnu::target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"), gnu::optimize("fp-contract=off")]] static void
    paintBytes(const StrokeBatch& batch, const StrokeTarget& image, const Piece& piece, int fromRow, int toRow) {
        const CoverTable& table = batch.tables_[piece.table];
        if (table.steps > kShareBytes - 1) return paintWide(batch, image, piece, fromRow, toRow);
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
        const __m512i lastEntry = _mm512_set1_epi32(kShareBytes - 1), clear = _mm512_set1_epi32(0x7f007f00);
        // Each pixel's alpha byte into both halves of its word.
        const __m512i alphas = _mm512_broadcast_i32x4(
            _mm_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1));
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
                auto* lineB = second ? reinterpret_cast<QRgb*>(image.bits + (row + 1 - image.top) * image.stride)
                                     : lineA;
                if (nearCap(piece, row) && a.count > 0 && capRow(batch, lineA, piece, row, a)) a.count = 0;
                if (second && nearCap(piece, row + 1) && b.count > 0 && capRow(batch, lineB, piece, row + 1, b))
                    b.count = 0;
                const __m512 positions = _mm512_mask_blend_ps(0xff00, _mm512_set1_ps(a.position),
                                                              _mm512_set1_ps(b.position));
                const int count = std::max(a.count, b.count);
                int k = 0;
                do {
                    const __m512 at = _mm512_add_ps(
                        positions, _mm512_mul_ps(_mm512_add_ps(lanes, _mm512_set1_ps(float(k))), advance));
                    // Below 0 the entry wraps to a large one and reads the last byte too.
                    const __m512i entry = _mm512_min_epu32(_mm512_cvttps_epi32(at), lastEntry);
                    const __m512i both = _mm512_ternarylogic_epi32(entry, _mm512_slli_epi32(entry, 16), clear, 0xfe);
                    const __m512i over = byteMul16(color, _mm512_permutex2var_epi8(sharesLow, both, sharesHigh));
                    const __m512i rest = _mm512_sub_epi32(full, _mm512_shuffle_epi8(over, alphas));
                    // Only the spans' pixels are read and written.
                    QRgb* pixelsA = lineA + a.lo + k;
                    QRgb* pixelsB = lineB + b.lo + k;
                    const __mmask8 inA = columns(a.count - k), inB = columns(b.count - k);
                    const __m512i under = _mm512_inserti64x4(
                        _mm512_castsi256_si512(_mm256_maskz_loadu_epi32(inA, pixelsA)),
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
    case Way::onePixel: return true;
    case Way::eightPixels: return __builtin_cpu_supports("avx2");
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
    static const PaintPiece widest = wayOf(supports(Way::sixteenPixels) ? Way::sixteenPixels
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

} // namespace zavri
