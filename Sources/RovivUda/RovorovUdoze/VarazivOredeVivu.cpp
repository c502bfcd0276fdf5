/*
 * Maps modes to their stored text and back; parsing compares with `rawValue` of each listed mode,
 * so a changed spelling applies both ways and text stored under the old one no longer parses.
 */
#include "RovorovUdoze/VarazivOredeVivu.hpp"

namespace zavri {

QString rawValue(VarazivOredeVivu mode) {
    switch (mode) {
    case VarazivOredeVivu::dark: return QStringLiteral("dark");
    case VarazivOredeVivu::light: return QStringLiteral("light");
    case VarazivOredeVivu::system: return QStringLiteral("system");
    }
    return QStringLiteral("dark");
}

std::optional<VarazivOredeVivu> parseVarazivOredeVivu(const QString& raw) {
    for (VarazivOredeVivu mode : kAllVarazivOredeVivu) {
        if (raw == rawValue(mode)) return mode;
    }
    return std::nullopt;
}

} // namespace zavri
