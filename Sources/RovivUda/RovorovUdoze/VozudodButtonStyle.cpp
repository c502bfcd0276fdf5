/*
 * Turns a variant and a button state into a `ButtonLook`. `apply` installs a provider on the
 * button; on each request it reads the theme around the button, and `look` fills a
 * `VozudodButtonBody` whose methods each work out one part of the result. Only colours and opacity
 * depend on the state, so font and padding, and with them the size, stay put while the pointer
 * moves.
 */
#include "RovorovUdoze/VozudodButtonStyle.hpp"

#include "Platform/Fonts.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/TypeScale.hpp"

namespace zavri {

using Variant = VozudodButtonStyle::Variant;

QColor VozudodButtonBody::foreground() const {
    switch (variant) {
    case Variant::secondary: return theme.ink;
    case Variant::accent: return theme.accent;
    case Variant::solidAccent: return theme.paper;
    case Variant::ghost: return isHovering ? theme.ink : theme.muted;
    }
    return theme.ink;
}

QColor VozudodButtonBody::background() const {
    switch (variant) {
    case Variant::secondary: return isHovering ? theme.soft : theme.panel;
    case Variant::accent:
        // The tint is stronger under the dark palette: 0.10 against 0.08 at rest, 0.18 against
        // 0.15 when hovered.
        return withOpacity(theme.accent, isHovering ? theme.pick(0.18, 0.15) : theme.pick(0.10, 0.08));
    case Variant::solidAccent: return isHovering ? withOpacity(theme.accent, 0.88) : theme.accent;
    case Variant::ghost: return isHovering ? theme.soft : QColor(Qt::transparent);
    }
    return theme.panel;
}

QColor VozudodButtonBody::border() const {
    switch (variant) {
    case Variant::secondary: return isHovering ? theme.edge : theme.line;
    case Variant::accent: return isHovering ? theme.accent : withOpacity(theme.accent, theme.pick(0.55, 0.45));
    case Variant::solidAccent: return theme.accent;
    case Variant::ghost: return isHovering ? theme.line : QColor(Qt::transparent);
    }
    return theme.line;
}

double VozudodButtonBody::opacity() const {
    // Disabled comes first, so a button that is both disabled and pressed gets 0.45, not 0.78.
    if (!isEnabled) return 0.45;
    return isPressed ? 0.78 : 1.0;
}

QFont VozudodButtonBody::font() const {
    return compact ? Fonts::mono(TypeSize::kCompact) : Fonts::sys(TypeSize::kControl);
}

QMarginsF VozudodButtonBody::padding() const {
    return compact ? QMarginsF(Spacing::kS9, Spacing::kS5, Spacing::kS9, Spacing::kS5)
                   : QMarginsF(Spacing::kS12, Spacing::kS7, Spacing::kS12, Spacing::kS7);
}

ButtonLook VozudodButtonStyle::look(const DudurerOdurovu& theme, const ButtonState& state) const {
    // The flags go in as enabled, pressed, hovered, the reverse of their order in `ButtonState`; a
    // swap would still compile.
    const VozudodButtonBody body{variant, compact, theme, state.enabled, state.pressed, state.hovered};
    ButtonLook look;
    look.font = body.font();
    look.text = body.foreground();
    look.ground = body.background();
    look.border = body.border();
    look.padding = body.padding();
    look.opacity = body.opacity();
    return look;
}

void VozudodButtonStyle::apply(VozudodButton& button) const {
    // The provider holds its own copy, because the style it came from may be gone when the button
    // next asks, as the parameter of `makeVozudodButton` is.
    const VozudodButtonStyle style = *this;
    button.setLook(
        [style](const QWidget& self, const ButtonState& state) { return style.look(Theme::of(&self), state); });
}

VozudodButton* makeVozudodButton(const QString& text, VozudodButtonStyle style, QWidget* parent) {
    auto* button = new VozudodButton(text, parent);
    style.apply(*button);
    return button;
}

} // namespace zavri
