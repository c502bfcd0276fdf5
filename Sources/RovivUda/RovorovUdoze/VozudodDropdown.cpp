/*
 * Draws the field and runs its menu. Measuring, painting and the menu's check mark all start from
 * currentLook(), which asks the look provider anew, so a changed theme or hover state needs no
 * stored copy. A click goes through openMenu() to buildMenu(), and a triggered action ends in
 * choose(), which updates the selection and then emits the signal. The label is never stored: it
 * is looked up from the options and the selection, so the two can be set in either order.
 */
#include "RovorovUdoze/VozudodDropdown.hpp"

#include "Platform/HoverAndTheme.hpp"
#include "Platform/Shapes.hpp"
#include "Platform/SymbolPainter.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace zavri {

namespace {
// These gaps enter both fixedContentWidth() and paintEvent(); the two must add up alike, or a
// label would be cut at the hinted width.
constexpr double kSidePadding = 10;
constexpr double kSpacing = 8;
// The least stretch between label and chevron in full-width mode, with its own spacing beside it.
constexpr double kFlexibleMinimum = 4;
} // namespace

VozudodDropdown::VozudodDropdown(QWidget* parent) : QAbstractButton(parent) {
    // Makes Qt deliver hover events to this widget, which event() passes on.
    setAttribute(Qt::WA_Hover, true);
    // The Tab key reaches the field, but a mouse click doesn't take focus from where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &VozudodDropdown::openMenu);
}

void VozudodDropdown::setLook(LookProvider look) {
    // A look carries fonts and the height, so the layout must be redone too.
    look_ = std::move(look);
    updateGeometry();
    update();
}

DropdownLook VozudodDropdown::currentLook() const {
    if (look_) return look_(*this, hovered_);
    // Without a provider the field takes its fonts and colours from the widget and its palette,
    // ignores hovering, and keeps the sizes that DropdownLook starts with.
    DropdownLook fallback;
    fallback.prefixFont = fallback.labelFont = font();
    fallback.prefix = fallback.label = fallback.chevron = fallback.menuCheckmark = palette().color(
        QPalette::ButtonText);
    fallback.ground = palette().color(QPalette::Base);
    fallback.border = palette().color(QPalette::Mid);
    return fallback;
}

void VozudodDropdown::setPrefix(const std::optional<QString>& prefix) {
    prefix_ = prefix;
    updateGeometry();
    update();
}

QString VozudodDropdown::shownPrefix() const { return prefix_ ? prefix_->toUpper() : QString(); }

void VozudodDropdown::setOptions(const QList<Option>& options) {
    options_ = options;
    updateGeometry();
    update();
}

void VozudodDropdown::setSelection(const QVariant& value) {
    // Emits nothing, so a caller can set the value without hearing its own change back. A value
    // that matches no option is kept and shows an empty label.
    selection_ = value;
    updateGeometry();
    update();
}

QString VozudodDropdown::labelFor(const QList<Option>& options, const QVariant& selection) {
    for (const Option& option : options) {
        if (option.value == selection) return option.label;
    }
    return QString();
}

QString VozudodDropdown::selectedLabel() const { return labelFor(options_, selection_); }

