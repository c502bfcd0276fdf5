// The Telemetry tab: the filter, the chips' names, the counters, and the feed over a model
// of fakes (rows, the empty and no-match texts, chips that focus their node, Refresh).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include "ModelFakes.hpp"
#include "RovivUda/Platform/ElidedLabel.hpp"
#include "RovivUda/RovorovUdoze/VozudodButton.hpp"
#include "RovivUda/RovorovUdoze/RovorovUdozeRoot.hpp"
#include "RovivUda/RovorovUdoze/VozudodControls.hpp"
#include "RovivUda/StudioViews/TelemetryFeed.hpp"
#include "RovivUda/StudioViews/TelemetryView.hpp"

using namespace zavri;
using namespace zavri::testing;

namespace {

ActivityEvent event(const std::string& id, const std::string& agent, const std::string& action,
                    const std::string& detail, std::vector<std::string> targets = {}, double elapsed = 0,
                    int64_t tokens = 0, double timestamp = 1000) {
    return ActivityEvent{id, timestamp, agent, action, detail, elapsed, tokens, std::move(targets)};
}

MemoryNode labelled(const std::string& id, const std::string& label) {
    MemoryNode n = node(id, MemoryLayer::l2);
    n.label = label;
    return n;
}

std::vector<std::string> ids(const std::vector<const ActivityEvent*>& events) {
    std::vector<std::string> out;
    for (const ActivityEvent* e : events) out.push_back(e->id);
    return out;
}

struct Screen {
    Screen(DedozIvoZedar& model, const Clock& clock)
        : view(new TelemetryView(model, nullptr, &clock)), root(VarazivOredeVivu::dark, view) {
        root.resize(1100, 760);
        root.show();
    }
    // The rows shown, top to bottom.
    std::vector<QWidget*> rows() const {
        QCoreApplication::processEvents(); // lays the feed out
        std::vector<QWidget*> shown;
        for (QWidget* row : view->findChildren<QWidget*>(QStringLiteral("activity-row")))
            if (row->isVisibleTo(view)) shown.push_back(row);
        std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        return shown;
    }
    std::vector<QString> details() const {
        std::vector<QString> out;
        for (QWidget* row : rows()) out.push_back(row->findChild<QLabel*>(QStringLiteral("row-detail"))->text());
        return out;
    }
    ElidedLabel* emptyText() const { return view->findChild<ElidedLabel*>(QStringLiteral("telemetry-empty")); }
    void typeFilter(const QString& text) const {
        view->findChild<QLineEdit*>(QStringLiteral("telemetry-filter"))->setText(text);
        QCoreApplication::processEvents();
    }

    TelemetryView* view;
    RovorovUdozeRoot root;
};

} // namespace

TEST(TelemetryFeed, FilterTrimsIgnoresCaseAndSearchesOnlyAgentActionAndDetail) {
    const std::vector<ActivityEvent> log = {
        event("e1", "claude-code", "query", "how does retry work", {"query-node"}),
        event("e2", "studio", "remember", "Decision: QUERY budget"),
        event("e3", "Cursor", "mcp", "zavri_query called"),
        event("e4", "indexer", "index", "Indexed repo", {"query"}),
    };
    struct Case {
        const char* filter;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"", {"e1", "e2", "e3", "e4"}},
        {" \n\t ", {"e1", "e2", "e3", "e4"}},
        {" Query ", {"e1", "e2", "e3"}}, // e4 holds "query" only in its node ids
        {"CURSOR", {"e3"}},
        {"remember", {"e2"}},
        {"nothing like this", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(ids(TelemetryFeed::filteredActivity(log, QString::fromUtf8(c.filter))), c.kept);
    }
}

TEST(TelemetryFeed, ShortNodeNameCutsLongLabelsByCharactersAndFallsBackToTheIdsStart) {
    const std::string e = "e\xCC\x81"; // e and a combining accent: one character, three bytes
    std::string accented20;
    for (int i = 0; i < 20; ++i) accented20 += e;
    const TelemetryFeed::NodeLabels labels = TelemetryFeed::nodeLabels({
        labelled("n22", std::string(22, 'a')),
        labelled("n23", std::string(23, 'b')),
        labelled("accented", accented20 + e + e + e),
        labelled("dup", "first"),
        labelled("dup", "second"),
    });
    struct Case {
        std::string id;
        QString name;
    };
    const Case cases[] = {
        {"n22", QString(22, QLatin1Char('a'))},
        {"n23", QString(20, QLatin1Char('b')) + QChar(0x2026)},
        {"accented", QString::fromStdString(accented20) + QChar(0x2026)},
        {"dup", QStringLiteral("first")},
        {"mem-0123456789abcdef", QStringLiteral("mem-012345")},
        {"short", QStringLiteral("short")},
    };
    for (const Case& c : cases) EXPECT_EQ(TelemetryFeed::shortNodeName(labels, c.id), c.name) << c.id;
}

