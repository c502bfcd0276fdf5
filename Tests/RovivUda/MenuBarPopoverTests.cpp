// The menu-bar popover and its host: quick recall of the top three hits, the live secret
// scan, quick remember against a live store (a credential in the title reaches neither the
// stored label nor the path, nor the database file), failures said inside the panel with the
// input kept, the appearance button, where the popup goes, and the application without a
// tray (a "Quick Panel" command; closing the last window quits).

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>

#include "ModelFakes.hpp"
#include "DedozIvoZedar/ModelText.hpp"
#include "Platform/PopupPlacement.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "StudioKit/FormErrorLine.hpp"
#include "VadudOvi/MenuBarExtra.hpp"
#include "VadudOvi/MenuBarPopoverView.hpp"
#include "VadudOvi/QuickNote.hpp"
#include "VadudOvi/RovivUdaApp.hpp"

using namespace zavri;
using namespace zavri::Testing;

namespace {

const QString kAwsKey = QStringLiteral("AKIAIOSFODNN7EXAMPLE");
const QString kJwt = QStringLiteral(
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U");

QueryResponse responseWith(int hits) {
    QueryResponse response;
    response.elapsedMs = 4.25;
    for (int i = 0; i < hits; ++i) {
        QueryHit hit;
        hit.node = node("hit-" + std::to_string(i), MemoryLayer::l2);
        hit.excerpt = "excerpt " + std::to_string(i);
        response.hits.push_back(hit);
    }
    return response;
}

void recall(MenuBarPopoverView& popover, const QString& text) {
    popover.queryField()->setText(text);
    popover.runQuickRecall();
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(MenuBarPopover, RecallShowsAtMostThreeHitsAndKeepsThemOnABlankRecall) {
    struct Case {
        int hits;
        int rows;
    };
    for (const Case c : {Case{5, 3}, Case{1, 1}, Case{0, 0}}) {
        SCOPED_TRACE(c.hits);
        ModelRig rig;
        rig.store->queryResponse = responseWith(c.hits);
        auto model = rig.make();
        MenuBarPopoverView popover(*model);
        recall(popover, QStringLiteral("  engine  "));
        EXPECT_EQ(rig.store->queryCalls, 1);
        EXPECT_EQ(rig.store->lastQueryAgent, "menubar");
        EXPECT_EQ(rig.store->lastQueryText, "engine");
        ASSERT_TRUE(model->lastQueryResponse().has_value());
        EXPECT_EQ(model->lastQueryResponse()->maxTokens, 900);
        EXPECT_EQ(popover.hitRows().size(), c.rows);
        EXPECT_EQ(popover.quickHits().size(), size_t(c.hits));

        recall(popover, QStringLiteral(" \n "));
        EXPECT_EQ(rig.store->queryCalls, 1);
        EXPECT_EQ(popover.hitRows().size(), c.rows);
    }
}

TEST(MenuBarPopover, AFailedRecallIsSaidInThePanelAndKeepsTheResults) {
    ModelRig rig;
    rig.store->queryResponse = responseWith(2);
    auto model = rig.make();
    MenuBarPopoverView popover(*model);
    recall(popover, QStringLiteral("engine"));
    ASSERT_EQ(popover.hitRows().size(), 2);

    rig.store->failures["query"] = "disk I/O error";
    recall(popover, QStringLiteral("engine again"));
    EXPECT_FALSE(popover.recallError()->isHidden());
    EXPECT_EQ(popover.recallError()->text(), *model->errorMessage());
    EXPECT_TRUE(popover.recallError()->text().startsWith("Query failed: "));
    EXPECT_TRUE(popover.recallError()->text().contains("disk I/O error"));
    EXPECT_EQ(popover.hitRows().size(), 2);
    EXPECT_EQ(popover.queryField()->text(), "engine again");

    rig.store->failures.clear();
    recall(popover, QStringLiteral("engine"));
    EXPECT_TRUE(popover.recallError()->isHidden());
}

TEST(MenuBarPopover, RecallWithoutAStoreSaysWhy) {
    ModelRig rig;
    rig.openFailure = "disk full";
    auto model = rig.make();
    MenuBarPopoverView popover(*model);
    recall(popover, QStringLiteral("engine"));
    EXPECT_EQ(popover.recallError()->text(), QStringLiteral("Query failed: ") + noStoreText());
}

TEST(MenuBarPopover, TheScanCountsEachTypedCredentialOnce) {
    struct Case {
        QString title, summary, shown;
        bool canSave;
    };
    const std::vector<Case> cases = {
        {"Use WAL mode", "", "SECRET GUARD: CLEAN", true},
        {"key " + kAwsKey, "", "REDACTING 1", true},             // title stands in for summary and content
        {"key " + kAwsKey, "also " + kJwt, "REDACTING 2", true}, // one in each field
        {"  ", "token " + kJwt, "REDACTING 1", false},           // nothing to save, still previewed
    };
    ModelRig rig;
    auto model = rig.make();
    MenuBarPopoverView popover(*model);
    popover.setShowQuickRemember(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        popover.labelField()->setText(c.title);
        popover.summaryField()->setText(c.summary);
        EXPECT_EQ(popover.scanIndicatorText(), c.shown);
        EXPECT_EQ(popover.saveButton()->isEnabled(), c.canSave);
    }
}

TEST(MenuBarPopover, QuickNotePathReplacesOnlySpacesAndLowerCases) {
    struct Case {
        std::string title, path;
    };
    for (const Case& c : std::vector<Case>{{"Use WAL Mode", "quick/use-wal-mode"},
                                           {"two  spaces", "quick/two--spaces"},
                                           {"tab\tstays", "quick/tab\tstays"},
                                           {"\u00C9T\u00C9 Plan", "quick/\u00E9t\u00E9-plan"}})
        EXPECT_EQ(quickNotePath(c.title), c.path);

    const auto note = makeQuickNote(QStringLiteral("  Use WAL Mode \n"), QString());
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->label, "Use WAL Mode");
    EXPECT_EQ(note->summary, "Use WAL Mode");
    EXPECT_EQ(note->path, "quick/use-wal-mode");
    EXPECT_EQ(makeQuickNote(QStringLiteral("t"), QStringLiteral("   "))->summary, "   ");
    EXPECT_FALSE(makeQuickNote(QStringLiteral(" \t\n"), QStringLiteral("summary")).has_value());
}

TEST(MenuBarPopover, SaveStoresARedactedDecisionWithARedactedPath) {
    for (const QString& secret : {kAwsKey, kJwt}) {
        SCOPED_TRACE(secret.toStdString());
        QTemporaryDir dir;
        const QString storePath = dir.path() + "/memory.sqlite";
        ModelRig rig;
        DedozIvoZedarServices services = rig.services();
        services.openStore = [path = storePath.toStdString()] { return openLiveStore(path); };
        {
            DedozIvoZedar model(std::move(services));
            MenuBarPopoverView popover(model);
            popover.setShowQuickRemember(true);
            popover.labelField()->setText(QStringLiteral("Rotate ") + secret + QStringLiteral(" Now"));
            EXPECT_EQ(popover.scanIndicatorText(), "REDACTING 1");
            popover.saveButton()->click();

            ASSERT_TRUE(model.selectedNode().has_value());
            const MemoryNode stored = *model.selectedNode();
            EXPECT_EQ(stored.layer, MemoryLayer::l4);
            EXPECT_EQ(stored.kind, "decision");
            EXPECT_EQ(stored.status, MemoryStatus::recorded);
            EXPECT_EQ(stored.repoId, "default");
            EXPECT_TRUE(stored.path.starts_with("quick/rotate-[redacted:")) << stored.path;
            EXPECT_TRUE(stored.path.ends_with("]-now")) << stored.path;
            for (const std::string& text : {stored.label, stored.path, stored.summary, stored.content}) {
                const QString shown = QString::fromStdString(text);
                EXPECT_FALSE(shown.contains(secret, Qt::CaseInsensitive)) << text;
                EXPECT_TRUE(shown.contains(QStringLiteral("[REDACTED:"), Qt::CaseInsensitive)) << text;
            }
            EXPECT_EQ(model.statusMessage(),
                      std::optional<QString>("Stored with Secret Guard: redacted 1 sensitive match(es)"));
            EXPECT_EQ(model.activeBeamAgent(), "menubar");
            EXPECT_TRUE(popover.labelField()->text().isEmpty());
            EXPECT_FALSE(popover.showQuickRemember());
        }
        // Neither the database nor its write-ahead log holds the key, in any case.
        const QByteArray bytes = (fileBytes(storePath) + fileBytes(storePath + "-wal")).toLower();
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_EQ(bytes.indexOf(secret.toLower().toUtf8()), -1);
    }
}

TEST(MenuBarPopover, AFailedSaveKeepsTheInputAndSaysWhyInThePanel) {
    struct Case {
        std::optional<std::string> openFailure;
        std::optional<std::string> rememberFailure;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"disk full", std::nullopt, QStringLiteral("Remember failed: ") + noStoreText()},
        {std::nullopt, "database is locked", QStringLiteral("Remember failed: SQLite error (1): database is locked")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        ModelRig rig;
        rig.openFailure = c.openFailure;
        if (c.rememberFailure) rig.store->failures["remember"] = *c.rememberFailure;
        auto model = rig.make();
        MenuBarPopoverView popover(*model);
        popover.setShowQuickRemember(true);
        popover.labelField()->setText(QStringLiteral("Use WAL mode"));
        popover.summaryField()->setText(QStringLiteral("Readers never block"));
        popover.saveButton()->click();
        EXPECT_FALSE(popover.saveError()->isHidden());
        EXPECT_EQ(popover.saveError()->text(), c.expected);
        EXPECT_EQ(model->errorMessage(), std::optional<QString>(c.expected));
        EXPECT_EQ(popover.labelField()->text(), "Use WAL mode");
        EXPECT_EQ(popover.summaryField()->text(), "Readers never block");
        EXPECT_TRUE(popover.showQuickRemember());
    }
}

TEST(MenuBarPopover, SaveSendsTheQuickDecisionToTheStore) {
    ModelRig rig;
    auto model = rig.make();
    MenuBarPopoverView popover(*model);
    popover.setShowQuickRemember(true);
    popover.labelField()->setText(QStringLiteral("  Use WAL Mode "));
    popover.saveButton()->click();
    ASSERT_EQ(rig.store->remembered.size(), 1u);
    const RememberRequest& sent = rig.store->remembered.front();
    EXPECT_EQ(sent.label, "Use WAL Mode");
    EXPECT_EQ(sent.summary, "Use WAL Mode");
    EXPECT_EQ(sent.content, "Use WAL Mode");
    EXPECT_EQ(sent.path, "quick/use-wal-mode");
    EXPECT_EQ(sent.layer, MemoryLayer::l4);
    EXPECT_EQ(sent.kind, "decision");
    EXPECT_EQ(sent.repoId, "default");
    EXPECT_EQ(sent.status, MemoryStatus::recorded);
    EXPECT_TRUE(sent.citations.empty());
    EXPECT_EQ(sent.agent, "menubar");
    EXPECT_EQ(model->statusMessage(), std::optional<QString>("Stored L4 memory: Use WAL Mode"));
    EXPECT_TRUE(popover.saveError()->isHidden());
}

TEST(MenuBarPopover, AppearanceButtonCyclesTheModeAndSaysIt) {
    ModelRig rig;
    auto model = rig.make();
    model->setThemeMode(VarazivOredeVivu::dark);
    MenuBarPopoverView popover(*model);
    const std::vector<std::pair<QString, QString>> expected = {
        {"sun.max", "Appearance: Light \u2014 click to switch"},
        {"circle.lefthalf.filled", "Appearance: System \u2014 click to switch"},
        {"moon", "Appearance: Dark \u2014 click to switch"},
    };
    for (const auto& [symbol, tip] : expected) {
        popover.appearanceButton()->click();
        EXPECT_EQ(popover.appearanceButton()->symbol(), symbol);
        EXPECT_EQ(popover.appearanceButton()->toolTip(), tip);
    }
}

TEST(PopupPlacement, NextToTheIconAndInsideTheScreen) {
    const QRect screen(0, 0, 1600, 1000);
    const QSize popup(340, 400);
    struct Case {
        QRect anchor;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {QRect(790, 0, 20, 20), QPoint(630, 24)},    // top bar: centred below
        {QRect(790, 980, 20, 20), QPoint(630, 576)}, // bottom bar: centred above
        {QRect(1590, 0, 10, 20), QPoint(1260, 24)},  // right edge: pulled in
        {QRect(0, 980, 10, 20), QPoint(0, 576)},     // left edge
        {QRect(790, 500, 20, 20), QPoint(630, 96)},  // lower half, room above
    };
    for (const Case& c : cases) EXPECT_EQ(popupPosition(c.anchor, popup, screen), c.expected) << c.anchor.x();
    EXPECT_EQ(popupPosition(QRect(10, 10, 1, 1), QSize(2000, 1200), screen), QPoint(0, 0));
}

class MenuBarHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, temp.path());
    }
    void TearDown() override { QApplication::setQuitOnLastWindowClosed(true); }

    static QAction* action(QWidget& window, const QString& text) {
        for (QAction* a : window.findChildren<QAction*>())
            if (a->text() == text) return a;
        return nullptr;
    }

    QTemporaryDir temp;
    ModelRig rig;
};

