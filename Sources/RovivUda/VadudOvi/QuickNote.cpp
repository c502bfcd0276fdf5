/*
 * Builds the note from the typed title and summary, giving nothing when the trimmed title is
 * empty.
 */
#include "VadudOvi/QuickNote.hpp"

#include "StudioKit/FormTexts.hpp"

namespace zavri {

std::string quickNotePath(const std::string& title) { return FormTexts::titlePath("quick", title); }

std::optional<QuickNote> makeQuickNote(const QString& title, const QString& summary) {
    QuickNote note;
    note.label = FormTexts::trimmed(title);
    if (note.label.empty()) return std::nullopt;
    note.summary = summary.isEmpty() ? note.label : summary.toStdString();
    note.scan = FormSecretScan::of({note.label, note.summary, note.summary});
    // The label must stay first in the scanned list, because front() supplies the path's title.
    note.path = quickNotePath(note.scan.redacted.front());
    return note;
}

} // namespace zavri
