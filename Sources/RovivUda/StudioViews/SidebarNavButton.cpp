/*
 * Paints a sidebar tab row by hand and computes the size it needs. The owner pushes the selection
 * and the badge in through setters that only schedule a repaint. A click does not select the row
 * by itself; it just emits the button's signal. sizeHint and paintEvent share the same fonts and
 * spacing constants, so a change to the horizontal arrangement has to be made in both.
 */
#include "StudioViews/SidebarNavButton.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include "Platform/Fonts.hpp"
#include "Platform/Shapes.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/TypeScale.hpp"
#include "StudioViews/SidebarText.hpp"

namespace zavri {
namespace {

QFont numberFont() { return Fonts::mono(TypeSize::kCaption); }
QFont titleFont() { return Fonts::tracked(Fonts::mono(TypeSize::kCompact), 1.1); }
QFont badgeFont() { return Fonts::mono(TypeSize::kCaption); }
constexpr double kBarWidth = 2, kBarHeight = 16, kSpacing = 10, kInsetV = 8, kInsetRight = 10;

} // namespace

SidebarNavButton::SidebarNavButton(StudioTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
    // The title is kept as the button's text, which sizeHint measures and paintEvent draws.
    setText(sidebarTitle(tab));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarNavButton::setSelectedTab(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

// No updateGeometry is needed, because the size hint leaves the badge out.
void SidebarNavButton::setBadge(std::optional<QString> badge) {
    if (badge_ == badge) return;
    badge_ = std::move(badge);
    update();
}

// Width is 2 + 10 + the width of "00" + 10 + the title + 10. Height is the tallest of the bar and
// the two fonts plus 8 above and below, so with fonts no taller than 16 the row is 32 high.
// Rounding up avoids clipping a fraction of a pixel.
QSize SidebarNavButton::sizeHint() const {
    const QFontMetricsF title(titleFont());
    const QFontMetricsF number(numberFont());
    const double height = std::max({kBarHeight, title.height(), number.height()}) + 2 * kInsetV;
    const double width = kBarWidth + kSpacing + number.horizontalAdvance(QStringLiteral("00")) + kSpacing +
                         title.horizontalAdvance(text()) + kInsetRight;
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

void SidebarNavButton::paintEvent(QPaintEvent*) {
    const DudurerOdurovu theme = Theme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    // The plate goes first, so the bar and the texts land on top of it.
    if (selected_) Shapes::paintPlate(painter, box, 4, theme.soft, Qt::transparent);

    const double mid = box.height() / 2;
    if (selected_) painter.fillRect(QRectF(0, mid - kBarHeight / 2, kBarWidth, kBarHeight), theme.accent);

    // Text starts at 2 + 10 = 12 even when no bar is drawn, so selecting a row does not shift it.
    double x = kBarWidth + kSpacing;
    const std::string_view num = number(tab_);
    // The length is passed explicitly because a string_view need not end in a null character.
    const QString numberText = QString::fromLatin1(num.data(), qsizetype(num.size()));
    const QFont nf = numberFont();
    const QFontMetricsF nm(nf);
    painter.setFont(nf);
    painter.setPen(selected_ ? theme.accent : theme.glyph);
    // drawText takes the baseline. With ascent 10 and descent 3 it lies 3.5 below the middle, so
    // the text reaches 6.5 to either side of it. The title and badge are centred the same way.
    painter.drawText(QPointF(x, mid + (nm.ascent() - nm.descent()) / 2), numberText);
    x += nm.horizontalAdvance(numberText) + kSpacing;

    const QFont tf = titleFont();
    const QFontMetricsF tm(tf);
    painter.setFont(tf);
    painter.setPen(selected_ ? theme.ink : theme.muted);
    painter.drawText(QPointF(x, mid + (tm.ascent() - tm.descent()) / 2), text());

    if (badge_) {
        const QFont bf = badgeFont();
        const QFontMetricsF bm(bf);
        painter.setFont(bf);
        painter.setPen(theme.muted);
        const double w = bm.horizontalAdvance(*badge_);
        // The badge is aligned by its right edge, 10 in from the row's end, so longer counts grow
        // to the left.
        painter.drawText(QPointF(box.width() - kInsetRight - w, mid + (bm.ascent() - bm.descent()) / 2), *badge_);
    }
}

} // namespace zavri
