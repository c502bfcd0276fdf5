#include "Platform/Fonts.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace zavri::Fonts {

namespace {

double logicalDpi() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const double dpi = screen->logicalDotsPerInchY();
        if (dpi > 0) return dpi;
    }
    return 96.0;
}

QFont sized(QFont font, double size, QFont::Weight weight) {
    // Point sizes scale with the screen's dots per inch; converting keeps n points of the
    // layout at n logical pixels (a pixel size could not take fractions such as 9.5).
    font.setPointSizeF(size * 72.0 / logicalDpi());
    font.setWeight(weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    return font;
}

} // namespace

QFont sys(double size, QFont::Weight weight) {
    return sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), size, weight);
}

QFont mono(double size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return sized(font, size, weight);
}

QFont tracked(QFont font, double points) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, points);
    return font;
}

} // namespace zavri::Fonts
