/*
 * Draws one edge of the inspector as a clickable row: arrow, layer and label from the left, edge
 * kind at the right. The size hint and the painting measure the same four fonts, so a change to a
 * font or gap affects both. The label is the flexible part, shortened when the row is narrower
 * than its hint.
 */
#include "StudioViews/InspectorEdgeRow.hpp"

#include <QFontMetricsF>
#include <QKeySequence>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Platform/Fonts.hpp"
#include "Platform/HoverAndTheme.hpp"
#include "Platform/Shapes.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/TypeScale.hpp"

namespace zavri {
namespace {

// Padding inside the row, the space after the arrow and after the layer, and the least space kept
// between label and kind.
constexpr double kPadX = 8, kPadY = 6, kSpacing = 7, kMinimumGap = 4;

QFont arrowFont() { return Fonts::mono(TypeSize::kFootnote); }
QFont layerFont() { return Fonts::mono(TypeSize::kTiny); }
QFont labelFont() { return Fonts::mono(TypeSize::kCompact); }
QFont kindFont() { return Fonts::mono(TypeSize::kTiny); }


} // namespace

InspectorEdgeRow::InspectorEdgeRow(InspectorEdgeLink link, QWidget* parent)
    : QAbstractButton(parent), link_(std::move(link)) {
    setAttribute(Qt::WA_Hover, true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // setText() turns an ampersand in the text into a shortcut, so the clearing below has to come
    // after it.
    setText(QString::fromStdString(link_.target.label));
    // The label is shown as it is: an ampersand in it must not become a keyboard shortcut.
    setShortcut(QKeySequence());
    // The painted label may be shortened; the tooltip gives it in full.
    setToolTip(QString::fromStdString(link_.target.label));
}

QString InspectorEdgeRow::arrow() const {
    return link_.direction == InspectorEdgeLink::Direction::outgoing ? QStringLiteral("\u2192")
                                                                     : QStringLiteral("\u2190");
}

QSize InspectorEdgeRow::sizeHint() const {
    // The tallest of the four fonts sets the height, as they share one line.
    const double height = std::max({QFontMetricsF(arrowFont()).height(), QFontMetricsF(layerFont()).height(),
                                    QFontMetricsF(labelFont()).height(), QFontMetricsF(kindFont()).height()});
    // "L0" stands in for the layer, whose font is monospaced, so any two-character layer is as
    // wide. Gaps and padding add 3 * 7 + 4 + 2 * 8 = 41.
    const double width = QFontMetricsF(arrowFont()).horizontalAdvance(arrow()) +
                         QFontMetricsF(layerFont()).horizontalAdvance(QStringLiteral("L0")) +
                         QFontMetricsF(labelFont()).horizontalAdvance(text()) +
                         QFontMetricsF(kindFont()).horizontalAdvance(QString::fromStdString(link_.edgeKind)) +
                         3 * kSpacing + kMinimumGap + 2 * kPadX;
    return {int(std::ceil(width)), int(std::ceil(height + 2 * kPadY))};
}

// A width of 0 lets the row shrink to whatever its container offers.
QSize InspectorEdgeRow::minimumSizeHint() const { return {0, sizeHint().height()}; }

bool InspectorEdgeRow::event(QEvent* event) {
    followHoverAndTheme(*this, hovered_, *event);
    return QAbstractButton::event(event);
}

void InspectorEdgeRow::paintEvent(QPaintEvent*) {
    const DudurerOdurovu theme = Theme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pressed row dims like every plain control; the row draws its own ground.
    painter.setOpacity(isDown() ? 0.78 : 1.0);
    painter.fillPath(Shapes::continuousRoundedRect(QRectF(rect()), 4), theme.soft);

    const QRectF inner = QRectF(rect()).adjusted(kPadX, kPadY, -kPadX, -kPadY);
    // Each text is centred vertically in a box of the full inner height, so the different font
    // sizes line up on their middles.
    auto draw = [&](const QFont& font, const QColor& color, const QRectF& box, const QString& s, Qt::Alignment a) {
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(box, int(a | Qt::AlignVCenter), s);
    };
    // x is the left edge of the next text and moves on by each measured width plus the spacing.
    double x = inner.left();
    const double arrowWidth = QFontMetricsF(arrowFont()).horizontalAdvance(arrow());
    draw(arrowFont(), theme.accent, QRectF(x, inner.top(), arrowWidth, inner.height()), arrow(), Qt::AlignLeft);
    x += arrowWidth + kSpacing;
    const QString layer = QString::fromLatin1(rawValue(link_.target.layer).data());
    const double layerWidth = QFontMetricsF(layerFont()).horizontalAdvance(layer);
    draw(layerFont(), theme.glyph, QRectF(x, inner.top(), layerWidth, inner.height()), layer, Qt::AlignLeft);
    x += layerWidth + kSpacing;

    const QString kind = QString::fromStdString(link_.edgeKind);
    // Kind is measured and placed before the label, because the label gets only what is left
    // between x and the kind.
    const double kindWidth = QFontMetricsF(kindFont()).horizontalAdvance(kind);
    draw(kindFont(), theme.muted, QRectF(inner.right() - kindWidth, inner.top(), kindWidth, inner.height()), kind,
         Qt::AlignRight);

    // In a row 300 wide the inner right edge is 292; with a kind 40 wide and x at 60, the label
    // gets 292 - 40 - 4 - 60 = 188. In a very narrow row the result would be negative and is held
    // at 0.
    const double labelWidth = std::max(0.0, inner.right() - kindWidth - kMinimumGap - x);
    const QString label = QFontMetricsF(labelFont()).elidedText(text(), Qt::ElideRight, labelWidth);
    draw(labelFont(), theme.ink, QRectF(x, inner.top(), labelWidth, inner.height()), label, Qt::AlignLeft);
}

} // namespace zavri
