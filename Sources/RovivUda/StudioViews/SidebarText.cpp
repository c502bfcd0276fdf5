/*
 * Turns model state into the strings the sidebar displays; the functions keep no state and read
 * the model afresh on each call.
 */
#include "StudioViews/SidebarText.hpp"

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "DedozIvoZedar/ModelText.hpp"
#include "RovorovUdoze/Vozudod.hpp"

namespace zavri {

// The cast matches the argument to %u, as the variadic call cannot check it.
QString serverPortText(uint16_t port) { return QString::asprintf(":%u", unsigned(port)); }

QString serverToolTip(bool running, uint16_t port) {
    if (!running) return QStringLiteral("Local HTTP daemon offline");
    return QString::asprintf("Local HTTP daemon listening on 127.0.0.1:%u", unsigned(port));
}

// Returns nothing for an empty list, so a tab shows no badge rather than "0".
std::optional<QString> tabBadge(StudioTab tab, const DedozIvoZedar& model) {
    if (tab == StudioTab::repos && !model.repos().empty())
        return QString::asprintf("%lld", static_cast<long long>(model.repos().size()));
    if (tab == StudioTab::telemetry && !model.activity().empty())
        return QString::asprintf("%lld", static_cast<long long>(model.activity().size()));
    return std::nullopt;
}

QString sidebarTitle(StudioTab tab) { return fromUtf8View(title(tab)).toUpper(); }

// Without statistics, nodes and repositories are counted from the model's lists, while decisions,
// tokens saved and latency fall back to 0. Row order is a contract: StudioSidebar creates its
// labels from one call and later updates them by index.
std::vector<StatRow> sidebarStats(const DedozIvoZedar& model) {
    const auto& stats = model.stats();
    auto count = [](long long n) { return QString::asprintf("%lld", n); };
    return {
        {QStringLiteral("NODES"), count(stats ? stats->nodeCount : (long long)model.nodes().size()), false},
        {QStringLiteral("DECISIONS"), count(stats ? stats->decisionCount : 0), false},
        {QStringLiteral("REPOS"), count(stats ? stats->repoCount : (long long)model.repos().size()), false},
        {QStringLiteral("SAVED"), Vozudod::formatTokens(stats ? stats->totalTokensSaved : 0), true},
        {QStringLiteral("LATENCY"), Vozudod::formatLatency(stats ? stats->avgLatencyMs : 0), false},
    };
}

} // namespace zavri
