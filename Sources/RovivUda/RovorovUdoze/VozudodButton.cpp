/*
 * Draws a push button from a `ButtonLook`, which `currentLook` fetches from the provider for
 * measuring and for painting alike. `sizeHint` and `paintEvent` share `contentSize`, so the space
 * asked for matches what is drawn. Setters that can change the size call `updateGeometry` to make
 * the layout ask again, then `update` to repaint. `event` hands the hover flag to
 * `followHoverAndTheme`, and `state` passes it on to the provider.
 */
#include "RovorovUdoze/VozudodButton.hpp"

#include "Platform/HoverAndTheme.hpp"
#include "Platform/Shapes.hpp"
#include "Platform/SymbolPainter.hpp"

#include <QEvent>
#include <QKeySequence>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace zavri {

VozudodButton::VozudodButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setLabel(text);
    setAttribute(Qt::WA_Hover, true);
    setCursor(Qt::ArrowCursor);
    // Takes the keyboard focus by Tab only; a click doesn't move the focus here.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void VozudodButton::setLabel(const QString& text) {
    setText(text);
    // The label is drawn as it is; an ampersand in it must not grab a keyboard shortcut.
    setShortcut(QKeySequence());
    updateGeometry();
    update();
}

void VozudodButton::setLook(LookProvider look) {
    look_ = std::move(look);
    updateGeometry();
    update();
}

ButtonState VozudodButton::state() const { return ButtonState{hovered_, isDown(), isEnabled()}; }

ButtonLook VozudodButton::currentLook() const {
    // Without a provider the widget's own font and palette are used, with the default transparent
    // ground and border.
    if (look_) return look_(*this, state());
    ButtonLook fallback;
    fallback.font = font();
    fallback.text = palette().color(QPalette::ButtonText);
    return fallback;
}

void VozudodButton::setSymbol(const QString& name, double size, double spacing) {
    symbol_ = name;
    symbolSize_ = size;
    symbolSpacing_ = spacing;
    updateGeometry();
    update();
}

void VozudodButton::setContentAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    // Moves the label inside the same size, so a repaint is enough.
    update();
}

QSizeF VozudodButton::contentSize(const ButtonLook& look) const {
    const QFontMetricsF metrics(look.font);
    double width = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    double height = metrics.height();
    if (!symbol_.isEmpty()) {
        // A symbol of 9.5 with spacing 4 beside a label 30 wide makes 43.5; without a label the
        // gap is dropped and the width is 9.5.
        width += symbolSize_ + (text().isEmpty() ? 0 : symbolSpacing_);
        height = std::max(height, symbolSize_);
    }
    return {width, height};
}

QSize VozudodButton::sizeHint() const {
    const ButtonLook look = currentLook();
    const QSizeF content = contentSize(look);
    // Rounded up, since cutting 43.5 down to 43 would leave less room than the content needs.
    return QSize(static_cast<int>(std::ceil(content.width() + look.padding.left() + look.padding.right())),
                 static_cast<int>(std::ceil(content.height() + look.padding.top() + look.padding.bottom())));
}

QSize VozudodButton::minimumSizeHint() const { return sizeHint(); }

bool VozudodButton::event(QEvent* event) {
    followHoverAndTheme(*this, hovered_, *event);
    return QAbstractButton::event(event);
}

void VozudodButton::paintEvent(QPaintEvent*) {
    const ButtonLook look = currentLook();
    QPainter painter(this);
    painter.setOpacity(look.opacity);
    const QRectF bounds = QRectF(rect());
    Shapes::paintPlate(painter, bounds, look.radius, look.ground, look.border);

    const QRectF inner = bounds.marginsRemoved(look.padding);
    const QSizeF content = contentSize(look);
    double x = inner.left();
    // In an inner width of 100, content 43.5 wide starts 28.25 from the left when centred. With
    // neither flag set, `x` stays at the left edge.
    if (alignment_ & Qt::AlignHCenter) x = inner.left() + (inner.width() - content.width()) / 2;
    else if (alignment_ & Qt::AlignRight) x = inner.right() - content.width();
    const double midY = inner.center().y();

    if (!symbol_.isEmpty()) {
        SymbolPainter::paint(painter, symbol_, QRectF(x, midY - symbolSize_ / 2, symbolSize_, symbolSize_),
                             look.symbol.isValid() ? look.symbol : look.text);
        x += symbolSize_ + symbolSpacing_;
    }
    if (!text().isEmpty()) {
        painter.setFont(look.font);
        painter.setPen(look.text);
        const QFontMetricsF metrics(look.font);
        const double baseline = midY - metrics.height() / 2 + metrics.ascent();
        painter.drawText(QPointF(x, baseline), text());
    }
}

} // namespace zavri
