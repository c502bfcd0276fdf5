#pragma once

// The root of every window and sheet: picks the palette for a theme mode, hands it to the
// widgets below, gives its window the matching Qt palette (the accent as highlight), and in
// system mode follows the system appearance by itself.

#include "Platform/ThemeRoot.hpp"
#include "RovorovUdoze/DudurerOdurovu.hpp"
#include "RovorovUdoze/VarazivOredeVivu.hpp"

namespace zavri {

class RovorovUdozeRoot : public ThemeRoot {
    Q_OBJECT
public:
    explicit RovorovUdozeRoot(VarazivOredeVivu mode, QWidget* content = nullptr, QWidget* parent = nullptr);

    VarazivOredeVivu mode() const { return mode_; }
    void setMode(VarazivOredeVivu mode);

    // The palette chosen now.
    DudurerOdurovu chosenPalette() const;
    // Whether the root imposes its own scheme (dark or light mode) rather than the system's.
    bool prefersScheme() const { return mode_ != VarazivOredeVivu::system; }

    // The palette of a mode under a system that looks dark or light.
    static const DudurerOdurovu& paletteFor(VarazivOredeVivu mode, bool systemIsDark);

private:
    void refresh();

    VarazivOredeVivu mode_;
};

} // namespace zavri
