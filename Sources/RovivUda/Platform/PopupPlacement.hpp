#pragma once

// Where a popup opened from a tray icon goes: centred under the icon when the icon is in the
// upper half of the screen, centred above it otherwise, and always kept inside the screen's
// available area (a tray at a screen edge would push it off).

#include <QPoint>
#include <QRect>
#include <QSize>

namespace zavri {

// The popup's top-left corner. `anchor` is the icon's geometry (or a 1-pixel rectangle at the
// pointer when the tray does not tell it); `available` the screen's available geometry.
QPoint popupPosition(const QRect& anchor, const QSize& popup, const QRect& available);

} // namespace zavri
