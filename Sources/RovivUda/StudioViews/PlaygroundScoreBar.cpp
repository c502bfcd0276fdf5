/*
 * Paints one score as a line of text, label then value, above a thin track with its fill. The
 * geometry comes from the two fonts and the present width: sizeHint(), trackRect() and
 * paintEvent() all rely on textHeight(), which keeps the reserved height in step with what is
 * painted. PlaygroundText::scoreFillWidth() decides how much of the track is filled.
 */
#include "StudioViews/PlaygroundScoreBar.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "Platform/Fonts.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/TypeScale.hpp"

namespace zavri {

namespace {

constexpr double kLabelGap = 4;
constexpr double kBarGap = 3;
constexpr double kBarHeight = 2.5;

} // namespace

PlaygroundScoreBar::PlaygroundScoreBar(PlaygroundText::ScoreBar bar, QWidget* parent)
    : QWidget(parent),
      bar_(std::move(bar)),
      labelFont_(Fonts::mono(TypeSize::kMicro)),
      valueFont_(Fonts::mono(TypeSize::kTiny)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

double PlaygroundScoreBar::textHeight() const {
    return std::max(QFontMetricsF(labelFont_).height(), QFontMetricsF(valueFont_).height());
}

QRectF PlaygroundScoreBar::trackRect() const { return {0, textHeight() + kBarGap, double(width()), kBarHeight}; }

QRectF PlaygroundScoreBar::fillRect() const {
    const QRectF track = trackRect();
    return {track.left(), track.top(), PlaygroundText::scoreFillWidth(bar_.value, bar_.scale, track.width()),
            track.height()};
}

QSize PlaygroundScoreBar::sizeHint() const {
    const double textWidth = QFontMetricsF(labelFont_).horizontalAdvance(bar_.label) + kLabelGap +
                             QFontMetricsF(valueFont_).horizontalAdvance(valueText());
    // Rounded up so that no fraction is cut off: a text height of 12.4 gives 12.4 + 3 + 2.5 =
    // 17.9, so 18.
    return {int(std::ceil(textWidth)), int(std::ceil(textHeight() + kBarGap + kBarHeight))};
}

// A layout may squeeze the width below the text's, but not the height.
QSize PlaygroundScoreBar::minimumSizeHint() const { return {0, sizeHint().height()}; }

void PlaygroundScoreBar::paintEvent(QPaintEvent*) {
    const DudurerOdurovu theme = Theme::of(this);
    QPainter painter(this);
    const double lineHeight = textHeight();

    const QFontMetricsF labelMetrics(labelFont_);
    const QFontMetricsF valueMetrics(valueFont_);
    painter.setFont(labelFont_);
    painter.setPen(theme.muted);
    // Each text is centred in the taller font's line: with a line of 14, a height of 10 and an
    // ascent of 8, the baseline is at 2 + 8 = 10.
    const double labelBaseline = (lineHeight - labelMetrics.height()) / 2 + labelMetrics.ascent();
    painter.drawText(QPointF(0, labelBaseline), bar_.label);
    painter.setFont(valueFont_);
    painter.setPen(bar_.accent ? theme.accent : theme.ink);
    const double valueBaseline = (lineHeight - valueMetrics.height()) / 2 + valueMetrics.ascent();
    painter.drawText(QPointF(labelMetrics.horizontalAdvance(bar_.label) + kLabelGap, valueBaseline), valueText());

    painter.fillRect(trackRect(), theme.soft);
    // Drawn after the track, which it partly covers.
    painter.fillRect(fillRect(), bar_.accent ? theme.accent : withOpacity(theme.ink, 0.55));
}

} // namespace zavri
