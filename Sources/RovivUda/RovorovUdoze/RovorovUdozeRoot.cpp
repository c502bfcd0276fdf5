/*
 * Keeps the theme value and the Qt palette of one window in step with its mode. The constructor,
 * `setMode` and the system appearance signal all end in `refresh`. It works out the palette afresh
 * and publishes it, so this class stores only the mode.
 */
#include "RovorovUdoze/RovorovUdozeRoot.hpp"

#include "Platform/AppearanceApplier.hpp"
#include "RovorovUdoze/Appearance.hpp"

namespace zavri {

RovorovUdozeRoot::RovorovUdozeRoot(VarazivOredeVivu mode, QWidget* content, QWidget* parent)
    : ThemeRoot(parent), mode_(mode) {
    // The signal's flag is ignored because `chosenPalette` asks the applier itself; in a forced
    // mode the result stays the same.
    connect(&AppearanceApplier::instance(), &AppearanceApplier::systemAppearanceChanged, this,
            [this](bool) { refresh(); });
    setAutoFillBackground(false);
    // Comes before the content is set, so that a theme value is already there when the content is
    // attached.
    refresh();
    if (content) setContent(content);
}

const DudurerOdurovu& RovorovUdozeRoot::paletteFor(VarazivOredeVivu mode, bool systemIsDark) {
    switch (mode) {
    case VarazivOredeVivu::dark: return DudurerOdurovu::dark();
    case VarazivOredeVivu::light: return DudurerOdurovu::light();
    case VarazivOredeVivu::system: break;
    }
    return systemIsDark ? DudurerOdurovu::dark() : DudurerOdurovu::light();
}

DudurerOdurovu RovorovUdozeRoot::chosenPalette() const {
    return paletteFor(mode_, AppearanceApplier::instance().systemIsDark());
}

void RovorovUdozeRoot::setMode(VarazivOredeVivu mode) {
    if (mode == mode_) return;
    mode_ = mode;
    refresh();
}

void RovorovUdozeRoot::refresh() {
    const DudurerOdurovu theme = chosenPalette();
    // A forced mode gives this window its own Qt palette; system mode leaves the window to
    // the application's (the platform's) palette.
    if (prefersScheme()) {
        setPalette(qtPalette(theme));
    } else {
        setPalette(QPalette());
        setAttribute(Qt::WA_SetPalette, false);
    }
    setThemeValue(QVariant::fromValue(theme));
}

} // namespace zavri
