/*
 * Turns a control's hover and theme events into updates of the caller's hover flag and requests
 * for a repaint or a new layout.
 */
#include "Platform/HoverAndTheme.hpp"

#include "Platform/ThemeRoot.hpp"

#include <QEvent>
#include <QWidget>

namespace zavri {

void followHoverAndTheme(QWidget& widget, bool& hovered, const QEvent& event) {
    switch (event.type()) {
    case QEvent::HoverEnter:
        hovered = true;
        widget.update();
        break;
    case QEvent::HoverLeave:
        hovered = false;
        widget.update();
        break;
    default:
        // This type is registered at run time, so it cannot be a case label.
        if (event.type() == ThemeRoot::themeChangedEvent()) widget.updateGeometry();
        break;
    }
}

} // namespace zavri
