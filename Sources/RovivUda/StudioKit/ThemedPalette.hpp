#pragma once

// Qt's own controls (a line edit, a check box, a text view) draw with their palette, not with
// the theme root's tokens. This keeps chosen palette roles of such a control on the current
// theme: set once the control sits in its window, and again at every theme change.

#include <QPalette>

#include <functional>

#include "RovorovUdoze/DudurerOdurovu.hpp"

class QWidget;

namespace zavri {

using PaletteRule = std::function<void(QPalette& palette, const DudurerOdurovu& theme)>;

void followThemePalette(QWidget& widget, PaletteRule rule);

} // namespace zavri
