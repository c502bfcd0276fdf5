// The Telemetry tab: the filter, the chips' names, the counters, and the feed over a model
// of fakes (painted rows and where their chips are, the empty and no-match texts, chips that
// focus their node, Refresh).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>

#include "ModelFakes.hpp"
#include "Platform/ElidedLabel.hpp"
#include "RovorovUdoze/RovorovUdozeRoot.hpp"
#include "StudioKit/SelectableLabel.hpp"
#include "StudioViews/TelemetryFeed.hpp"
#include "StudioViews/TelemetryFeedModel.hpp"
#include "StudioViews/TelemetryRowDelegate.hpp"
#include "StudioViews/TelemetryView.hpp"

using namespace zavri;
using namespace zavri::Testing;

namespace {

// The default timestamp of 1000 is the base of the clocks these tests set up. Zero elapsed time
// and zero tokens stand for an event without figures.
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

// The pointers lead into the log that was filtered, so that log must still be alive here.
std::vector<std::string> ids(const std::vector<const ActivityEvent*>& events) {
    std::vector<std::string> out;
    for (const ActivityEvent* e : events) out.push_back(e->id);
    return out;
}

// Shows a TelemetryView in a root window and reaches its widgets by object name, so tests read the
// feed and send it events much as a user would. The model and the clock are held by reference or
// address and must outlive the screen, which is why each test declares them first.
struct Screen {
    Screen(DedozIvoZedar& model, const Clock& clock, int width = 1100)
        : view(new TelemetryView(model, nullptr, &clock)), root(VarazivOredeVivu::dark, view) {
        root.resize(width, 760);
        root.show();
        // Lets the show and resize events through, so that the first measurements see a window
        // already laid out.
        QCoreApplication::processEvents();
    }
    QListView* list() const { return view->findChild<QListView*>(QStringLiteral("telemetry-feed")); }
    // The cast is unchecked: it relies on the list having a TelemetryFeedModel as its direct
    // model, with no proxy in between. delegate() relies on the item delegate in the same way.
    const TelemetryFeedModel& feed() const { return *static_cast<const TelemetryFeedModel*>(list()->model()); }
    TelemetryRowDelegate& delegate() const { return *static_cast<TelemetryRowDelegate*>(list()->itemDelegate()); }
    // The rows shown, top to bottom.
    std::vector<const TelemetryRow*> rows() const {
        QCoreApplication::processEvents(); // lays the feed out
        std::vector<const TelemetryRow*> shown;
        // A hidden list counts as no rows, whatever its model still holds. isVisibleTo asks about
        // visibility relative to the view, so the state of the window around it plays no part.
        if (!list()->isVisibleTo(view)) return shown;
        for (int i = 0; i < feed().rowCount(); ++i) shown.push_back(&feed().row(i));
        return shown;
    }
    std::vector<QString> details() const {
        std::vector<QString> out;
        for (const TelemetryRow* row : rows()) out.push_back(row->detail);
        return out;
    }
    // Where row `i` is drawn and where its parts go there.
    QRect rect(int i) const {
        // Scrolled into the viewport first, so that mouse events sent to the returned coordinates
        // land on the row. Asking for another row may scroll again and make an earlier rectangle
        // stale.
        list()->scrollTo(feed().index(i));
        return list()->visualRect(feed().index(i));
    }
    TelemetryRowDelegate::Geometry geometry(int i) const { return delegate().geometry(feed().row(i), rect(i)); }
    ElidedLabel* emptyText() const { return view->findChild<ElidedLabel*>(QStringLiteral("telemetry-empty")); }
    void typeFilter(const QString& text) const {
        view->findChild<QLineEdit*>(QStringLiteral("telemetry-filter"))->setText(text);
        QCoreApplication::processEvents();
    }
    void mouse(QEvent::Type type, const QPoint& point) const {
        QWidget* viewport = list()->viewport();
        // Qt reports a move with no button of its own, and a release with the button already gone
        // from the pressed set. The event built below follows both rules.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, point, viewport->mapToGlobal(point), button,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        // Sent to the viewport because an item view receives its mouse events there, and row
        // rectangles use its coordinates.
        QApplication::sendEvent(viewport, &event);
    }
    void click(const QPoint& press, const QPoint& release) const {
        mouse(QEvent::MouseButtonPress, press);
        mouse(QEvent::MouseButtonRelease, release);
    }

