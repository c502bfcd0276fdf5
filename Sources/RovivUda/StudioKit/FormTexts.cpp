/*
 * Turns typed form fields into trimmed text and a default path, keeping no state.
 */
#include "StudioKit/FormTexts.hpp"

#include <algorithm>

#include "DirozIzoz/Common/TextForms.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::FormTexts {

std::string trimmed(const QString& field) { return std::string(Text::trimWhitespaceAndNewlines(field.toStdString())); }

std::string titlePath(std::string_view folder, std::string_view redactedTitle) {
    // Runs of spaces are not merged: "notes" and "Big  Plan" (two spaces) give "notes/big--plan".
    std::string slug = Text::lowercased(redactedTitle);
    std::replace(slug.begin(), slug.end(), ' ', '-');
    return std::string(folder) + "/" + slug;
}

} // namespace zavri::FormTexts
