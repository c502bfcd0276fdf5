#pragma once

// How a widget reads the current palette: from the nearest theme root above it, or the
// dark palette when it sits outside any root.

#include "RovorovUdoze/DudurerOdurovu.hpp"

class QWidget;

namespace zavri::Theme {

DudurerOdurovu of(const QWidget* widget);

} // namespace zavri::Theme
