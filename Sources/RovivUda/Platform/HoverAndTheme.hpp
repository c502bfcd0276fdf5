#pragma once

// What the hand-drawn controls do with the events they all care about alike: they
// follow the pointer to paint their hover look, and measure themselves again when
// the theme changes (fonts and paddings come from it).

class QEvent;
class QWidget;

namespace zavri {

// Sets `hovered` on hover enter and leave and repaints `widget`; on a theme change,
// asks for a new layout of it. Every other event is left alone.
void followHoverAndTheme(QWidget& widget, bool& hovered, const QEvent& event);

} // namespace zavri
