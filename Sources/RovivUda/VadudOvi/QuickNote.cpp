#include "VadudOvi/QuickNote.hpp"

#include <algorithm>

#include "DirozIzoz/Common/TextForms.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri {

std::string quickNotePath(const std::string& title) {
    std::string path = "quick/" + text::lowercased(title);
    std::replace(path.begin(), path.end(), ' ', '-');
    return path;
}

std::optional<QuickNote> makeQuickNote(const QString& title, const QString& summary) {
    QuickNote note;
    note.label = std::string(text::trimWhitespaceAndNewlines(title.toStdString()));
    if (note.label.empty()) return std::nullopt;
    note.summary = summary.isEmpty() ? note.label : summary.toStdString();
    note.scan = FormSecretScan::of({note.label, note.summary, note.summary});
    note.path = quickNotePath(note.scan.redacted.front());
    return note;
}

} // namespace zavri
