// StrokeBatch against QPainter: the same strokes (flat caps, mitred joins, antialiased,
// translucent) drawn both ways must cover the same pixels by the same amounts.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

#include "GraphCanvasView/StrokeRaster/GraphStrokePaths.hpp"
#include "GraphCanvasView/StrokeRaster/GraphStrokeRaster.hpp"

using namespace zavri;

namespace {

const QColor paper(18, 18, 20);

QImage blank() {
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(paper);
    return image;
}

// The pen of the strokes StrokeBatch draws.
QPen strokePen(const QColor& color, double width) {
    QPen pen(color);
    pen.setWidthF(width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

QImage byPainter(const QPainterPath& path, double width, const QColor& color) {
    QImage image = blank();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(strokePen(color, width));
    painter.drawPath(path);
    return image;
}

QImage byBatch(const std::vector<std::vector<QPointF>>& polylines, double width, const QColor& color) {
    QImage image = blank();
    StrokeBatch batch;
    for (const auto& points : polylines)
        batch.addPolyline(points.data(), points.size(), width, qPremultiply(color.rgba()));
    const StrokeTarget target{image.bits(), image.bytesPerLine(), image.width(), 0, image.height()};
    batch.paintRows(target, 0, image.height());
    return image;
}

struct Difference {
    double inkRatio = 0; // the ink the batch laid down over the painter's
    int largest = 0;     // the largest difference of one channel of one pixel
};

Difference compare(const QImage& expected, const QImage& actual) {
    double inkExpected = 0, inkActual = 0;
    Difference difference;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb e = expected.pixel(x, y), a = actual.pixel(x, y);
            inkExpected += qRed(e) - paper.red() + qGreen(e) - paper.green() + qBlue(e) - paper.blue();
            inkActual += qRed(a) - paper.red() + qGreen(a) - paper.green() + qBlue(a) - paper.blue();
            difference.largest = std::max({difference.largest, std::abs(qRed(e) - qRed(a)),
                                           std::abs(qGreen(e) - qGreen(a)), std::abs(qBlue(e) - qBlue(a))});
        }
    }
    difference.inkRatio = inkActual / inkExpected;
    return difference;
}

} // namespace

TEST(StrokeBatchTest, LinesCoverWhatThePainterCovers) {
    const QColor color = QColor::fromRgbF(0.85f, 0.7f, 0.5f, 0.6f);
    for (double width : {1.0, 1.3, 2.0, 2.6, 4.0}) {
        for (double degrees : {0.0, 7.0, 30.0, 45.0, 62.0, 90.0, 135.0, 200.0, 313.0}) {
            SCOPED_TRACE("width " + std::to_string(width) + " at " + std::to_string(degrees) + " degrees");
            const double angle = degrees * M_PI / 180;
            const QPointF centre(80.3, 60.6);
            const QPointF reach = QPointF(std::cos(angle), std::sin(angle)) * 45.2;
            QPainterPath path(centre - reach);
            path.lineTo(centre + reach);
            const Difference d = compare(byPainter(path, width, color),
                                         byBatch({{centre - reach, centre + reach}}, width, color));
            // The engine's hairline ends a diagonal a little differently at its two ends.
            EXPECT_NEAR(d.inkRatio, 1.0, width <= 1 ? 0.035 : 0.02);
            EXPECT_LE(d.largest, 40);
        }
    }
}

TEST(StrokeBatchTest, CurvesAndCrossingsMatchThePainter) {
    const QColor color = QColor::fromRgbF(0.6f, 0.62f, 0.7f, 0.5f);
    struct Case {
        const char* name;
        QPointF start, control, end;
    };
    const Case cases[] = {
        {"gentle", {8, 100}, {80, 70}, {150, 96}},
        {"steep", {20, 5}, {60, 60}, {30, 115}},
        {"tight", {30, 100}, {80, -40}, {130, 100}},
    };
    for (double width : {1.0, 2.0, 2.6}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width));
            QPainterPath curve(c.start);
            curve.quadTo(c.control, c.end);
            std::vector<QPointF> points;
            flattenQuad(c.start, c.control, c.end, 0.1, points);
            // A second stroke across it: where they cross, the two blend one over the other.
            QPainterPath across(QPointF(10, 10));
            across.lineTo(QPointF(150, 110));
            QImage expected = blank();
            {
                expected = byPainter(curve, width, color);
                QPainter painter(&expected);
                painter.setRenderHint(QPainter::Antialiasing);
                QPen pen(color);
                pen.setWidthF(width);
                pen.setCapStyle(Qt::FlatCap);
                painter.setPen(pen);
                painter.drawPath(across);
            }
            const Difference d = compare(expected,
                                         byBatch({points, {QPointF(10, 10), QPointF(150, 110)}}, width, color));
            EXPECT_NEAR(d.inkRatio, 1.0, 0.02);
            EXPECT_LE(d.largest, 40);
        }
    }
}

