#pragma once

// The user's theme choice in the per-user settings store (organisation and application
// "Zavri", key "zavri.theme.mode").

#include "RovorovUdoze/VarazivOredeVivu.hpp"

namespace zavri {

// "light" and "system" give those modes; anything else (nothing stored, "dark", any
// other text) gives dark.
VarazivOredeVivu readStoredThemeMode();
void storeThemeMode(VarazivOredeVivu mode);

} // namespace zavri
