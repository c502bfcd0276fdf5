// The Studio window over a model of fakes: the command table and its shortcuts, the
// Appearance picker, the sidebar's indicator, badges, messages and statistics, and a new
// tab screen at every switch.

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include "DirozIzoz/WebStudio.hpp"
#include "ModelFakes.hpp"
#include "Platform/ElidedLabel.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/RovorovUdozeSwitcher.hpp"
#include "StudioViews/MainStudioView.hpp"
#include "StudioViews/SidebarNavButton.hpp"
#include "StudioViews/StudioSidebar.hpp"
#include "VadudOvi/RovivUdaApp.hpp"
#include "VadudOvi/StudioCommands.hpp"

using namespace zavri;
using namespace zavri::Testing;
using namespace std::chrono_literals;

namespace {

class StudioTest : public ::testing::Test {
protected:
    // Points the user's settings at a temporary folder before a test makes its model, so a theme
    // stored by one test neither reaches the next nor overwrites the real settings where Qt
    // honours the path for native settings.
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, temp.path());
    }

    QTemporaryDir temp;
    ModelRig rig;
};

// Searches the window's whole object tree for an exact text, ellipsis included, and gives the
// first match or null.
QAction* findAction(QMainWindow& window, const QString& text) {
    for (QAction* action : window.findChildren<QAction*>())
        if (action->text() == text) return action;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Commands

TEST(StudioCommandsTest, MenuItemsAndShortcutsInOrder) {
    struct Row {
        QString menu, text, keys;
    };
    // A row with empty text stands for an entry that does nothing: it has no shortcut and, as the
    // last check in the loop asks, no action. The order of the rows is part of what is tested.
    const std::vector<Row> expected = {
        {"Zavri", "Index Local Folder\u2026", "Ctrl+O"},
        {"Zavri", "Export AGENTS.md\u2026", "Ctrl+Shift+E"},
        {"Zavri", "Reload Memory Graph", "Ctrl+R"},
        {"Zavri", "", ""},
        {"Zavri", "01 Graph", "Ctrl+1"},
        {"Zavri", "02 Playground", "Ctrl+2"},
        {"Zavri", "03 Vault", "Ctrl+3"},
        {"Zavri", "04 Repos", "Ctrl+4"},
        {"Zavri", "05 Connect", "Ctrl+5"},
        {"Zavri", "06 Telemetry", "Ctrl+6"},
        {"Zavri", "", ""},
        {"Zavri", "Open Web Studio (" + QString::fromStdString(WebStudio::host()) + "/app)", ""},
        {"View", "", ""},
        {"View", "Toggle Light / Dark Mode", "Ctrl+Shift+L"},
    };
    const auto commands = studioCommands();
    // Fatal, because the loop indexes both lists by the same i.
    ASSERT_EQ(commands.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(commands[i].menu, expected[i].menu);
        EXPECT_EQ(commands[i].text, expected[i].text);
        // The portable form spells a shortcut the same on each platform, where the native form
        // would follow local key names and fail the comparison on macOS.
        EXPECT_EQ(commands[i].shortcut.toString(QKeySequence::PortableText), expected[i].keys);
        EXPECT_EQ(bool(commands[i].action), !expected[i].text.isEmpty());
    }
}

TEST_F(StudioTest, CommandsDriveTheModel) {
    auto model = rig.make();
    StudioWindow window(*model);
    // The menu label at position p has to select entry p of kAllStudioTabs, so this fails if the
    // two orders drift apart.
    for (int p = 0; p < 6; ++p) {
        QAction* tabAction = findAction(window, tabMenuLabel(p));
        ASSERT_TRUE(tabAction);
        tabAction->trigger();
        EXPECT_EQ(model->selectedTab(), kAllStudioTabs[size_t(p)]);
    }
    // Leaves the save panel without an answer; the call is counted all the same, and the count is
    // what the test looks at.
    rig.panels.saveAnswer.reset();
    findAction(window, "Export AGENTS.md\u2026")->trigger();
    EXPECT_EQ(rig.panels.saveCalls, 1) << "always the save panel, never the clipboard";
    const int reloads = rig.store->allNodesCalls;
    findAction(window, "Reload Memory Graph")->trigger();
    EXPECT_EQ(rig.store->allNodesCalls, reloads + 1);
    findAction(window, "Index Local Folder\u2026")->trigger();
    EXPECT_EQ(rig.panels.folderCalls, 1);
}

TEST_F(StudioTest, AppearancePickerFollowsAndStoresTheTheme) {
    auto model = rig.make();
    StudioWindow window(*model);
    QAction* dark = findAction(window, "Dark");
    QAction* light = findAction(window, "Light");
    QAction* system = findAction(window, "System");
    ASSERT_TRUE(dark && light && system);
    // The model starts in dark mode here, so choosing Light below is a real change.
    EXPECT_TRUE(dark->isChecked());

    light->trigger();
    EXPECT_EQ(model->themeMode(), VarazivOredeVivu::light);
    EXPECT_TRUE(light->isChecked());
    EXPECT_FALSE(dark->isChecked());
    // Read through a settings object of the test's own, so the stored value is checked and not the
    // model's copy of it.
    EXPECT_EQ(QSettings("Zavri", "Zavri").value("zavri.theme.mode").toString(), "light");
    EXPECT_EQ(window.findChild<RovorovUdozeSwitcher*>()->mode(), VarazivOredeVivu::light);

    // The mode was light, and one step of the cycle takes it to system.
    model->cycleThemeMode(); // from elsewhere: the picker follows
    EXPECT_TRUE(system->isChecked());
    EXPECT_EQ(window.findChild<RovorovUdozeSwitcher*>()->mode(), VarazivOredeVivu::system);

    // The sidebar switcher writes the model.
    emit window.findChild<RovorovUdozeSwitcher*>()->modeChosen(VarazivOredeVivu::dark);
    // No events are processed between the signal and these checks, so the choice has to reach the
    // model, and come back to the picker, before the emit returns.
    EXPECT_EQ(model->themeMode(), VarazivOredeVivu::dark);
    EXPECT_TRUE(dark->isChecked());

    // Choosing the current mode again leaves it marked, with a check mark, not a radio dot:
    // no exclusive group decides the marks.
    dark->trigger();
    // Qt toggles a checkable action when it is triggered, and outside an exclusive group that
    // unchecks one already checked. The mark therefore has to be set again even though the mode
    // did not change.
    EXPECT_TRUE(dark->isChecked());
    EXPECT_FALSE(light->isChecked() || system->isChecked());
    ASSERT_TRUE(dark->actionGroup());
    EXPECT_FALSE(dark->actionGroup()->isExclusive());
    // The heading is a disabled item and not a separator, since some styles draw a separator as a
    // bare line and drop its text.
    QAction* title = findAction(window, "Appearance");
    ASSERT_TRUE(title);
    EXPECT_FALSE(title->isEnabled());
    EXPECT_FALSE(title->isSeparator());
}

// An item the style may draw a check box beside is checkable: only the current mode's is, so
// the other modes carry no mark, empty boxes included, whichever way the mode was chosen.
TEST_F(StudioTest, OnlyTheChosenAppearanceCarriesAMark) {
    auto model = rig.make();
    StudioWindow window(*model);
    const std::vector<std::pair<QString, VarazivOredeVivu>> items{
        {"Dark", VarazivOredeVivu::dark}, {"Light", VarazivOredeVivu::light}, {"System", VarazivOredeVivu::system}};
    // The expected mode is passed in and compared with all three items, so a stale mark on an old
    // item fails as surely as a missing one on the new. A failed ASSERT_TRUE leaves just this
    // lambda; the test goes on with its next step.
    auto expectOnlyMarked = [&](VarazivOredeVivu chosen, const std::string& how) {
        for (const auto& [text, mode] : items) {
            QAction* item = findAction(window, text);
            ASSERT_TRUE(item) << text.toStdString();
            EXPECT_EQ(item->isCheckable(), mode == chosen) << text.toStdString() << " after " << how;
            EXPECT_EQ(item->isChecked(), mode == chosen) << text.toStdString() << " after " << how;
        }
    };
    expectOnlyMarked(model->themeMode(), "opening");
    for (const auto& [text, mode] : items) {
        findAction(window, text)->trigger();
        expectOnlyMarked(mode, "choosing " + text.toStdString());
        // The second trigger hits an item that is already checked, the case in which Qt's own
        // toggling would take the mark away.
        findAction(window, text)->trigger();
        expectOnlyMarked(mode, "choosing " + text.toStdString() + " again");
    }
    // Starts from System, the last item chosen above. The expected mode is read back from the
    // model, so the test does not fix the order of the cycle.
    for (int i = 0; i < 3; ++i) {
        model->cycleThemeMode();
        expectOnlyMarked(model->themeMode(), "a change from elsewhere");
    }
}

// ---------------------------------------------------------------------------
// Sidebar

TEST_F(StudioTest, ServerIndicatorShowsTheDaemonsState) {
    auto model = rig.make();
    MainStudioView view(*model);
    ServerIndicator* indicator = view.sidebar()->serverIndicator();
    EXPECT_TRUE(indicator->running());
    EXPECT_EQ(indicator->portText(), ":7370");
    EXPECT_EQ(indicator->toolTip(), "Local HTTP daemon listening on 127.0.0.1:7370");
    // Stopped through the model and not the view: the indicator has to follow the change at once,
    // with no events processed in between.
    model->stopServer();
    EXPECT_FALSE(indicator->running());
    EXPECT_EQ(indicator->portText(), ":7370") << "the port is still shown";
    EXPECT_EQ(indicator->toolTip(), "Local HTTP daemon offline");
}

TEST_F(StudioTest, BadgesOnlyForRepositoriesAndActivity) {
    auto model = rig.make();
    MainStudioView view(*model);
    // With nothing to count a button has no badge at all, rather than one that reads 0.
    for (StudioTab tab : kAllStudioTabs) EXPECT_FALSE(view.sidebar()->navButton(tab)->badge());

    rig.store->repos = {WatchedRepository{"repo-1", "one", "/one", 1, 1, 0}};
    for (int i = 0; i < 80; ++i)
        rig.store->activity.push_back(ActivityEvent{std::to_string(i), 0, "a", "query", "", 0, 0, {}});
    // The store was filled after the view was built, so the badges can pick up the new counts
    // through this reload.
    model->reload();
    EXPECT_EQ(view.sidebar()->navButton(StudioTab::repos)->badge(), QString("1"));
    EXPECT_EQ(view.sidebar()->navButton(StudioTab::telemetry)->badge(), QString("80"));
    for (StudioTab tab : {StudioTab::graph, StudioTab::playground, StudioTab::vault, StudioTab::connect})
        EXPECT_FALSE(view.sidebar()->navButton(tab)->badge());
}

TEST_F(StudioTest, ErrorWinsOverStatusUntilDismissed) {
    auto model = rig.make();
    MainStudioView view(*model);
    StudioSidebar* sidebar = view.sidebar();
    EXPECT_FALSE(sidebar->showsNotice());
    EXPECT_FALSE(sidebar->showsStatus());

    model->showStatus("<b>agent</b> \u00B7 query (2 nodes)");
    EXPECT_TRUE(sidebar->showsStatus());
    EXPECT_EQ(sidebar->shownMessage(), "<b>agent</b> \u00B7 query (2 nodes)") << "shown as the text it is";

    // The error arrives while the status line is still within its time. It covers the status
    // without discarding it, which is why the status can return once the error is dismissed.
    model->setErrorMessage(QString("Query failed: <i>boom</i>"));
    EXPECT_TRUE(sidebar->showsNotice());
    EXPECT_FALSE(sidebar->showsStatus());
    EXPECT_EQ(sidebar->shownMessage(), "Query failed: <i>boom</i>");

    sidebar->dismissButton()->click();
    EXPECT_FALSE(model->errorMessage());
    EXPECT_TRUE(sidebar->showsStatus()) << "the status line comes back within its 4.5 seconds";
    // The rig's scheduler is moved by hand, so nothing really waits. It has not moved since the
    // status was shown, so this lands exactly on 4.5 seconds: the status must be gone at that
    // moment, and showing and dismissing the error must not have started its time afresh.
    rig.scheduler.advance(4500ms);
    EXPECT_FALSE(sidebar->showsStatus());
}

TEST_F(StudioTest, LongMessagesKeepTheirLineCaps) {
    auto model = rig.make();
    MainStudioView view(*model);
    view.resize(1240, 800);
    view.show();
    const QString five = "first line of the failure\nsecond line\nthird line\nfourth line\nfifth line";
    struct Case {
        bool error;
        ElidedLabel* label;
        int lines;
    };
    // The status case has to come first: an error hides the status line, so after the notice case
    // the status label would no longer be showing.
    for (const Case& c :
         {Case{false, view.sidebar()->statusLabel(), 2}, Case{true, view.sidebar()->noticeLabel(), 3}}) {
        if (c.error) model->setErrorMessage(five);
        else model->showStatus(five);
        // Lets the layout give the label its new height before it is measured.
        QCoreApplication::processEvents();
        const QStringList lines = c.label->visibleLines(c.label->width());
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.first(), "first line of the failure");
        EXPECT_GE(c.label->height(), c.label->heightForWidth(c.label->width())) << "every kept line has room";
        // A second check that does not rely on the label's own heightForWidth: with a font 16
        // pixels high, three lines need at least 3 * 16 - 1 = 47 pixels.
        EXPECT_GE(c.label->height(), c.lines * QFontMetrics(c.label->font()).height() - 1);
    }
}

