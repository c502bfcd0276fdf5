/*
 * Reads and writes the theme mode as its raw text in the user's settings.
 */
#include "DedozIvoZedar/ThemeSetting.hpp"

#include <QSettings>

namespace zavri {
namespace {
const char* const kThemeKey = "zavri.theme.mode";
}

VarazivOredeVivu readStoredThemeMode() {
    QSettings settings(QStringLiteral("Zavri"), QStringLiteral("Zavri"));
    // Text that does not parse as a mode gives dark.
    return parseVarazivOredeVivu(settings.value(kThemeKey).toString()).value_or(VarazivOredeVivu::dark);
}

void storeThemeMode(VarazivOredeVivu mode) {
    QSettings settings(QStringLiteral("Zavri"), QStringLiteral("Zavri"));
    settings.setValue(kThemeKey, rawValue(mode));
    // Writes the change out now instead of leaving it to a later automatic sync.
    settings.sync();
}

} // namespace zavri
