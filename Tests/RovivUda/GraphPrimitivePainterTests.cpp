// How the canvas painter draws text: an arrow in a canvas text is drawn at size across the
// middle of the capitals, and the text around it stays where the whole text would put it.

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "GraphCanvasView/GraphDrawing.hpp"
#include "GraphCanvasView/GraphPrimitivePainter.hpp"
#include "GraphCanvasView/StrokeRaster/GraphStrokeRaster.hpp"
#include "Platform/Fonts.hpp"

namespace zavri {
namespace {

constexpr double kFontSize = 24;
constexpr QSize kCanvasSize(420, 80);

struct Text {
    QString text;
    QPointF anchor;
    GraphTextAnchor alignment;
};

// Black texts on white, painted as the canvas paints its frames.
QImage paintTexts(const std::vector<Text>& texts) {
    QImage image(kCanvasSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    GraphFramePlan plan;
    plan.size = kCanvasSize;
    for (const Text& t : texts) {
        GraphPrimitive p;
        p.role = GraphRole::beamTagText;
        p.shape = GraphShape::text;
        p.paint = GraphPaint::fill;
        p.points = {t.anchor};
        p.text = t.text;
        p.fontSize = kFontSize;
        p.textAnchor = t.alignment;
        p.color = Qt::black;
        plan.primitives.push_back(std::move(p));
    }
    std::vector<std::unique_ptr<StrokeBatch>> batches;
    paintRange(image, plan, 0, plan.primitives.size(), GraphPenMode::cosmetic, Fonts::mono(1), false, 1, batches);
    return image;
}

// The box of the dark pixels within columns [from, to).
QRect inkWithin(const QImage& image, int from, int to) {
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = std::max(from, 0); x < std::min(to, image.width()); ++x)
            if (qGray(image.pixel(x, y)) < 128) ink |= QRect(x, y, 1, 1);
    return ink;
}

// The pixels outside columns [from, to) that differ between two pictures.
int differingOutside(const QImage& one, const QImage& other, int from, int to) {
    int differing = 0;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            if ((x < from || x >= to) && std::abs(qGray(one.pixel(x, y)) - qGray(other.pixel(x, y))) > 24) ++differing;
    return differing;
}

} // namespace

TEST(GraphPrimitivePainter, ArrowIsDrawnAtSizeAcrossTheCapitalsAndTheTextKeepsItsLayout) {
    const GraphDrawing::TextMeasure measure = GraphDrawing::fontMetricsMeasure();
    const auto advance = [&](const QString& text) { return measure(text, kFontSize, QSizeF(4000, 400)).width(); };
    const QString text = QString::fromUtf8("AGENT \u2192 3");
    const QPointF anchor(200, 40);

    for (GraphTextAnchor alignment : {GraphTextAnchor::center, GraphTextAnchor::leadingCenter}) {
        SCOPED_TRACE(alignment == GraphTextAnchor::center ? "centred" : "leading");
        const double left = alignment == GraphTextAnchor::center ? anchor.x() - advance(text) / 2 : anchor.x();
        const QImage painted = paintTexts({{text, anchor, alignment}});

        // The letters alone, each drawn plainly where the whole text puts it.
        const double three = left + advance(QString::fromUtf8("AGENT \u2192 "));
        const QImage letters = paintTexts(
            {{QStringLiteral("AGENT"), {left, anchor.y()}, GraphTextAnchor::leadingCenter},
             {QStringLiteral("3"), {three, anchor.y()}, GraphTextAnchor::leadingCenter}});
        const int gapFrom = int(std::ceil(left + advance(QStringLiteral("AGENT"))));
        const int gapTo = int(std::floor(three));
        EXPECT_EQ(differingOutside(painted, letters, gapFrom, gapTo), 0);

        // The arrow fills the gap between the words: most of an em wide, and centred on the
        // capitals (which have no descenders here) within a tenth of an em.
        const QRect capitals = inkWithin(painted, 0, gapFrom);
        const QRect arrow = inkWithin(painted, gapFrom, gapTo);
        ASSERT_FALSE(arrow.isNull());
        EXPECT_GE(arrow.width(), 0.8 * kFontSize);
        EXPECT_GE(arrow.height(), 0.3 * kFontSize); // the head, not a bare line
        const double capitalsMiddle = (capitals.top() + capitals.bottom()) / 2.0;
        const double arrowMiddle = (arrow.top() + arrow.bottom()) / 2.0;
        EXPECT_NEAR(arrowMiddle, capitalsMiddle, 0.1 * kFontSize);
    }
}

TEST(GraphPrimitivePainter, AnArrowBetweenLettersStaysInItsOwnCell) {
    const GraphDrawing::TextMeasure measure = GraphDrawing::fontMetricsMeasure();
    const auto advance = [&](const QString& text) { return measure(text, kFontSize, QSizeF(4000, 400)).width(); };
    const QImage painted = paintTexts({{QString::fromUtf8("A\u2192B"), {100, 40}, GraphTextAnchor::leadingCenter}});
    const double cellFrom = 100 + advance(QStringLiteral("A"));
    const double cellTo = 100 + advance(QString::fromUtf8("A\u2192"));
    const QImage letters = paintTexts({{QStringLiteral("A"), {100, 40}, GraphTextAnchor::leadingCenter},
                                       {QStringLiteral("B"), {cellTo, 40}, GraphTextAnchor::leadingCenter}});
    // Outside the arrow's cell the picture is the letters' alone: the arrow reaches into
    // spaces only, never over a letter.
    const int from = int(std::floor(cellFrom));
    const int to = int(std::ceil(cellTo));
    EXPECT_EQ(differingOutside(painted, letters, from, to), 0);
    EXPECT_GE(inkWithin(painted, from, to).width(), 0.4 * kFontSize);
}

} // namespace zavri
