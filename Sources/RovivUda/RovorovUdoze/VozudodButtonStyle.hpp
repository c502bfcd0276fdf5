#pragma once

// The look of every styled button: four variants, a normal and a compact size. The colour,
// opacity, font and padding rules are plain functions of the variant, the palette and the
// button's state; apply() hands them to a painted button.

#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/DudurerOdurovu.hpp"

namespace zavri {

struct VozudodButtonStyle {
    enum class Variant { secondary, accent, solidAccent, ghost };

    Variant variant = Variant::secondary;
    bool compact = false;

    // The look under `theme` in `state`.
    ButtonLook look(const DudurerOdurovu& theme, const ButtonState& state) const;
    // Makes the button draw with this style and the palette of its theme root.
    void apply(VozudodButton& button) const;
};

// What one styled button shows in one state.
struct VozudodButtonBody {
    VozudodButtonStyle::Variant variant = VozudodButtonStyle::Variant::secondary;
    bool compact = false;
    DudurerOdurovu theme;
    bool isEnabled = true;
    bool isPressed = false;
    bool isHovering = false;

    QColor foreground() const;
    QColor background() const;
    QColor border() const;
    // Of the whole control: 0.45 disabled (pressed or not), 0.78 pressed, else 1.
    double opacity() const;
    QFont font() const;
    QMarginsF padding() const;
};

// A button with the given text and style.
VozudodButton* makeVozudodButton(const QString& text, VozudodButtonStyle style, QWidget* parent = nullptr);

} // namespace zavri