// A circle, whole or dashed, drawn as the painter strokes an ellipse: closed with a joint where
// it begins, its dashes laid out from its rightmost point on, downwards first.
TEST(StrokeBatchTest, CirclesAndTheirDashesMatchThePainter) {
    const QColor color = QColor::fromRgbF(0.9f, 0.75f, 0.55f, 0.8f);
    struct Case {
        const char* name;
        double radius;
        std::vector<double> dash; // in pixels, as the painter lays them out
    };
    const Case cases[] = {
        {"small whole", 9.3, {}},       {"large whole", 51.6, {}},     {"small dashed", 12.4, {4, 8}},
        {"large dashed", 53.2, {4, 8}}, {"long dashes", 47.8, {9, 3}},
    };
    for (double width : {1.3, 2.0, 2.6}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width));
            const QPointF centre(80.4, 60.3);
            QImage expected = blank();
            {
                QPainter painter(&expected);
                painter.setRenderHint(QPainter::Antialiasing);
                QPen pen = strokePen(color, width);
                if (!c.dash.empty()) {
                    QList<qreal> pattern;
                    for (double length : c.dash) pattern.push_back(length / width);
                    pen.setDashPattern(pattern);
                }
                painter.setPen(pen);
                painter.drawEllipse(centre, c.radius, c.radius);
            }
            std::vector<QPointF> circle, room;
            flattenCircle(centre, c.radius, 0.2, circle);
            ASSERT_EQ(circle.front(), circle.back());
            EXPECT_EQ(circle.front(), centre + QPointF(c.radius, 0));
            EXPECT_GT(circle[1].y(), centre.y()); // downwards first
            QImage actual = blank();
            StrokeBatch batch;
            const QRgb premultiplied = qPremultiply(color.rgba());
            if (c.dash.empty()) {
                batch.addPolyline(circle.data(), circle.size(), width, premultiplied, true);
            } else {
                dashPolyline(circle, c.dash, room, [&](const std::vector<QPointF>& dash) {
                    batch.addPolyline(dash.data(), dash.size(), width, premultiplied);
                });
            }
            batch.paintRows(StrokeTarget{actual.bits(), actual.bytesPerLine(), actual.width(), 0, actual.height()}, 0,
                            actual.height());
            // A dash out of step, or a notch or overlap where the circle closes, differs by a
            // whole stroke (about 170 here); the circle's two flattenings move a dash's end by
            // a fraction of a pixel. The engine strokes a whole circle as curves offset to its
            // two sides, a few percent lighter than the band of the pen's width (stroking a
            // polyline of the circle, it lays more ink than the band).
            const Difference d = compare(expected, actual);
            EXPECT_NEAR(d.inkRatio, 1.0, c.dash.empty() ? 0.045 : 0.025);
            EXPECT_LE(d.largest, 90);
        }
    }
}

