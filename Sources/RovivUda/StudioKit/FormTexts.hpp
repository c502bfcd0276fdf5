#pragma once

// The text rules that the memory forms share: what counts as a blank field, and the path a
// memory gets from its title when none was typed.

#include <QString>

#include <string>
#include <string_view>

namespace zavri::FormTexts {

// The field's text without the white space and line breaks around it, by the library's rule,
// the one the store applies to the labels it is handed.
std::string trimmed(const QString& field);

// `folder` + "/" + `title` in lower case with every space character (U+0020 only) a dash.
// The store scans the path as it scans every text it is handed, but by then the title in it is
// lower-cased, which would turn "AKIA…" into "akia…", a text the scanner's case-sensitive rules
// no longer see: so `title` must already be redacted.
std::string titlePath(std::string_view folder, std::string_view redactedTitle);

} // namespace zavri::FormTexts
