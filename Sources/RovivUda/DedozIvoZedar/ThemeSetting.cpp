#include "DedozIvoZedar/ThemeSetting.hpp"

#include <QSettings>

namespace zavri {
namespace {
const char* const themeKey = "zavri.theme.mode";
}

VarazivOredeVivu readStoredThemeMode() {
    QSettings settings(QStringLiteral("Zavri"), QStringLiteral("Zavri"));
    return parseVarazivOredeVivu(settings.value(themeKey).toString()).value_or(VarazivOredeVivu::dark);
}

void storeThemeMode(VarazivOredeVivu mode) {
    QSettings settings(QStringLiteral("Zavri"), QStringLiteral("Zavri"));
    settings.setValue(themeKey, rawValue(mode));
    settings.sync();
}

} // namespace zavri