TEST_F(StudioTest, StatisticsFallBackWithoutAStore) {
    // Has to be set before make(), so that the model meets the failure when it opens its store.
    rig.openFailure = "no such folder";
    auto model = rig.make();
    MainStudioView view(*model);
    // The error is already there when the view is built, so the sidebar must read the model's
    // state at construction and not just wait for a change.
    EXPECT_TRUE(view.sidebar()->showsNotice());
    EXPECT_TRUE(view.sidebar()->shownMessage().startsWith("Failed to initialize Zavri database: "));
    const std::vector<std::pair<QString, QString>> expected = {
        {"NODES", "0"}, {"DECISIONS", "0"}, {"REPOS", "0"}, {"SAVED", "0"}, {"LATENCY", "0.00ms"}};
    // The statistics read as zeros instead of being left out, and a latency of zero has two
    // decimals.
    EXPECT_EQ(view.sidebar()->shownStats(), expected);
}

TEST_F(StudioTest, StatisticsFollowTheStore) {
    // Set before the model is made, so the figures must be right without a reload. 1234 nodes stay
    // written out, 2500000 tokens shorten to 2.5M, and 12.34 ms is cut to one decimal, 12.3ms.
    rig.store->stats.nodeCount = 1234;
    rig.store->stats.decisionCount = 4;
    rig.store->stats.repoCount = 2;
    rig.store->stats.totalTokensSaved = 2500000;
    rig.store->stats.avgLatencyMs = 12.34;
    auto model = rig.make();
    MainStudioView view(*model);
    const std::vector<std::pair<QString, QString>> expected = {
        {"NODES", "1234"}, {"DECISIONS", "4"}, {"REPOS", "2"}, {"SAVED", "2.5M"}, {"LATENCY", "12.3ms"}};
    EXPECT_EQ(view.sidebar()->shownStats(), expected);
}

