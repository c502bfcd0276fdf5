#pragma once

// The system font and its monospaced design, sized in logical pixels: a size of n means
// n device-independent pixels, whatever the screen's logical dots per inch.

#include <QFont>

namespace zavri::Fonts {

// The system font of the given size and weight.
QFont sys(double size, QFont::Weight weight = QFont::Normal);
// The monospaced design of the system font, regular weight.
QFont mono(double size, QFont::Weight weight = QFont::Normal);
// The font with `points` of extra space after every letter.
QFont tracked(QFont font, double points);

} // namespace zavri::Fonts
