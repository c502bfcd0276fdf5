#pragma once

// Pieces of painted lists, which draw rows without a widget per text or button: one line of
// text placed by the top of its line box, and a button drawn from its look as VozudodButton
// draws itself, so a painted button and a widget one look the same.

#include <QRectF>
#include <QSizeF>

#include "RovorovUdoze/VozudodButton.hpp"

class QPainter;

namespace zavri::Painted {

// Draws `text` in `font` with its line box starting at `top`.
void drawTextLine(QPainter& painter, const QFont& font, const QColor& color, double x, double top, const QString& text);

// The size of a text-only button with this look, rounded up to whole pixels.
QSizeF buttonSize(const ButtonLook& look, const QString& text);
// The button in `bounds` (its size from buttonSize), its label centred.
void paintButton(QPainter& painter, const QRectF& bounds, const ButtonLook& look, const QString& text);

} // namespace zavri::Painted
