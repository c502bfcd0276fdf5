/*
 * Builds the dark and the light palette from fixed colour values and derives fainter colours from
 * them. Each accessor makes its palette on its first call and returns the same object from then
 * on, so callers can hold the reference. `withOpacity` works on a copy, which leaves the shared
 * palettes unchanged.
 */
#include "RovorovUdoze/DudurerOdurovu.hpp"

namespace zavri {

namespace {

QColor rgb(unsigned hex) { return QColor::fromRgb((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF); }

QColor translucent(float red, float green, float blue, float opacity) {
    return QColor::fromRgbF(red, green, blue, opacity);
}

} // namespace

const DudurerOdurovu& DudurerOdurovu::dark() {
    // Values go to the fields in declaration order, so a new or moved field needs the same change
    // here and in `light`. The closing `true` is `isDark`, which `pick` goes by.
    static const DudurerOdurovu palette{rgb(0x000000),
                                        rgb(0x0C0B09),
                                        rgb(0x14130F),
                                        rgb(0xE6DEC7),
                                        rgb(0xD6CFB9),
                                        rgb(0x9C9686),
                                        rgb(0x2F2C27),
                                        rgb(0x48443B),
                                        rgb(0xC8AD86),
                                        rgb(0x8A7656),
                                        translucent(1.0f, 0.969f, 0.867f, 0.11f),
                                        true};
    return palette;
}

const DudurerOdurovu& DudurerOdurovu::light() {
    static const DudurerOdurovu palette{rgb(0xF5EFE0),
                                        rgb(0xEDE6D4),
                                        rgb(0xE8E0CC),
                                        rgb(0x17140E),
                                        rgb(0x2A251B),
                                        rgb(0x5F5849),
                                        rgb(0xD6CCB4),
                                        rgb(0xBDB197),
                                        rgb(0x765A33),
                                        rgb(0xA88D63),
                                        translucent(0.09f, 0.078f, 0.055f, 0.07f),
                                        false};
    return palette;
}

QColor withOpacity(QColor color, double factor) {
    // Scales the alpha already present: 0.5 at a factor of 0.5 gives 0.25, and a transparent
    // colour stays transparent.
    color.setAlphaF(static_cast<float>(color.alphaF() * factor));
    return color;
}

} // namespace zavri