void VozudodDropdown::setFullWidth(bool fullWidth) {
    fullWidth_ = fullWidth;
    setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

double VozudodDropdown::fixedContentWidth(const DropdownLook& look) const {
    // Two side paddings, the chevron and the gap before it: 20 + 8 + 8 = 36 with a chevron of 8.
    // Full width adds 4 + 8, giving 48; a caption 40 wide adds 48 more.
    double width = 2 * kSidePadding + look.chevronSize + kSpacing;
    if (prefix_) width += QFontMetricsF(look.prefixFont).horizontalAdvance(shownPrefix()) + kSpacing;
    if (fullWidth_) width += kFlexibleMinimum + kSpacing;
    return width;
}

QSize VozudodDropdown::sizeHint() const {
    const DropdownLook look = currentLook();
    const double label = QFontMetricsF(look.labelFont).horizontalAdvance(selectedLabel());
    return QSize(static_cast<int>(std::ceil(fixedContentWidth(look) + label)), static_cast<int>(look.height));
}

QSize VozudodDropdown::minimumSizeHint() const {
    const DropdownLook look = currentLook();
    // The label may shrink to an ellipsis, so the minimum leaves room for just that.
    const double ellipsis = QFontMetricsF(look.labelFont).horizontalAdvance(QStringLiteral("\u2026"));
    return QSize(static_cast<int>(std::ceil(fixedContentWidth(look) + ellipsis)), static_cast<int>(look.height));
}

QMenu* VozudodDropdown::buildMenu(QWidget* parent) const {
    auto* menu = new QMenu(parent);
    const DropdownLook look = currentLook();
    const QIcon check = SymbolPainter::icon(QStringLiteral("checkmark"), look.menuCheckmark, 16);
    // The menu's parent is the caller's choice, so the menu can outlive this dropdown; the guarded
    // pointer turns null then and the action does nothing.
    QPointer<const VozudodDropdown> self(this);
    for (const Option& option : options_) {
        // Labels are shown as they are: an ampersand is not a keyboard mnemonic.
        QAction* action = menu->addAction(QString(option.label).replace(QLatin1Char('&'), QLatin1String("&&")));
        if (option.value == selection_) action->setIcon(check);
        // Asks for the icon explicitly, since an application or platform setting can hide menu
        // icons and the check mark would go with them.
        action->setIconVisibleInMenu(true);
        // Copied into the action, so replacing the options while the menu is open doesn't change
        // what an item chooses.
        const QVariant value = option.value;
        connect(action, &QAction::triggered, menu, [self, value]() {
            if (self) const_cast<VozudodDropdown*>(self.data())->choose(value);
        });
    }
    return menu;
}

void VozudodDropdown::choose(const QVariant& value) {
    // Set before the signal, so a slot that reads selection() sees the new value, and a slot that
    // sets another one has the last word. Choosing the current value again emits too.
    setSelection(value);
    emit selectionChosen(value);
}

void VozudodDropdown::openMenu() {
    QMenu* menu = buildMenu(this);
    // Every click builds a new menu; without this they would pile up as children until the
    // dropdown is deleted.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (fullWidth_) menu->setMinimumWidth(width());
    // popup() returns at once, and the choice arrives later through the action.
    menu->popup(mapToGlobal(QPoint(0, height() + 2)));
}

bool VozudodDropdown::event(QEvent* event) {
    followHoverAndTheme(*this, hovered_, *event);
    return QAbstractButton::event(event);
}

void VozudodDropdown::paintEvent(QPaintEvent*) {
    const DropdownLook look = currentLook();
    QPainter painter(this);
    const QRectF bounds(rect());
    Shapes::paintPlate(painter, bounds, look.radius, look.ground, look.border);

    const double midY = bounds.center().y();
    double x = kSidePadding;
    // Draws one line centred on midY and returns its width. Painting at a point needs the
    // baseline: with midY 16, line height 14 and ascent 11 it lies at 16 - 7 + 11 = 20.
    auto drawText = [&](const QString& text, const QFont& font, const QColor& color, double x0) {
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QPointF(x0, midY - metrics.height() / 2 + metrics.ascent()), text);
        return metrics.horizontalAdvance(text);
    };
    if (prefix_) x += drawText(shownPrefix(), look.prefixFont, look.prefix, x) + kSpacing;

    const double chevronLeft = bounds.width() - kSidePadding - look.chevronSize;
    const double gapBeforeChevron = kSpacing + (fullWidth_ ? kFlexibleMinimum + kSpacing : 0);
    // What fixedContentWidth() leaves over. At width 200 with a chevron of 8 and no caption, the
    // chevron starts at 182 and the label gets 182 - 8 - 10 = 164, or 152 in full width. Below the
    // fixed width it stops at zero.
    const double labelRoom = std::max(0.0, chevronLeft - gapBeforeChevron - x);
    const QFontMetricsF labelMetrics(look.labelFont);
    drawText(labelMetrics.elidedText(selectedLabel(), Qt::ElideRight, labelRoom), look.labelFont, look.label, x);

    SymbolPainter::paint(painter, QStringLiteral("chevron.down"),
                         QRectF(chevronLeft, midY - look.chevronSize / 2, look.chevronSize, look.chevronSize),
                         look.chevron);
}

} // namespace zavri
