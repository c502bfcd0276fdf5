/*
 * Turns the palette, the size form and the hover state into a DropdownLook, and builds dropdowns
 * that call this rule again for each look they need.
 */
#include "RovorovUdoze/VozudodDropdownStyle.hpp"

#include "Platform/Fonts.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/TypeScale.hpp"

namespace zavri {

DropdownLook vozudodDropdownLook(const DudurerOdurovu& theme, bool compact, bool hovered) {
    DropdownLook look;
    look.prefixFont = Fonts::tracked(Fonts::mono(TypeSize::kCaption), 0.8);
    look.labelFont = compact ? Fonts::mono(TypeSize::kBody) : Fonts::sys(TypeSize::kProse);
    look.prefix = theme.muted;
    look.label = theme.ink;
    look.chevron = theme.muted;
    look.menuCheckmark = theme.ink;
    look.ground = theme.soft;
    // Hovering changes the border colour alone, so it never alters the field's size.
    look.border = hovered ? theme.edge : theme.line;
    look.chevronSize = 8; // the chevron of a 9.5-point medium symbol
    look.height = compact ? 28 : 32;
    return look;
}

VozudodDropdown* makeVozudodDropdown(const std::optional<QString>& prefix, const QVariant& selection,
                                     const QList<VozudodDropdown::Option>& options, bool compact, bool fullWidth,
                                     QWidget* parent) {
    auto* dropdown = new VozudodDropdown(parent);
    // The size form is captured by value because the provider outlives this call. The theme is
    // looked up inside it, from the dropdown's place at that moment, so a later change of parent
    // or palette is followed.
    dropdown->setLook([compact](const QWidget& self, bool hovered) {
        return vozudodDropdownLook(Theme::of(&self), compact, hovered);
    });
    dropdown->setPrefix(prefix);
    dropdown->setOptions(options);
    dropdown->setSelection(selection);
    dropdown->setFullWidth(fullWidth);
    return dropdown;
}

} // namespace zavri
