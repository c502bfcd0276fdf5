#pragma once

// What the popover's quick remember stores for a title and a summary as typed: the title
// trimmed, the summary (the title when none was typed) as summary and content, and the path
// "quick/" + the title in lower case with its spaces as dashes, built from the title as the
// scanner redacts it (FormTexts::titlePath says why).

#include <QString>

#include <optional>
#include <string>

#include "StudioKit/FormSecretScan.hpp"

namespace zavri {

struct QuickNote {
    std::string label;   // the title, as typed but trimmed; the store redacts it
    std::string summary; // also the content
    std::string path;    // already redacted
    // The scan of the stored texts, each credential counted once.
    FormSecretScan scan;
};

// None when the title is blank.
std::optional<QuickNote> makeQuickNote(const QString& title, const QString& summary);

// "quick/" + `title` in lower case, every space character (U+0020 only) a dash.
std::string quickNotePath(const std::string& title);

} // namespace zavri
