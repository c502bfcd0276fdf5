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
// The path is the one text the store does not scan, so `title` must already be redacted:
// lower-casing first would turn "AKIA…" into "akia…", which the scanner's case-sensitive
// rules no longer see.
std::string titlePath(std::string_view folder, std::string_view redactedTitle);

} // namespace zavri::FormTexts
