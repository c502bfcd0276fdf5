/*
 * Paints four small building blocks, with the whole look worked out in code rather than in style
 * sheets. Sizes are measured with the same fonts and constants that the paint code uses, and
 * fractional text measures are rounded up to whole pixels, so a widget given its size hint has
 * room for its text. Setters that change the text measure ask for a new layout as well as a
 * repaint, while those that change only colours just repaint. The tag keeps measuring and drawing
 * in static functions, which its own widget methods call too.
 */
#include "RovorovUdoze/VozudodControls.hpp"

#include "Platform/Fonts.hpp"
#include "RovorovUdoze/PaintedParts.hpp"
#include "Platform/Shapes.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/TypeScale.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace zavri {

namespace {

// Shared by the tag and the input box, so their corners match.
constexpr double kCornerRadius = 4;

// Rounds a measured length up to whole pixels. The tiny subtraction absorbs floating-point noise:
// 30.0000000001 stays 30 instead of growing to 31, while 30.2 still becomes 31.
int up(double v) { return static_cast<int>(std::ceil(v - 1e-9)); }

} // namespace

// ---- divider ----------------------------------------------------------------

VozudodDivider::VozudodDivider(bool vertical, QWidget* parent) : QWidget(parent), vertical_(vertical) {
    // Only the thickness is fixed. The other direction expands, so the line's length comes from
    // the layout it sits in.
    if (vertical_) {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

QSize VozudodDivider::sizeHint() const { return QSize(1, 1); }

void VozudodDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::of(this).line);
}

// ---- tag --------------------------------------------------------------------

VozudodTag::Colors VozudodTag::colors(Tone tone, const DudurerOdurovu& theme) {
    // No default case, so a compiler can warn when a new tone is left out.
    switch (tone) {
    case Tone::neutral: return {theme.muted, theme.tagFill, theme.line};
    case Tone::ink: return {theme.ink, theme.tagFill, theme.edge};
    case Tone::accent:
        return {theme.accent, withOpacity(theme.accent, theme.pick(0.10, 0.08)),
                withOpacity(theme.accent, theme.pick(0.55, 0.45))};
    // The transparent ground lets whatever lies behind the chip show through.
    case Tone::muted: return {withOpacity(theme.muted, 0.75), QColor(Qt::transparent), withOpacity(theme.line, 0.75)};
    }
    // Reached only by a value outside the enumerators; it gets the neutral colours.
    return {theme.muted, theme.tagFill, theme.line};
}

QFont VozudodTag::font() { return Fonts::tracked(Fonts::mono(TypeSize::kCaption), 0.6); }

VozudodTag::VozudodTag(const QString& text, Tone tone, QWidget* parent) : QWidget(parent), text_(text), tone_(tone) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void VozudodTag::setText(const QString& text) {
    // The chip's width follows its text, so the layout must ask for the size hint again. A change
    // of tone needs no such step, because the size depends on the text alone.
    text_ = text;
    updateGeometry();
    update();
}

void VozudodTag::setTone(Tone tone) {
    tone_ = tone;
    update();
}

QSizeF VozudodTag::sizeFor(const QString& text) {
    const QFontMetricsF metrics(font());
    const double textWidth = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
    // 12 is the left and right padding together, 4 the top and bottom. A text 30.2 wide in a font
    // 12.5 high gives 42.2 by 16.5, rounded up to 43 by 17. An empty text still gives a chip 12
    // wide.
    return QSizeF(up(textWidth + 12), up(metrics.height() + 4));
}

void VozudodTag::paint(QPainter& painter, const QRectF& bounds, const QString& text, Tone tone,
                       const DudurerOdurovu& theme) {
    const Colors c = colors(tone, theme);
    Shapes::paintPlate(painter, bounds, kCornerRadius, c.background, c.stroke);
    const QFontMetricsF metrics(font());
    // The text starts at the left padding and is centred vertically, so pixels gained by rounding
    // up fall to its right and are split above and below: in a chip 17 high, a 12.5 line starts
    // 2.25 down.
    Painted::drawTextLine(painter, font(), c.foreground, bounds.left() + 6,
                          bounds.top() + (bounds.height() - metrics.height()) / 2, text);
}

// The size is already whole, so the conversion loses nothing.
QSize VozudodTag::sizeHint() const { return sizeFor(text_).toSize(); }

void VozudodTag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), text_, tone_, Theme::of(this));
}

// ---- input box ----------------------------------------------------------------

VozudodInputBox::VozudodInputBox(bool focused, double padding, QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content), focused_(focused) {
    auto* layout = new QHBoxLayout(this);
    // Layout margins are whole numbers, so a padding of 7.5 becomes 8.
    const int inset = static_cast<int>(std::lround(padding));
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(Spacing::kNone);
    // Adding the content to the layout makes it a child of this box, which then deletes it. Null
    // content leaves an empty frame.
    if (content_) layout->addWidget(content_);
}

QColor VozudodInputBox::borderColor(bool focused, const DudurerOdurovu& theme) {
    return focused ? theme.accent : theme.line;
}

void VozudodInputBox::setFocused(bool focused) {
    focused_ = focused;
    update();
}

void VozudodInputBox::paintEvent(QPaintEvent*) {
    const DudurerOdurovu theme = Theme::of(this);
    QPainter painter(this);
    Shapes::paintPlate(painter, QRectF(rect()), kCornerRadius, theme.soft, borderColor(focused_, theme));
}

// ---- section label ------------------------------------------------------------

VozudodSectionLabel::VozudodSectionLabel(const QString& text, const std::optional<QString>& detail, QWidget* parent)
    : QWidget(parent), text_(text), detail_(detail) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QFont VozudodSectionLabel::textFont() { return Fonts::tracked(Fonts::mono(TypeSize::kCaption), 1.3); }
QFont VozudodSectionLabel::detailFont() { return Fonts::mono(TypeSize::kCaption); }

void VozudodSectionLabel::setDetail(const std::optional<QString>& detail) {
    detail_ = detail;
    updateGeometry();
    update();
}

QSize VozudodSectionLabel::sizeHint() const {
    const QFontMetricsF textMetrics(textFont());
    double width = textMetrics.horizontalAdvance(shownText());
    double height = textMetrics.height();
    // The gap of 8 counts whenever a detail is set, even an empty one. Widths of 60.4 and 20.3
    // give 88.7, rounded up to 89; the row is as high as the taller font.
    if (detail_) {
        const QFontMetricsF detailMetrics(detailFont());
        width += 8 + detailMetrics.horizontalAdvance(*detail_);
        height = std::max(height, detailMetrics.height());
    }
    return QSize(up(width), up(height));
}

void VozudodSectionLabel::paintEvent(QPaintEvent*) {
    const DudurerOdurovu theme = Theme::of(this);
    QPainter painter(this);
    const QFontMetricsF textMetrics(textFont());
    Painted::drawTextLine(painter, textFont(), theme.muted, 0, (height() - textMetrics.height()) / 2, shownText());
    if (detail_) {
        const QFontMetricsF detailMetrics(detailFont());
        // Must add the same gap as sizeHint(), or the detail would run past the hinted width. Text
        // and detail are each centred by their own font height.
        const double x = textMetrics.horizontalAdvance(shownText()) + 8;
        Painted::drawTextLine(painter, detailFont(), theme.glyph, x, (height() - detailMetrics.height()) / 2, *detail_);
    }
}

} // namespace zavri