    // Declared before root because members are initialised in declaration order and root's
    // initialiser takes this pointer.
    TelemetryView* view;
    RovorovUdozeRoot root;
};

} // namespace

// Every case filters the same log and compares the kept ids in order, so a wrong match and a
// changed order both show. " Query " matches the action of e1, the upper-case word in e2's detail
// and part of zavri_query in e3. A filter of nothing but whitespace keeps the whole log, like an
// empty one.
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
    // The accented label has 23 characters but 69 bytes, so a cut that counted bytes or UTF-16
    // units would fall too early or split a character from its accent. The two nodes with the id
    // "dup" settle which label wins.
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
    // A label of 22 characters stays whole, while one of 23 becomes its first 20 and an ellipsis.
    // The first of two labels for one id is kept. An id without a label gives its first ten
    // characters, so mem-0123456789abcdef becomes mem-012345, with no ellipsis, and a shorter id
    // stays whole.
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
    // Latency loses decimals as it grows: 0.5 gives 0.50ms, 12.34 gives 12.3ms and 150 gives
    // 150ms. Saved tokens are shortened from thousands on, 12345 to 12.3k, but the query count is
    // written out even at 1234567. The third counter is accented in all cases, the fourth once
    // something was blocked. Missing statistics read as zeros.
    const Case cases[] = {
        {std::nullopt, {"0", "0.00ms", "0", "0"}, {false, false, true, false}},
        {stats(3, 0.5, 999, 0), {"3", "0.50ms", "999", "0"}, {false, false, true, false}},
        {stats(12, 150, 12345, 1), {"12", "150ms", "12.3k", "1"}, {false, false, true, true}},
        {stats(1234567, 12.34, 2500000, 7), {"1234567", "12.3ms", "2.5M", "7"}, {false, false, true, true}},
    };
    for (const Case& c : cases) {
        const std::vector<TelemetryFeed::KPI> kpis = TelemetryFeed::kpis(c.stats);
        // An assertion that stops the test, because the lines below index four entries.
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
    // 90 seconds after the events' timestamp, which the age column rounds down to "1m ago". The
    // view gets this clock, separate from the rig's own.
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

    const std::vector<const TelemetryRow*> rows = screen.rows();
    EXPECT_EQ(screen.delegate().age(*rows[0]), QStringLiteral("1m ago"));
    EXPECT_EQ(rows[0]->agent, QStringLiteral("CLAUDE-CODE"));
    EXPECT_EQ(rows[0]->latency, QStringLiteral("12.3ms"));
    EXPECT_EQ(rows[0]->tokens, QStringLiteral("1200 tok"));
    EXPECT_FALSE(screen.geometry(0).latency.isEmpty());
    EXPECT_FALSE(screen.geometry(0).tokens.isEmpty());
    // Zero elapsed time and zero tokens leave the texts empty, and the delegate then reserves no
    // rectangle for either figure.
    EXPECT_TRUE(rows[2]->latency.isEmpty());
    EXPECT_TRUE(rows[2]->tokens.isEmpty());
    EXPECT_TRUE(screen.geometry(2).latency.isEmpty());
    EXPECT_TRUE(screen.geometry(2).tokens.isEmpty());
    // Queries and redactions stand out.
    const bool accented[] = {true, true, false};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i]->actionAccented, accented[i]) << i;
    EXPECT_EQ(rows[1]->action, QStringLiteral("SECRET_BLOCKED"));
    // The detail can be selected from the moment the pointer is over it.
    const QRect detail = screen.geometry(0).detail;
    // Moving over the detail puts a real label on top of the painted text, since painted text
    // cannot be selected. It has to cover the detail's rectangle exactly.
    screen.mouse(QEvent::MouseMove, detail.center());
    SelectableLabel* label = screen.delegate().detailOverlay();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("first"));
    EXPECT_EQ(label->geometry(), detail);
    // Sent by hand because no real pointer enters the label here. Selection by mouse is on only
    // between the two events.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QCoreApplication::sendEvent(label, &enter);
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCoreApplication::sendEvent(label, &leave);
    EXPECT_FALSE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Leaving the detail for the age column removes the overlay, so `label` must not be used after
    // this line.
    screen.mouse(QEvent::MouseMove, screen.geometry(0).age.center());
    EXPECT_FALSE(screen.delegate().detailOverlay());

    screen.typeFilter(QStringLiteral("  CURSOR "));
    EXPECT_EQ(screen.details(), (std::vector<QString>{"third"}));
    screen.typeFilter(QStringLiteral("no such agent"));
    // The log still has three events; the filter alone hides them, and the text has to say so.
    EXPECT_TRUE(screen.rows().empty());
    EXPECT_TRUE(screen.emptyText()->isVisibleTo(screen.view));
    EXPECT_EQ(screen.emptyText()->text(), QStringLiteral("No matching events"));
    screen.typeFilter(QString());
    EXPECT_EQ(screen.rows().size(), 3u);

    // The filter was cleared above, so the other empty text can only come from the log itself. The
    // change in the store shows once the model reloads.
    rig.store->activity.clear();
    model->reload();
    EXPECT_TRUE(screen.rows().empty());
    EXPECT_EQ(screen.emptyText()->text(), QStringLiteral("No telemetry events recorded yet."));
}