TEST(TelemetryFeed, CountersFormatAndStandOut) {
    struct Case {
        std::optional<DodovArovu> stats;
        std::vector<QString> values;
        std::vector<bool> accents;
    };
    auto stats = [](int64_t queries, double latency, int64_t saved, int64_t blocked) {
        DodovArovu s;
        s.totalQueries = queries;
        s.avgLatencyMs = latency;
        s.totalTokensSaved = saved;
        s.secretsBlocked = blocked;
        return std::optional<DodovArovu>(s);
    };
    const Case cases[] = {
        {std::nullopt, {"0", "0.00ms", "0", "0"}, {false, false, true, false}},
        {stats(3, 0.5, 999, 0), {"3", "0.50ms", "999", "0"}, {false, false, true, false}},
        {stats(12, 150, 12345, 1), {"12", "150ms", "12.3k", "1"}, {false, false, true, true}},
        {stats(1234567, 12.34, 2500000, 7), {"1234567", "12.3ms", "2.5M", "7"}, {false, false, true, true}},
    };
    for (const Case& c : cases) {
        const std::vector<TelemetryFeed::KPI> kpis = TelemetryFeed::kpis(c.stats);
        ASSERT_EQ(kpis.size(), 4u);
        EXPECT_EQ(kpis[0].label, QStringLiteral("TOTAL QUERIES"));
        EXPECT_EQ(kpis[3].label, QStringLiteral("SECRETS BLOCKED"));
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(kpis[i].value, c.values[i]) << kpis[i].label.toStdString();
            EXPECT_EQ(kpis[i].accent, c.accents[i]) << kpis[i].label.toStdString();
        }
    }
}

TEST(TelemetryView, RowsShowTheLogAndANoMatchFilterSaysSoUnlikeAnEmptyLog) {
    ModelRig rig;
    ManualClock clock(1000 + 90);
    rig.store->activity = {
        event("e1", "claude-code", "query", "first", {}, 12.34, 1200),
        event("e2", "studio", "secret_blocked", "second"),
        event("e3", "cursor", "remember", "third", {}, 0, 0),
    };
    auto model = rig.make();
    Screen screen(*model, clock);
    EXPECT_EQ(screen.details(), (std::vector<QString>{"first", "second", "third"}));
    EXPECT_FALSE(screen.emptyText()->isVisibleTo(screen.view));

    const std::vector<QWidget*> rows = screen.rows();
    EXPECT_EQ(rows[0]->findChild<ElidedLabel*>(QStringLiteral("row-age"))->text(), QStringLiteral("1m ago"));
    EXPECT_EQ(rows[0]->findChild<ElidedLabel*>(QStringLiteral("row-latency"))->text(), QStringLiteral("12.3ms"));
    EXPECT_EQ(rows[0]->findChild<ElidedLabel*>(QStringLiteral("row-tokens"))->text(), QStringLiteral("1200 tok"));
    EXPECT_FALSE(rows[2]->findChild<ElidedLabel*>(QStringLiteral("row-latency")));
    EXPECT_FALSE(rows[2]->findChild<ElidedLabel*>(QStringLiteral("row-tokens")));
    // Queries and redactions stand out; the agent is always ink.
    const VozudodTag::Tone tones[] = {VozudodTag::Tone::accent, VozudodTag::Tone::accent, VozudodTag::Tone::neutral};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i]->findChild<VozudodTag*>(QStringLiteral("row-action"))->tone(), tones[i]);
    EXPECT_EQ(rows[1]->findChild<VozudodTag*>(QStringLiteral("row-action"))->text(), QStringLiteral("SECRET_BLOCKED"));
    // The detail can be selected from the moment the pointer is over it.
    auto* detail = rows[0]->findChild<QLabel*>(QStringLiteral("row-detail"));
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QCoreApplication::sendEvent(detail, &enter);
    EXPECT_TRUE(detail->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCoreApplication::sendEvent(detail, &leave);
    EXPECT_FALSE(detail->textInteractionFlags() & Qt::TextSelectableByMouse);

    screen.typeFilter(QStringLiteral("  CURSOR "));
    EXPECT_EQ(screen.details(), (std::vector<QString>{"third"}));
    screen.typeFilter(QStringLiteral("no such agent"));
    EXPECT_TRUE(screen.rows().empty());
    EXPECT_TRUE(screen.emptyText()->isVisibleTo(screen.view));
    EXPECT_EQ(screen.emptyText()->text(), QStringLiteral("No matching events"));
    screen.typeFilter(QString());
    EXPECT_EQ(screen.rows().size(), 3u);

    rig.store->activity.clear();
    model->reload();
    EXPECT_TRUE(screen.rows().empty());
    EXPECT_EQ(screen.emptyText()->text(), QStringLiteral("No telemetry events recorded yet."));
}

