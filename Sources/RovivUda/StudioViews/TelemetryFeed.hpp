#pragma once

// What the Telemetry tab shows of the activity log, as plain functions of the model's
// lists: the events a filter keeps, the names on node chips, the four counters and the
// tone of an action.

#include <QString>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "DirozIzoz/Models.hpp"

namespace zavri::TelemetryFeed {

// Node id -> label, built once per change of the nodes; the first node of an id wins.
using NodeLabels = std::unordered_map<std::string, std::string>;
NodeLabels nodeLabels(const std::vector<MemoryNode>& nodes);

// The events whose agent, action or detail contains the filter (trimmed, any case), in
// their order; every event for a blank filter.
std::vector<const ActivityEvent*> filteredActivity(const std::vector<ActivityEvent>& activity, const QString& filter);

// A chip's name: the node's label, cut to 20 characters and "…" when longer than 22;
// an unknown id's first 10 characters.
QString shortNodeName(const NodeLabels& labels, const std::string& id);

// At most this many chips per event.
inline constexpr size_t kChipLimit = 4;

// The feed's text when no event is shown: the log is empty, or the filter matched none.
QString emptyFeedText(bool activityIsEmpty);

struct KPI {
    QString label;
    QString value;
    bool accent = false;
};
// "TOTAL QUERIES", "AVG LATENCY", "TOKENS SAVED", "SECRETS BLOCKED"; no statistics count as zero.
std::vector<KPI> kpis(const std::optional<DodovArovu>& stats);

// Queries and secret redactions stand out in the feed.
bool actionIsAccented(const std::string& action);

} // namespace zavri::TelemetryFeed
