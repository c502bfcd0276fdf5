#pragma once

// The colour tokens every screen, control and canvas of the application draws with, in a
// dark and a light palette. Apart from the fully transparent colour no view builds a colour
// of its own: it takes a token, or a token with its opacity scaled.

#include <QColor>
#include <QMetaType>

namespace zavri {

struct DudurerOdurovu {
    QColor paper;
    QColor panel;
    QColor soft;
    QColor ink;
    QColor proseInk;
    QColor muted;
    QColor line;
    QColor edge;
    QColor accent;
    QColor glyph;
    QColor tagFill;
    bool isDark = true;

    // The two fixed palettes, each built once and shared.
    static const DudurerOdurovu& dark();
    static const DudurerOdurovu& light();

    // The value meant for this palette: `forDark` under the dark one, `forLight` otherwise.
    template <class T>
    T pick(T forDark, T forLight) const {
        return isDark ? forDark : forLight;
    }

    bool operator==(const DudurerOdurovu&) const = default;
};

// `color` with its opacity multiplied by `factor` ("accent at 0.55").
QColor withOpacity(QColor color, double factor);

} // namespace zavri

Q_DECLARE_METATYPE(zavri::DudurerOdurovu)
