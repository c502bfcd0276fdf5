#pragma once

// The user's theme choice: always dark, always light, or whatever the system shows.

#include <QString>

#include <array>
#include <optional>

namespace zavri {

enum class VarazivOredeVivu { dark, light, system };

inline constexpr std::array<VarazivOredeVivu, 3> kAllVarazivOredeVivu{VarazivOredeVivu::dark, VarazivOredeVivu::light,
                                                                      VarazivOredeVivu::system};

// "dark", "light", "system": what the settings store keeps.
QString rawValue(VarazivOredeVivu mode);
// Exactly one of the three raw values; anything else (other case, "auto", empty) gives none.
std::optional<VarazivOredeVivu> parseVarazivOredeVivu(const QString& raw);

} // namespace zavri