// Dashes follow the pattern along the polyline, round its corners; the pattern's odd last
// entry is left out, and a pattern of no length leaves the polyline whole.
TEST(StrokeBatchTest, DashesFollowThePattern) {
    const std::vector<QPointF> corner{{0, 0}, {10, 0}, {10, 10}};
    using Polylines = std::vector<std::vector<QPointF>>;
    struct Case {
        const char* name;
        std::vector<double> pattern;
        Polylines dashes;
    };
    const Case cases[] = {
        {"round the corner", {4, 2}, {{{0, 0}, {4, 0}}, {{6, 0}, {10, 0}}, {{10, 2}, {10, 6}}, {{10, 8}, {10, 10}}}},
        {"dash over the corner", {7, 1}, {{{0, 0}, {7, 0}}, {{8, 0}, {10, 0}, {10, 5}}, {{10, 6}, {10, 10}}}},
        {"odd entry left out", {7, 1, 30}, {{{0, 0}, {7, 0}}, {{8, 0}, {10, 0}, {10, 5}}, {{10, 6}, {10, 10}}}},
        {"no length", {0, 0}, {corner}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Polylines dashes;
        std::vector<QPointF> room;
        dashPolyline(corner, c.pattern, room, [&](const std::vector<QPointF>& dash) { dashes.push_back(dash); });
        const Polylines& expected = c.dashes;
        ASSERT_EQ(dashes.size(), expected.size());
        for (size_t i = 0; i < dashes.size(); ++i) {
            ASSERT_EQ(dashes[i].size(), expected[i].size()) << "dash " << i;
            for (size_t j = 0; j < dashes[i].size(); ++j) {
                EXPECT_NEAR(dashes[i][j].x(), expected[i][j].x(), 1e-9) << "dash " << i << " point " << j;
                EXPECT_NEAR(dashes[i][j].y(), expected[i][j].y(), 1e-9) << "dash " << i << " point " << j;
            }
        }
    }
}

// Two pieces meeting at a joint split its pixels: each pixel well inside a stroke is blended
// once at its full share, whichever piece owns it (none is left out, none blended twice).
TEST(StrokeBatchTest, JointsPaintTheirPixelsOnce) {
    const QColor color = QColor::fromRgbF(0.9f, 0.8f, 0.6f, 0.5f);
    QImage full = blank();
    QPainter(&full).fillRect(full.rect(), color);
    const QRgb inside = full.pixel(0, 0);

    std::vector<QPointF> tight, steep;
    flattenQuad({30, 100}, {80, -40}, {130, 100}, 0.1, tight);
    flattenQuad({20, 5}, {90, 60}, {30, 115}, 0.1, steep);
    struct Case {
        const char* name;
        std::vector<QPointF> points;
    };
    const Case cases[] = {
        {"zigzag", {{10, 60.3}, {31.7, 40.2}, {52.1, 71.9}, {70.4, 50.6}, {96.3, 80.1}, {118.8, 30.7}, {150, 62.2}}},
        {"tight curve", tight},
        {"steep curve", steep},
    };
    for (double width : {3.0, 4.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width));
            const QImage image = byBatch({c.points}, width, color);
            int checked = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    // The distance of the pixel's centre from the stroke's middle line, and
                    // from its two ends.
                    const QPointF centre(x + 0.5, y + 0.5);
                    double distance = HUGE_VAL;
                    for (size_t i = 0; i + 1 < c.points.size(); ++i) {
                        const QPointF a = c.points[i], v = c.points[i + 1] - a;
                        const double t = std::clamp(QPointF::dotProduct(centre - a, v) / QPointF::dotProduct(v, v), 0.0,
                                                    1.0);
                        const QPointF off = centre - (a + v * t);
                        distance = std::min(distance, std::hypot(off.x(), off.y()));
                    }
                    const QPointF start = centre - c.points.front(), end = centre - c.points.back();
                    if (distance > width / 2 - 1 || std::hypot(start.x(), start.y()) < 2 * width ||
                        std::hypot(end.x(), end.y()) < 2 * width)
                        continue;
                    ++checked;
                    const QRgb p = image.pixel(x, y);
                    EXPECT_LE(std::max({std::abs(qRed(p) - qRed(inside)), std::abs(qGreen(p) - qGreen(inside)),
                                        std::abs(qBlue(p) - qBlue(inside))}),
                              1)
                        << "at " << x << "," << y;
                }
            }
            EXPECT_GT(checked, 100);
        }
    }
}

// Painting the rows in runs, in any order, gives the picture painted at once; a stroke of
// no length paints nothing.
TEST(StrokeBatchTest, RowsPaintedApartMakeTheSamePicture) {
    StrokeBatch batch;
    const QRgb color = qPremultiply(QColor::fromRgbF(1, 1, 1, 0.7f).rgba());
    for (int k = 0; k < 12; ++k) {
        const std::vector<QPointF> points{{5.0 + k * 11, 3}, {150.0 - k * 7, 60 + k * 3.7}, {20.0 + k, 117}};
        batch.addPolyline(points.data(), points.size(), 2.2, color);
    }
    const QPointF still[2] = {{40, 40}, {40, 40}};
    batch.addPolyline(still, 2, 3, color);

    QImage whole = blank();
    batch.paintRows(StrokeTarget{whole.bits(), whole.bytesPerLine(), whole.width(), 0, whole.height()}, 0,
                    whole.height());
    QImage pieces = blank();
    const StrokeTarget target{pieces.bits(), pieces.bytesPerLine(), pieces.width(), 0, pieces.height()};
    for (auto [from, to] : {std::pair{96, 120}, {0, 17}, {64, 96}, {17, 33}, {33, 64}})
        batch.paintRows(target, from, to);
    EXPECT_EQ(whole, pieces);

    // Rows kept in an image of their own (a band of the picture) come out the same too.
    QImage band(whole.width(), 40, QImage::Format_RGB32);
    band.fill(paper);
    batch.paintRows(StrokeTarget{band.bits(), band.bytesPerLine(), band.width(), 50, band.height()}, 0, 120);
    EXPECT_EQ(band, whole.copy(0, 50, whole.width(), 40));

    StrokeBatch nothing;
    nothing.addPolyline(still, 2, 3, color);
    EXPECT_TRUE(nothing.empty());
}