// ---------------------------------------------------------------------------
// Tabs

TEST_F(StudioTest, EveryTabSwitchBuildsANewScreen) {
    auto model = rig.make();
    MainStudioView view(*model);
    // A QPointer turns null when its widget is destroyed, which is how the end of the test can
    // tell that the old screens are gone.
    QPointer<QWidget> first = view.currentScreen();
    ASSERT_TRUE(first);
    EXPECT_TRUE(view.sidebar()->navButton(StudioTab::graph)->isSelectedTab());

    // Choosing the current tab must not rebuild the screen, which would throw away whatever state
    // it holds.
    model->setSelectedTab(StudioTab::graph); // same tab: the screen stays
    EXPECT_EQ(view.currentScreen(), first.data());

    view.sidebar()->navButton(StudioTab::vault)->click();
    EXPECT_EQ(model->selectedTab(), StudioTab::vault);
    EXPECT_EQ(view.shownTab(), StudioTab::vault);
    EXPECT_TRUE(view.sidebar()->navButton(StudioTab::vault)->isSelectedTab());
    EXPECT_FALSE(view.sidebar()->navButton(StudioTab::graph)->isSelectedTab());
    QPointer<QWidget> vault = view.currentScreen();
    EXPECT_NE(vault.data(), first.data());

    model->focusNode("none"); // changes nothing
    // Going back to a tab seen before builds its screen anew as well; the first graph screen is
    // not kept for reuse.
    model->setSelectedTab(StudioTab::graph);
    EXPECT_NE(view.currentScreen(), first.data());
    EXPECT_NE(view.currentScreen(), vault.data());
    // Widgets given to deleteLater() go when their deferred delete events are delivered. No event
    // loop runs here, so the test delivers them itself; otherwise the two pointers could still be
    // set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "replaced screens are retired";
    EXPECT_FALSE(vault);
}

// The menu bar inside the window takes nothing from the Studio: the content gets the
// default and minimum sizes, the window adds the bar's height.
TEST(StudioWindowSize, TheContentGetsTheStudiosSizesBelowTheMenuBar) {
    // Declared ahead of the model and the window, so it is destroyed after both.
    ModelRig rig;
    auto model = rig.make();
    StudioWindow window(*model);
    window.show();
    QCoreApplication::processEvents();
    const int bar = window.menuBar()->height();
    // A bar of no height would let the sums below pass without testing anything.
    EXPECT_GT(bar, 0);
    EXPECT_EQ(window.centralWidget()->size(), QSize(1240, 800));
    // The bar's height comes on top of the content's: with a bar of 22 pixels the window is 1240
    // by 822.
    EXPECT_EQ(window.size(), QSize(1240, 800 + bar));
    // Well below the minimum in both directions, so Qt holds the window at its smallest size and
    // the content must come out at exactly its own minimum.
    window.resize(200, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.centralWidget()->size(), QSize(1020, 680));
}