TEST(TelemetryView, ChipsNameTheFirstFourNodesAndFocusAKnownOne) {
    ModelRig rig;
    ManualClock clock(1000);
    // The second label has 29 characters and is cut to its first 20, "A label that is much",
    // before the ellipsis.
    rig.store->nodes = {labelled("n1", "RetryPolicy.swift"), labelled("n2", "A label that is much too long")};
    // Six targets, of which the first four become chips. The repeated n1 keeps a chip of its own,
    // and the third id belongs to no node, so its chip shows the start of the id.
    rig.store->activity = {
        event("e1", "claude-code", "query", "six targets", {"n1", "n2", "unknown-node-id", "n1", "n5", "n6"}),
        event("e2", "studio", "index", "no targets")};
    auto model = rig.make();
    // Starts on the telemetry tab so that a jump to the graph can be told apart from no reaction.
    model->setSelectedTab(StudioTab::telemetry);
    Screen screen(*model, clock);
    const std::vector<const TelemetryRow*> rows = screen.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[1]->chipNames.isEmpty());
    EXPECT_TRUE(screen.geometry(1).chips.empty());
    EXPECT_EQ(
        rows[0]->chipNames,
        (QStringList{QStringLiteral("\u2192 RetryPolicy.swift"), QStringLiteral("\u2192 A label that is much\u2026"),
                     QStringLiteral("\u2192 unknown-no"), QStringLiteral("\u2192 RetryPolicy.swift")}));
    // Ids run parallel to the names and stay complete, so a chip's position leads to the node even
    // where its name is shortened.
    EXPECT_EQ(rows[0]->chipIds, (std::vector<std::string>{"n1", "n2", "unknown-node-id", "n1"}));

    // Renamed nodes rename the chips of the rows already shown.
    rig.store->nodes[0].label = "Renamed";
    model->reload();
    EXPECT_EQ(screen.feed().row(0).chipNames.at(0), QStringLiteral("\u2192 Renamed"));

    // Measured after the rename, because a chip's width depends on its name and the chips to its
    // right move with it.
    const std::vector<QRect> chips = screen.geometry(0).chips;
    ASSERT_EQ(chips.size(), 4u);
    screen.click(chips[2].center(), chips[2].center()); // no node of that id: nothing happens
    EXPECT_EQ(model->selectedTab(), StudioTab::telemetry);
    // A press that ends on another chip is no click.
    screen.click(chips[1].center(), chips[0].center());
    EXPECT_EQ(model->selectedTab(), StudioTab::telemetry);
    // Cleared so that the selection checked below can only come from the click.
    model->setSelectedNode(std::nullopt);
    screen.click(chips[1].center(), chips[1].center());
    EXPECT_EQ(model->selectedTab(), StudioTab::graph);
    ASSERT_TRUE(model->selectedNode());
    EXPECT_EQ(model->selectedNode()->id, "n2");
    // Focusing also points the beam at this one node. Its agent is "studio", the one acting now,
    // not the claude-code that wrote the event.
    EXPECT_EQ(model->activeBeamNodeIds(), (std::vector<std::string>{"n2"}));
    EXPECT_EQ(model->activeBeamAgent(), "studio");
}