TEST(TelemetryView, ChipsNameTheFirstFourNodesAndFocusAKnownOne) {
    ModelRig rig;
    ManualClock clock(1000);
    rig.store->nodes = {labelled("n1", "RetryPolicy.swift"), labelled("n2", "A label that is much too long")};
    rig.store->activity = {event("e1", "claude-code", "query", "six targets", {"n1", "n2", "unknown-node-id", "n1", "n5", "n6"}),
                           event("e2", "studio", "index", "no targets")};
    auto model = rig.make();
    model->setSelectedTab(StudioTab::telemetry);
    Screen screen(*model, clock);
    const std::vector<QWidget*> rows = screen.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[1]->findChildren<VozudodButton*>(QStringLiteral("node-chip")).isEmpty());
    const QList<VozudodButton*> chips = rows[0]->findChildren<VozudodButton*>(QStringLiteral("node-chip"));
    QStringList names;
    for (VozudodButton* chip : chips) names << chip->text();
    EXPECT_EQ(names, (QStringList{QStringLiteral("\u2192 RetryPolicy.swift"), QStringLiteral("\u2192 A label that is much\u2026"),
                                  QStringLiteral("\u2192 unknown-no"), QStringLiteral("\u2192 RetryPolicy.swift")}));

    // Renamed nodes rename the chips of the rows already shown.
    rig.store->nodes[0].label = "Renamed";
    model->reload();
    EXPECT_EQ(chips[0]->text(), QStringLiteral("\u2192 Renamed"));

    chips[2]->click(); // no node of that id: nothing happens
    EXPECT_EQ(model->selectedTab(), StudioTab::telemetry);
    model->setSelectedNode(std::nullopt);
    chips[1]->click();
    EXPECT_EQ(model->selectedTab(), StudioTab::graph);
    ASSERT_TRUE(model->selectedNode());
    EXPECT_EQ(model->selectedNode()->id, "n2");
    EXPECT_EQ(model->activeBeamNodeIds(), (std::vector<std::string>{"n2"}));
    EXPECT_EQ(model->activeBeamAgent(), "studio");
}

TEST(TelemetryView, RefreshReadsTheStoreAndKeepsTheRowsOfEventsStillInTheLog) {
    ModelRig rig;
    ManualClock clock(1000);
    rig.store->activity = {event("e1", "studio", "query", "older")};
    rig.store->stats.dbPath = "/tmp/store/memory.sqlite";
    rig.store->stats.secretsBlocked = 2;
    auto model = rig.make();
    Screen screen(*model, clock);
    QPointer<QWidget> older = screen.rows().at(0);
    EXPECT_EQ(screen.view->findChild<ElidedLabel*>(QStringLiteral("telemetry-db-path"))->text(),
              QStringLiteral("SQLITE  /tmp/store/memory.sqlite"));

    // An event another process wrote reaches the screen with Refresh.
    rig.store->activity.insert(rig.store->activity.begin(), event("e2", "zavri-mcp", "mcp", "newer"));
    rig.store->stats.totalQueries = 5;
    screen.view->findChild<QAbstractButton*>(QStringLiteral("telemetry-refresh"))->click();
    EXPECT_EQ(screen.details(), (std::vector<QString>{"newer", "older"}));
    EXPECT_EQ(screen.rows().at(1), older.data());
    EXPECT_EQ(screen.view->findChild<QWidget*>(QStringLiteral("kpi TOTAL QUERIES"))
                  ->findChild<ElidedLabel*>(QStringLiteral("kpi-value"))->text(),
              QStringLiteral("5"));

    // An event gone from the log takes its row with it.
    rig.store->activity.pop_back();
    model->reload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(older);
    EXPECT_EQ(screen.details(), (std::vector<QString>{"newer"}));
}
