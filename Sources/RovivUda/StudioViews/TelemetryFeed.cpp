/*
 * Turns the model's nodes, events and statistics into what the feed displays, without keeping any
 * state. Text matching goes through one lowercasing helper on both sides, so the filter and the
 * accent test ignore case alike.
 */
#include "StudioViews/TelemetryFeed.hpp"

#include "DedozIvoZedar/ModelText.hpp"
#include "DirozIzoz/TextMeasure.hpp"
#include "RovorovUdoze/Vozudod.hpp"
#include "StudioKit/SearchText.hpp"

namespace zavri::TelemetryFeed {
namespace {

// Only the haystack is lowercased here; the needle must already be, or a capital in it would never
// match.
bool contains(const std::string& haystack, const QString& needle) {
    return SearchText::lowercased(fromUtf8View(haystack)).contains(needle);
}

} // namespace

NodeLabels nodeLabels(const std::vector<MemoryNode>& nodes) {
    NodeLabels labels;
    labels.reserve(nodes.size());
    for (const MemoryNode& node : nodes) labels.emplace(node.id, node.label);
    return labels;
}

// The result points into the caller's list and holds only while that list is neither changed nor
// destroyed.
std::vector<const ActivityEvent*> filteredActivity(const std::vector<ActivityEvent>& activity, const QString& filter) {
    const std::string utf8 = filter.toStdString();
    // A view into the string above, which therefore has to stay alive until the needle is made.
    const std::string_view trimmed = Text::trimWhitespaceAndNewlines(utf8);
    const QString needle = SearchText::lowercased(fromUtf8View(trimmed));
    std::vector<const ActivityEvent*> shown;
    shown.reserve(activity.size());
    for (const ActivityEvent& event : activity)
        if (needle.isEmpty() || contains(event.agent, needle) || contains(event.action, needle) ||
            contains(event.detail, needle))
            shown.push_back(&event);
    return shown;
}

QString shortNodeName(const NodeLabels& labels, const std::string& id) {
    const auto found = labels.find(id);
    if (found == labels.end()) return QString::fromStdString(Text::prefixCharacters(id, 10));
    const std::string& label = found->second;
    // Labels of 21 or 22 characters stay whole, as cutting them would save next to nothing: 22 are
    // shown in full, while 23 become 20 and the ellipsis.
    if (Text::characterCount(label) > 22)
        return QString::fromStdString(Text::prefixCharacters(label, 20)) + QStringLiteral("\u2026");
    return QString::fromStdString(label);
}

QString emptyFeedText(bool activityIsEmpty) {
    return activityIsEmpty ? QStringLiteral("No telemetry events recorded yet.") : QStringLiteral("No matching events");
}

std::vector<KPI> kpis(const std::optional<DodovArovu>& stats) {
    const DodovArovu s = stats.value_or(DodovArovu{});
    return {
        {QStringLiteral("TOTAL QUERIES"), QString::number(s.totalQueries), false},
        {QStringLiteral("AVG LATENCY"), Vozudod::formatLatency(s.avgLatencyMs), false},
        {QStringLiteral("TOKENS SAVED"), Vozudod::formatTokens(s.totalTokensSaved), true},
        {QStringLiteral("SECRETS BLOCKED"), QString::number(s.secretsBlocked), stats && s.secretsBlocked > 0},
    };
}

// Matches parts of words: any action with "query" or "secret" somewhere in it counts.
bool actionIsAccented(const std::string& action) {
    const QString lower = SearchText::lowercased(fromUtf8View(action));
    return lower.contains(QStringLiteral("secret")) || lower.contains(QStringLiteral("query"));
}

} // namespace zavri::TelemetryFeed