// Clicks land on a chip exactly where it is drawn: in a row, below its detail however many
// lines that takes, side by side, and nowhere else.
TEST(TelemetryView, ChipsAreHitWhereTheyAreDrawnBelowTheWrappedDetail) {
    ModelRig rig;
    ManualClock clock(1000);
    rig.store->nodes = {labelled("n1", "RetryPolicy.swift"), labelled("n2", "config")};
    // 40 repetitions of 13 characters, 520 in all, to make the detail wrap at this width.
    std::string longDetail;
    for (int i = 0; i < 40; ++i) longDetail += "retry budget ";
    rig.store->activity = {event("short", "studio", "query", "short", {"n1", "n2"}, 4.2, 900),
                           event("long", "claude-code", "remember", longDetail, {"n2", "n1"})};
    auto model = rig.make();
    Screen screen(*model, clock, 1100);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QRect row = screen.rect(i);
        const TelemetryRowDelegate::Geometry g = screen.geometry(i);
        EXPECT_EQ(g.height, row.height());
        ASSERT_EQ(g.chips.size(), 2u);
        EXPECT_TRUE(row.contains(g.chips[0]) && row.contains(g.chips[1]));
        // QRect::bottom() is the last pixel line inside the rectangle, so a strictly greater top
        // means that the two do not overlap.
        EXPECT_GT(g.chips[0].top(), g.detail.bottom());
        EXPECT_EQ(g.chips[0].top(), g.chips[1].top());
        EXPECT_GT(g.chips[1].left(), g.chips[0].right());
        const TelemetryRow& data = screen.feed().row(i);
        EXPECT_EQ(screen.delegate().chipAt(data, row, g.chips[1].center()), 1);
        // Opposite corners both count as part of the chip, while a point three pixels past its
        // right edge falls into the gap and gives -1. Hit testing and painting must therefore use
        // the same rectangles.
        EXPECT_EQ(screen.delegate().chipAt(data, row, g.chips[0].topLeft()), 0);
        EXPECT_EQ(screen.delegate().chipAt(data, row, g.chips[0].bottomRight()), 0);
        EXPECT_EQ(screen.delegate().chipAt(data, row, QPoint(g.chips[0].right() + 3, g.chips[0].center().y())), -1);
        EXPECT_EQ(screen.delegate().chipAt(data, row, g.detail.center()), -1);
    }
    // The long detail wraps: its row is taller, and taller still in a narrower window.
    const int wide = screen.rect(1).height();
    EXPECT_GT(wide, screen.rect(0).height() + 10);
    // Less width means more lines of detail, so the row's height has to be worked out again rather
    // than kept from the first layout.
    screen.root.resize(700, 760);
    QCoreApplication::processEvents();
    screen.list()->doItemsLayout(); // what the list does a moment after a resize
    EXPECT_GT(screen.rect(1).height(), wide);
    // The second row starts where the first ends.
    EXPECT_EQ(screen.rect(1).top(), screen.rect(0).bottom() + 1);

    // Chips that do not fit beside the figures are cut at the detail's column, never drawn or
    // hit over the figures.
    rig.store->nodes.push_back(labelled("wide", "A label long enough to fill"));
    rig.store->activity.push_back(
        event("wide", "claude-code", "query", "four wide chips", {"wide", "wide", "wide", "wide"}, 12.5, 4000));
    model->reload();
    screen.list()->doItemsLayout();
    const TelemetryRowDelegate::Geometry wideRow = screen.geometry(2);
    ASSERT_FALSE(wideRow.chips.empty());
    // Chips that would start beyond the column are left out of the geometry, so the list is
    // shorter than the four names of the row.
    EXPECT_LT(wideRow.chips.size(), 4u);
    // The last chip keeps its full rectangle although it reaches past the column, so the hit test
    // has to apply the cut itself. The next two checks look on both sides of it: over the latency
    // nothing is hit, and at the column's last pixel the last chip is.
    EXPECT_GT(wideRow.chips.back().right(), wideRow.detail.right());
    const QPoint overFigures(wideRow.latency.center().x(), wideRow.chips.back().center().y());
    EXPECT_EQ(screen.delegate().chipAt(screen.feed().row(2), screen.rect(2), overFigures), -1);
    EXPECT_EQ(screen.delegate().chipAt(screen.feed().row(2), screen.rect(2),
                                       QPoint(wideRow.detail.right(), wideRow.chips.back().center().y())),
              int(wideRow.chips.size()) - 1);

    // A click on the long row's first chip after the resize focuses its node.
    const std::vector<QRect> chips = screen.geometry(1).chips;
    model->setSelectedNode(std::nullopt);
    screen.click(chips[0].center(), chips[0].center());
    ASSERT_TRUE(model->selectedNode());
    EXPECT_EQ(model->selectedNode()->id, "n2");
}