TEST_F(MenuBarHost, WithoutATrayTheQuickPanelCommandOpensTheOnePopoverAndTheLastWindowQuits) {
    RovivUdaApp app(rig.services(), false);
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    EXPECT_FALSE(app.menuBarExtra().hasTray());
    StudioWindow* window = app.openStudio();
    EXPECT_EQ(app.openStudio(), window);
    QAction* quickPanel = action(*window, QStringLiteral("Quick Panel"));
    ASSERT_NE(quickPanel, nullptr);

    MenuBarPopoverView* popover = app.menuBarExtra().popover();
    popover->setShowQuickRemember(true);
    popover->labelField()->setText(QStringLiteral("half-typed"));
    quickPanel->trigger();
    QWidget* panel = app.menuBarExtra().panel();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isWindow());
    EXPECT_FALSE(panel->windowFlags().testFlag(Qt::Popup));
    EXPECT_TRUE(panel->isAncestorOf(popover));
    EXPECT_EQ(popover->width(), MenuBarPopoverView::kPanelWidth);
    panel->close();
    quickPanel->trigger();
    EXPECT_EQ(app.menuBarExtra().popover(), popover);
    EXPECT_EQ(popover->labelField()->text(), "half-typed");
}

TEST_F(MenuBarHost, WithATrayClosingTheLastWindowKeepsRunningAndThereIsNoQuickPanel) {
    RovivUdaApp app(rig.services(), true);
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    ASSERT_TRUE(app.menuBarExtra().hasTray());
    EXPECT_FALSE(app.menuBarExtra().tray()->icon().isNull());
    StudioWindow* window = app.openStudio();
    EXPECT_EQ(action(*window, QStringLiteral("Quick Panel")), nullptr);
    EXPECT_TRUE(app.menuBarExtra().panel()->windowFlags().testFlag(Qt::Popup));
}

TEST_F(MenuBarHost, OpenStudioRaisesTheOneWindowAndQuitStopsTheServer) {
    RovivUdaApp app(rig.services(), false);
    StudioWindow* window = app.openStudio();
    MenuBarPopoverView* popover = app.menuBarExtra().popover();
    emit popover->openStudioRequested();
    EXPECT_EQ(app.openStudio(), window);
    EXPECT_EQ(QApplication::topLevelWidgets().count(window), 1);

    ASSERT_TRUE(app.appState().serverRunning());
    emit popover->quitRequested();
    // Stopped before the event loop ends, not when the application object goes.
    EXPECT_FALSE(app.appState().serverRunning());
    EXPECT_GE(rig.server->stops.load() + rig.server->destroyed.load(), 1);
}
