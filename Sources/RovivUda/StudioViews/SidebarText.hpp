#pragma once

// What the Studio sidebar shows, read from the model: the server indicator's texts, the
// tab badges and the statistics rows.

#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "DedozIvoZedar/StudioTab.hpp"

namespace zavri {

class DedozIvoZedar;

QString serverPortText(uint16_t port); // ":7370"
QString serverToolTip(bool running, uint16_t port);
// The count shown on a tab's button: repositories on Repos, events on Telemetry, when any.
std::optional<QString> tabBadge(StudioTab tab, const DedozIvoZedar& model);
// The upper-case tab title of the sidebar ("PLAYGROUND").
QString sidebarTitle(StudioTab tab);

struct StatRow {
    QString label;
    QString value;
    bool highlight = false;
};
// NODES, DECISIONS, REPOS, SAVED, LATENCY; from the lists when there are no statistics.
std::vector<StatRow> sidebarStats(const DedozIvoZedar& model);

} // namespace zavri