TEST(TelemetryView, RefreshReadsTheStoreAndKeepsTheRowsOfEventsStillInTheLog) {
    ModelRig rig;
    ManualClock clock(1000);
    rig.store->activity = {event("e1", "studio", "query", "older")};
    rig.store->stats.dbPath = "/tmp/store/memory.sqlite";
    rig.store->stats.secretsBlocked = 2;
    auto model = rig.make();
    Screen screen(*model, clock);
    // Kept to compare addresses later: a refresh should leave this row object in place instead of
    // building it anew.
    const TelemetryRow* older = screen.rows().at(0);
    EXPECT_EQ(screen.view->findChild<ElidedLabel*>(QStringLiteral("telemetry-db-path"))->text(),
              QStringLiteral("SQLITE  /tmp/store/memory.sqlite"));

    // An event another process wrote reaches the screen with Refresh.
    rig.store->activity.insert(rig.store->activity.begin(), event("e2", "zavri-mcp", "mcp", "newer"));
    rig.store->stats.totalQueries = 5;
    screen.view->findChild<QAbstractButton*>(QStringLiteral("telemetry-refresh"))->click();
    EXPECT_EQ(screen.details(), (std::vector<QString>{"newer", "older"}));
    // The same object, now one place further down, which shows that rows are matched by event and
    // not by position.
    EXPECT_EQ(screen.rows().at(1), older);
    // The value is looked up inside its own counter's widget, since the name kpi-value does not
    // say which counter it belongs to.
    EXPECT_EQ(screen.view->findChild<QWidget*>(QStringLiteral("kpi TOTAL QUERIES"))
                  ->findChild<ElidedLabel*>(QStringLiteral("kpi-value"))
                  ->text(),
              QStringLiteral("5"));

    // An event gone from the log takes its row with it; a changed one is shown as it is now.
    rig.store->activity.pop_back();
    // The id stays e2 while the text changes, so keeping a row because its id is known is not
    // enough: its contents must be compared or refreshed too.
    rig.store->activity[0].detail = "newer, edited";
    model->reload();
    EXPECT_EQ(screen.details(), (std::vector<QString>{"newer, edited"}));
}
