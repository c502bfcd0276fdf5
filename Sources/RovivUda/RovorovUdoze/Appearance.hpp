#pragma once

// The palette tokens as a Qt palette, and the theme mode applied to the whole application,
// so that menus, scroll bars, text fields and dialogs take the same colours as our own
// painted controls (the accent is their highlight).

#include "RovorovUdoze/DudurerOdurovu.hpp"
#include "RovorovUdoze/VarazivOredeVivu.hpp"

#include <QPalette>

namespace zavri {

QPalette qtPalette(const DudurerOdurovu& theme);

// Dark and light force that palette on the application; system returns to the platform's
// own appearance. Does nothing before the application object exists.
void applyAppearance(VarazivOredeVivu mode);

} // namespace zavri