// A batch of strokes in many colours (more than it lays out at every share) paints what the
// same strokes paint one batch each, in order: every stroke keeps its own colour, and
// clearing a batch forgets the colours with the strokes.
TEST(StrokeBatchTest, ManyColoursKeepTheirOwn) {
    std::vector<std::vector<QPointF>> strokes;
    std::vector<QRgb> colors;
    for (int k = 0; k < 90; ++k) {
        strokes.push_back({{3.0 + k * 1.7, 2}, {80.0 + std::sin(k) * 70, 60 + k * 0.3}, {155.0 - k * 1.5, 118}});
        colors.push_back(qPremultiply(qRgba(40 + k * 2, 250 - k * 2, (k * 37) % 256, 60 + k * 2)));
    }
    const int widths[] = {1, 2, 3};
    QImage together = blank(), apart = blank();
    StrokeBatch batch;
    // The first stroke goes in twice, its batch cleared between, each time in another colour.
    batch.addPolyline(strokes[0].data(), strokes[0].size(), 2, qRgba(0, 0, 90, 90));
    batch.clear();
    for (size_t k = 0; k < strokes.size(); ++k)
        batch.addPolyline(strokes[k].data(), strokes[k].size(), widths[k % 3] * 0.9, colors[k]);
    batch.paintRows(StrokeTarget{together.bits(), together.bytesPerLine(), together.width(), 0, together.height()}, 0,
                    together.height());
    for (size_t k = 0; k < strokes.size(); ++k) {
        StrokeBatch one;
        one.addPolyline(strokes[k].data(), strokes[k].size(), widths[k % 3] * 0.9, colors[k]);
        one.paintRows(StrokeTarget{apart.bits(), apart.bytesPerLine(), apart.width(), 0, apart.height()}, 0,
                      apart.height());
    }
    EXPECT_EQ(together, apart);
    EXPECT_NE(together, blank());
}

// Each way of painting the processor has makes the picture of a pixel at a time, byte for
// byte: strokes of every width and slope, curved and straight, in many colours, running past
// every border of the picture, painted in runs of rows.
TEST(StrokeBatchTest, EveryWayPaintsTheSamePicture) {
    StrokeBatch batch;
    const double widths[] = {0.8, 1.0, 1.3, 2.0, 2.6, 4.0};
    for (int k = 0; k < 60; ++k) {
        const double angle = k * 0.37;
        const QPointF centre(80 + 70 * std::cos(k * 1.3), 60 + 55 * std::sin(k * 0.7));
        const QPointF reach = QPointF(std::cos(angle), std::sin(angle)) * (20.0 + k * 2.5);
        std::vector<QPointF> points;
        if (k % 3 == 0) points = {centre - reach, centre + reach};
        else flattenQuad(centre - reach, centre + QPointF(-reach.y(), reach.x()) * 0.6, centre + reach, 0.1, points);
        const QRgb color = qPremultiply(qRgba(30 + k * 3, 200 - k * 2, (k * 47) % 256, 70 + k * 3));
        batch.addPolyline(points.data(), points.size(), widths[k % 6], color);
    }
    for (int k = 0; k < 6; ++k) {
        std::vector<QPointF> circle;
        flattenCircle({20.0 + k * 27, 30.0 + k * 13}, 6.0 + k * 9, 0.2, circle);
        batch.addPolyline(circle.data(), circle.size(), widths[k], qPremultiply(qRgba(200, 90 + k * 20, 40, 150)),
                          true);
    }
    auto paint = [&](StrokeBatch::Way way) {
        QImage image = blank();
        const StrokeTarget target{image.bits(), image.bytesPerLine(), image.width(), 0, image.height()};
        for (auto [from, to] : {std::pair{0, 37}, {37, 64}, {64, 120}}) batch.paintRows(target, from, to, way);
        return image;
    };
    const QImage onePixel = paint(StrokeBatch::Way::onePixel);
    EXPECT_NE(onePixel, blank());
    int ways = 0;
    for (StrokeBatch::Way way :
         {StrokeBatch::Way::widest, StrokeBatch::Way::eightPixels, StrokeBatch::Way::sixteenPixels}) {
        if (!StrokeBatch::supports(way)) continue;
        ++ways;
        SCOPED_TRACE(int(way));
        EXPECT_EQ(paint(way), onePixel);
    }
    // Every way this processor can run was run: a build that lost the wider ways (or a test
    // of what the raster only claims to support) would otherwise pass on the narrow one.
    int expected = 1;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512bw");
    EXPECT_EQ(StrokeBatch::supports(StrokeBatch::Way::eightPixels), avx2);
    EXPECT_EQ(StrokeBatch::supports(StrokeBatch::Way::sixteenPixels), avx512);
    expected += int(avx2) + int(avx512);
#endif
    EXPECT_EQ(ways, expected);
}
