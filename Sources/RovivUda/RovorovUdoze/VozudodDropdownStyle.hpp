#pragma once

// The application's one pull-down picker, in a normal (32 points high, system font 12.5)
// and a compact form (28 points, monospaced 11): ground `soft`, border `edge` while hovered
// and `line` otherwise, caption in `muted`, choice in `ink`, chevron in `muted`.

#include "RovorovUdoze/VozudodDropdown.hpp"
#include "RovorovUdoze/DudurerOdurovu.hpp"

#include <optional>

namespace zavri {

DropdownLook vozudodDropdownLook(const DudurerOdurovu& theme, bool compact, bool hovered);

// A picker over `options` showing `selection`; choosing an item emits selectionChosen().
VozudodDropdown* makeVozudodDropdown(const std::optional<QString>& prefix, const QVariant& selection,
                                     const QList<VozudodDropdown::Option>& options, bool compact, bool fullWidth,
                                     QWidget* parent = nullptr);

} // namespace zavri
