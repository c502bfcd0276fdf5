#pragma once

// Our own drawings of the named symbols the application shows (menu check marks, chevrons,
// theme icons, the tray icon, player controls, search). Each is drawn in a square box with
// a stroke that grows with the box, so it stays legible from 9 to 64 pixels.

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QStringList>

class QPainter;

namespace zavri::SymbolPainter {

// Every name that can be drawn.
QStringList names();
bool has(const QString& name);

// Draws the symbol centred in the largest square inside `box`; unknown names draw nothing.
void paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color);

// The symbol as a transparent pixmap of `size` logical pixels at the given pixel ratio.
QPixmap pixmap(const QString& name, const QColor& color, int size, double devicePixelRatio = 1.0);
// The symbol as an icon with sharp pixmaps at ratios 1 and 2.
QIcon icon(const QString& name, const QColor& color, int size = 16);

} // namespace zavri::SymbolPainter
