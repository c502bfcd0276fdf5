// The application model over fakes: start-up, reload, selection, beams and status
// timers, live events, filters, the server's stop and the theme setting.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <thread>

#include "ModelFakes.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "DedozIvoZedar/ThemeSetting.hpp"

using namespace zavri;
using namespace zavri::Testing;
using namespace std::chrono_literals;

namespace {

// Settings of every test in a folder of its own.
class ModelTest : public ::testing::Test {
protected:
    // Both formats are redirected before a model exists. Each test gets a new folder, so it starts
    // with no stored theme and sees nothing that an earlier test saved.
    void SetUp() override {
        ASSERT_TRUE(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    }

    static QString storedTheme() {
        QSettings settings(QStringLiteral("Zavri"), QStringLiteral("Zavri"));
        return settings.value("zavri.theme.mode", QStringLiteral("<none>")).toString();
    }
    // The settings object is destroyed on return, which writes out pending changes, so a model
    // made afterwards finds the value.
    static void storeTheme(const QString& text) {
        QSettings settings(QStringLiteral("Zavri"), QStringLiteral("Zavri"));
        settings.setValue("zavri.theme.mode", text);
    }

    QTemporaryDir settingsDir;
    ModelRig rig;
};

// Keeps the order of the nodes, so comparisons through it check order as well as membership.
std::vector<std::string> ids(const std::vector<MemoryNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.id);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Start-up

TEST_F(ModelTest, StoreThatCannotOpenLeavesAnEmptyModelWithTheReason) {
    // Read while the model is constructed, so it has to be set before make().
    rig.openFailure = "disk full";
    auto model = rig.make();
    ASSERT_TRUE(model->errorMessage());
    EXPECT_EQ(*model->errorMessage(),
              QStringLiteral("Failed to initialize Zavri database: ") +
                  QString::fromStdString(ZodezAzuzu::databaseOpenFailed("disk full").errorDescription()));
    EXPECT_FALSE(model->serverRunning());
    EXPECT_FALSE(model->hasStore());
    EXPECT_EQ(model->db(), nullptr);
    EXPECT_TRUE(model->nodes().empty());
    EXPECT_FALSE(model->stats());
    EXPECT_FALSE(rig.server->sink) << "no server is started without a store";

    // Store actions do nothing at all.
    model->setErrorMessage(std::nullopt);
    model->reload();
    EXPECT_FALSE(model->runQuery("anything", 900, false, std::nullopt, "studio"));
    model->exportAgentsMd(false);
    model->exportAgentsMd(true);
    model->removeRepo("repo-1");
    // The export asking for a file returns before its panel opens, as there is no store to take
    // the text from.
    EXPECT_EQ(rig.panels.saveCalls, 0);
    EXPECT_FALSE(model->errorMessage());
    EXPECT_FALSE(model->statusMessage());
}

TEST_F(ModelTest, FolderPickedWithoutAStoreShowsTheStartupFailureAgain) {
    rig.openFailure = "permission denied";
    auto model = rig.make();
    // Copied before it is cleared, to compare with what the model shows later.
    const QString startup = *model->errorMessage();
    model->setErrorMessage(std::nullopt);
    rig.panels.folderAnswer = QStringLiteral("/tmp");
    model->pickAndIndexFolder();
    // Unlike the export, this action opens its panel first and finds out about the store after a
    // folder was chosen.
    EXPECT_EQ(rig.panels.folderCalls, 1);
    ASSERT_TRUE(model->errorMessage());
    // The start-up reason is held apart from the current message: clearing the message does not
    // lose it, and the user learns again why nothing can be indexed.
    EXPECT_EQ(*model->errorMessage(), startup);
    EXPECT_FALSE(model->isIndexing());
}

TEST_F(ModelTest, SeedingFailureCountsAsAStoreThatCannotOpen) {
    // Here the store opens and fails one step later, at seeding. The model then gives the store up
    // entirely and does not go on with a half-prepared one.
    rig.store->failures["seed"] = "readonly database";
    auto model = rig.make();
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->startsWith("Failed to initialize Zavri database: "));
    EXPECT_TRUE(model->errorMessage()->contains("readonly database"));
    EXPECT_FALSE(model->hasStore());
}

TEST_F(ModelTest, ServerThatCannotBindStillLoadsTheLists) {
    // The store is fine and only the server fails. The two are independent: the error is shown,
    // but the lists are still loaded.
    rig.serverFailure = "Address already in use";
    rig.store->nodes = {node("a", MemoryLayer::l0)};
    auto model = rig.make();
    ASSERT_TRUE(model->errorMessage());
    // The cause right after the port, so that the sidebar's three lines show it.
    EXPECT_EQ(*model->errorMessage(), QStringLiteral("HTTP daemon could not bind :7370 \u2014 Address already in use"));
    EXPECT_FALSE(model->serverRunning());
    // The port is still known although nothing listens on it, since the message has to name it.
    EXPECT_EQ(model->serverPort(), 7370);
    EXPECT_EQ(ids(model->nodes()), std::vector<std::string>{"a"});
}

TEST_F(ModelTest, StartsServerAndLoadsEverything) {
    rig.store->nodes = {node("a", MemoryLayer::l1), node("b", MemoryLayer::l0)};
    rig.store->stats.nodeCount = 2;
    auto model = rig.make();
    EXPECT_TRUE(model->serverRunning());
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(model->nodes().size(), 2u);
    ASSERT_TRUE(model->stats());
    EXPECT_EQ(model->stats()->serverPort, 7370);
    EXPECT_EQ(rig.store->lastActivityLimit, 80);
    // No beam has been triggered yet. The distant past makes any age computed from this value far
    // longer than a beam lasts.
    EXPECT_EQ(model->beamStartedAt(), DedozIvoZedar::kDistantPast);
    EXPECT_EQ(model->selectedTab(), StudioTab::graph);
    EXPECT_EQ(model->graphMode(), GraphRenderMode::gource);
    EXPECT_EQ(model->enabledLayers().size(), 5u);
}

// ---------------------------------------------------------------------------
// Reload

TEST_F(ModelTest, ReloadIsAllOrNothing) {
    // The five reads that make up a reload, each failing in turn. When a late one fails, the
    // earlier ones have already succeeded, so the model must hold their results back until the
    // whole set is there.
    for (const char* failing : {"allNodes", "allEdges", "listRepos", "recentActivity", "stats"}) {
        SCOPED_TRACE(failing);
        // A rig of its own for each pass, so that lists and failures do not carry over.
        ModelRig local;
        local.store->nodes = {node("a", MemoryLayer::l0)};
        local.store->edges = {edge("a", "a")};
        local.store->repos = {WatchedRepository{"repo-1", "one", "/one", 1, 1, 0}};
        local.store->activity = {ActivityEvent{"ev", 0, "agent", "query", "", 0, 0, {}}};
        local.store->stats.nodeCount = 1;
        auto model = local.make();

        // The new contents differ from the old in each list: two nodes with other ids, and nothing
        // in the rest. A partly applied reload would show up in one of the counts below.
        local.store->nodes = {node("b", MemoryLayer::l0), node("c", MemoryLayer::l4)};
        local.store->edges = {};
        local.store->repos = {};
        local.store->activity = {};
        local.store->stats.nodeCount = 2;
        // Registered after start-up, so the first load succeeds and only the reload runs into it.
        local.store->failures[failing] = "boom";
        model->reload();
        ASSERT_TRUE(model->errorMessage());
        EXPECT_TRUE(model->errorMessage()->startsWith("Reload failed: "));
        EXPECT_TRUE(model->errorMessage()->contains("boom"));
        EXPECT_EQ(ids(model->nodes()), std::vector<std::string>{"a"});
        EXPECT_EQ(model->edges().size(), 1u);
        EXPECT_EQ(model->repos().size(), 1u);
        EXPECT_EQ(model->activity().size(), 1u);
        EXPECT_EQ(model->stats()->nodeCount, 1);
        EXPECT_EQ(model->selectedNode()->id, "a");
    }
}

// Most reloads follow no change of the graph (a query, an agent's read): the nodes and edges
// are read again only when the store's stamp of them moved, or when it cannot tell.
TEST_F(ModelTest, ReloadReadsTheGraphOnlyWhenItsStampMoved) {
    rig.store->nodes = {node("a", MemoryLayer::l0)};
    rig.store->graphStamp = VirerIruzorav::GraphStamp{7, 1};
    auto model = rig.make();
    // Start-up has already read the graph once, so the checks below compare with these counts and
    // not with zero.
    const int nodeReads = rig.store->allNodesCalls;
    const int edgeReads = rig.store->allEdgesCalls;

    // Activity changes while the stamp does not, to show that skipping the graph does not skip the
    // other lists.
    rig.store->activity = {ActivityEvent{"ev", 0, "agent", "query", "", 0, 0, {}}};
    model->reload();
    model->runQuery("anything", 900, false, std::nullopt, "studio");
    EXPECT_EQ(rig.store->allNodesCalls, nodeReads);
    EXPECT_EQ(rig.store->allEdgesCalls, edgeReads);
    EXPECT_EQ(model->activity().size(), 1u); // everything else is read as before
    EXPECT_EQ(ids(model->nodes()), std::vector<std::string>{"a"});

    // Another process wrote: the stamp moved.
    rig.store->nodes.push_back(node("b", MemoryLayer::l4));
    // From 7 to 8: a different generation is enough for the nodes to be read again, and "b"
    // appears.
    rig.store->graphStamp->generation = 8;
    model->reload();
    EXPECT_EQ(ids(model->nodes()), (std::vector<std::string>{"a", "b"}));

    // A failed read keeps nothing, the stamp included: the next reload reads again.
    rig.store->nodes.push_back(node("c", MemoryLayer::l4));
    rig.store->graphStamp->generation = 9;
    // The stats fail, though the nodes may have been read by then. If generation 9 were remembered
    // anyway, the next reload would find the stamp unchanged, skip the graph and never show "c".
    rig.store->failures["stats"] = "busy";
    model->reload();
    rig.store->failures.clear();
    model->reload();
    EXPECT_EQ(ids(model->nodes()), (std::vector<std::string>{"a", "b", "c"}));

    // A store that cannot tell is read every time.
    rig.store->graphStamp.reset();
    rig.store->nodes.pop_back();
    model->reload();
    EXPECT_EQ(ids(model->nodes()), (std::vector<std::string>{"a", "b"}));
}

// Forty queries of megabytes must not hold the application at gigabytes: the model keeps the
// part of an event's text that a screen can show.
TEST_F(ModelTest, ActivityDetailIsKeptOnlyAsFarAsTheScreensShowIt) {
    // 4 << 20 is 4,194,304 letters, far above what is kept, after one letter that takes two bytes
    // in UTF-8.
    const std::string huge = "\u00e9" + std::string(4 << 20, 'q');
    rig.store->activity = {ActivityEvent{"big", 0, "agent", "query", huge, 0, 0, {"n1"}},
                           ActivityEvent{"small", 0, "agent", "query", "short detail", 0, 0, {}}};
    auto model = rig.make();
    ASSERT_EQ(model->activity().size(), 2u);
    const std::string& kept = model->activity()[0].detail;
    // The limit counts characters, not bytes: the accented letter uses one place,
    // kShownDetailCharacters - 1 letters follow, and the ellipsis comes on top. Cutting by bytes
    // would keep one letter less and could split a character.
    EXPECT_EQ(kept, "\u00e9" + std::string(DedozIvoZedar::kShownDetailCharacters - 1, 'q') + "\u2026");
    // Only the text is shortened. The targets remain complete, as does a detail below the limit.
    EXPECT_EQ(model->activity()[0].targetNodeIds, std::vector<std::string>{"n1"});
    EXPECT_EQ(model->activity()[1].detail, "short detail");
}

TEST_F(ModelTest, AutomaticSelectionPrefersArchitectureOrDecision) {
    struct Case {
        std::vector<MemoryNode> nodes;
        std::optional<std::string> expected;
    };
    // The first node in the store's order that is l0 or l4 wins, and neither layer outranks the
    // other: "b" in the first row, "c" in the second, where it comes earlier. Without such a node
    // the first one is taken, and an empty list selects nothing.
    const std::vector<Case> cases = {
        {{node("a", MemoryLayer::l1), node("b", MemoryLayer::l0), node("c", MemoryLayer::l4)}, "b"},
        {{node("a", MemoryLayer::l1), node("c", MemoryLayer::l4), node("b", MemoryLayer::l0)}, "c"},
        {{node("x", MemoryLayer::l2), node("y", MemoryLayer::l3)}, "x"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        ModelRig local;
        local.store->nodes = c.nodes;
        auto model = local.make();
        if (c.expected) {
            ASSERT_TRUE(model->selectedNode());
            EXPECT_EQ(model->selectedNode()->id, *c.expected);
        } else {
            EXPECT_FALSE(model->selectedNode());
        }
    }
}

TEST_F(ModelTest, SelectionTakesTheFreshCopyAndKeepsAVanishedNode) {
    rig.store->nodes = {node("a", MemoryLayer::l0), node("b", MemoryLayer::l2)};
    auto model = rig.make();
    // "b" is not what the automatic choice would give, since "a" is in l0. If the selection were
    // made anew on a reload, it would jump to "a".
    model->setSelectedNode(rig.store->nodes[1]);

    // The model holds a copy of the selected node. The reload finds the node of the same id and
    // replaces that copy, so the details on screen do not go stale.
    rig.store->nodes[1].label = "renamed";
    model->reload();
    EXPECT_EQ(model->selectedNode()->label, "renamed");

    rig.store->nodes.pop_back();
    model->reload();
    ASSERT_TRUE(model->selectedNode());
    EXPECT_EQ(model->selectedNode()->id, "b") << "a node gone from the store stays selected";
}

// ---------------------------------------------------------------------------
// Beams and status

TEST_F(ModelTest, BeamLastsEightSecondsAfterTheLatestTrigger) {
    auto model = rig.make();
    // An empty agent name is replaced by "studio".
    model->triggerBeam({"a", "b"}, "");
    EXPECT_EQ(model->activeBeamAgent(), "studio");
    // The start time comes from the rig's clock, which begins at 1000, while the beam's end comes
    // from the scheduler. The two are separate fakes, so the test has to move both.
    EXPECT_EQ(model->beamStartedAt(), 1000.0);
    rig.scheduler.advance(5000ms);
    rig.clock.set(1005);
    model->triggerBeam({"c"}, "claude");
    EXPECT_EQ(model->beamStartedAt(), 1005.0);
    // The second beam starts at 5000 ms, so this is 12,999 ms. The first beam's timer was due at
    // 8000 ms and must not have cleared its successor.
    rig.scheduler.advance(7999ms);
    EXPECT_EQ(model->activeBeamNodeIds(), std::vector<std::string>{"c"});
    EXPECT_EQ(model->activeBeamAgent(), "claude");
    // 13,000 ms, eight seconds after the second trigger: the nodes and the agent go together.
    rig.scheduler.advance(1ms);
    EXPECT_TRUE(model->activeBeamNodeIds().empty());
    EXPECT_TRUE(model->activeBeamAgent().empty());
    EXPECT_EQ(model->beamStartedAt(), 1005.0) << "the start time stays";
}

TEST_F(ModelTest, StatusClearsTheErrorAndGoesAfterFourAndAHalfSeconds) {
    auto model = rig.make();
    model->setErrorMessage(QStringLiteral("old failure"));
    model->showStatus(QStringLiteral("first"));
    EXPECT_FALSE(model->errorMessage());
    // The first status was due to go at 4500 ms. The second, shown at 3000 ms, lasts until 7500
    // ms, so at 7499 ms it must still be there.
    rig.scheduler.advance(3000ms);
    model->showStatus(QStringLiteral("second"));
    rig.scheduler.advance(4499ms);
    EXPECT_EQ(model->statusMessage(), QStringLiteral("second"));
    // Setting an error leaves the status in place. Both are present for the last millisecond, and
    // the timer then takes away only the status.
    model->setErrorMessage(QStringLiteral("new failure"));
    rig.scheduler.advance(1ms);
    EXPECT_FALSE(model->statusMessage());
    EXPECT_EQ(model->errorMessage(), QStringLiteral("new failure")) << "the timer never touches the error";
}

// ---------------------------------------------------------------------------
// Live events

TEST_F(ModelTest, LiveEventsBeamReportAndShareOneReload) {
    struct Case {
        std::string action;
        std::vector<std::string> targets;
        std::optional<QString> status;
    };
    // The first three actions are reported in the status, with the number of targets even when it
    // is zero. "mcp" and "index" stay silent, though "mcp" still beams its target.
    const std::vector<Case> cases = {
        {"query", {"a", "b", "c"}, QStringLiteral("claude \u00B7 query (3 nodes)")},
        {"remember", {"m"}, QStringLiteral("claude \u00B7 remember (1 nodes)")},
        {"supersede", {}, QStringLiteral("claude \u00B7 supersede (0 nodes)")},
        {"mcp", {"a"}, std::nullopt},
        {"index", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        ModelRig local;
        auto model = local.make();
        const int reloadsBefore = local.store->allNodesCalls;
        model->handleLiveEvent("claude", c.action, c.targets);
        EXPECT_EQ(model->activeBeamNodeIds(), c.targets);
        // An event without targets starts no beam, so no agent name may appear either.
        EXPECT_EQ(model->activeBeamAgent(), c.targets.empty() ? "" : "claude");
        EXPECT_EQ(model->statusMessage(), c.status);
        // The reload comes 100 ms after the event, not with it. The rig's own services run the
        // read straight away, so the counter has moved when advance() returns.
        local.scheduler.advance(100ms);
        EXPECT_EQ(local.store->allNodesCalls, reloadsBefore + 1) << "every event reloads";
    }
}

TEST_F(ModelTest, BurstOfEventsReloadsOncePerWindow) {
    auto model = rig.make();
    const int before = rig.store->allNodesCalls;
    for (int i = 0; i < 50; ++i) {
        model->handleLiveEvent("agent", "query", {"n" + std::to_string(i)});
        rig.scheduler.advance(1ms);
    }
    // 50 events over 50 ms: one reload at 100 ms, none earlier.
    EXPECT_EQ(rig.store->allNodesCalls, before);
    // 100 ms after the first event. Later events do not push the reload back: if each restarted
    // the wait, it would come about 149 ms after the first, and steady traffic could hold it off
    // for good.
    rig.scheduler.advance(50ms);
    EXPECT_EQ(rig.store->allNodesCalls, before + 1);
    // Beams are not merged: each event replaces the one before, so the last one shows.
    EXPECT_EQ(model->activeBeamNodeIds(), std::vector<std::string>{"n49"});
    EXPECT_EQ(model->statusMessage(), QStringLiteral("agent \u00B7 query (1 nodes)"));
    rig.scheduler.advance(1000ms);
    EXPECT_EQ(rig.store->allNodesCalls, before + 1) << "no reload without events";
}

TEST_F(ModelTest, ServerThreadEventsArriveOnTheUiThread) {
    auto model = rig.make();
    ASSERT_TRUE(rig.server->sink);
    ActivityEvent event;
    event.agent = "cursor";
    event.action = "query";
    event.targetNodeIds = {"x", "y"};
    // Calls the sink the way the server does, from a thread of its own. The thread is joined at
    // once because it holds a reference to the local event.
    std::thread serverThread([&] { rig.server->sink(event); });
    serverThread.join();
    EXPECT_TRUE(model->activeBeamNodeIds().empty()) << "nothing happens on the server's thread";
    // The event was queued for this thread and takes effect once its event loop runs.
    ASSERT_TRUE(processEventsUntil([&] { return !model->activeBeamNodeIds().empty(); }));
    EXPECT_EQ(model->activeBeamNodeIds(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("cursor \u00B7 query (2 nodes)"));
}

TEST_F(ModelTest, AgentEventReloadsReadAwayFromTheUiThread) {
    std::vector<std::function<void()>> jobs;
    DedozIvoZedarServices services = rig.services();
    // Jobs are collected and not run, so the test decides when a read happens and on which thread.
    // The list is declared before the model and therefore outlives it.
    services.runOffThread = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    rig.store->nodes = {node("a", MemoryLayer::l0)};
    DedozIvoZedar model(services);
    // The first load does not go through runOffThread, so the model has its lists when the
    // constructor returns.
    ASSERT_TRUE(jobs.empty()) << "start-up reads at once";

    rig.store->nodes = {node("a", MemoryLayer::l0), node("b", MemoryLayer::l1)};
    model.handleLiveEvent("agent", "remember", {"b"});
    // The window of the first event closes and hands out one read, which stays pending until the
    // test runs the job.
    rig.scheduler.advance(100ms);
    ASSERT_EQ(jobs.size(), 1u);
    // More events while the read is out: no second read yet.
    model.handleLiveEvent("agent", "remember", {"b"});
    // A full window later there is still one job: while a read is out, new events are only noted.
    // Reads therefore cannot pile up behind a slow store.
    rig.scheduler.advance(100ms);
    EXPECT_EQ(jobs.size(), 1u);

    // Reads the store on another thread. After the join the result is waiting in this thread's
    // event queue, and the model still shows the old list.
    std::thread worker(jobs[0]);
    worker.join();
    EXPECT_EQ(model.nodes().size(), 1u) << "results are applied on the UI thread only";
    ASSERT_TRUE(processEventsUntil([&] { return model.nodes().size() == 2; }));
    // The events noted meanwhile open a new window once the result has been applied, and it ends
    // in the second job.
    rig.scheduler.advance(100ms);
    EXPECT_EQ(jobs.size(), 2u) << "one more read for the events that came meanwhile";

    // A reload on the UI thread while a read is out: that read's result is not trusted,
    // and another read follows.
    rig.store->nodes = {node("a", MemoryLayer::l0)};
    // Reads on this thread at once, while jobs[1] has been handed out but not run. From now on the
    // result of jobs[1] counts as overtaken.
    model.reload();
    EXPECT_EQ(model.nodes().size(), 1u);
    // "c" is put in before jobs[1] runs, so its result can be recognised. It would raise the count
    // to two if it were applied, but the count stays at one.
    rig.store->nodes = {node("a", MemoryLayer::l0), node("c", MemoryLayer::l2)};
    jobs[1]();
    QCoreApplication::processEvents();
    EXPECT_EQ(model.nodes().size(), 1u);
    // Dropping a result must not lose the events behind it, so another read is due one window
    // later. That one brings "c".
    rig.scheduler.advance(100ms);
    ASSERT_EQ(jobs.size(), 3u);
    jobs[2]();
    ASSERT_TRUE(processEventsUntil([&] { return model.nodes().size() == 2; }));
    EXPECT_EQ(model.nodes()[1].id, "c");
}

TEST_F(ModelTest, StartsFromTheGraphsPictureAndReadsTheWholeNodesAwayFromTheUiThread) {
    // With the graph's picture at hand (a current prepared file), the first lists are the
    // picture's: no node is read whole on the UI thread, and nothing is selected from it.
    // The whole nodes, read off the UI thread a moment later, replace it and choose.
    std::vector<std::function<void()>> jobs;
    DedozIvoZedarServices services = rig.services();
    services.runOffThread = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    rig.store->graphStamp = VirerIruzorav::GraphStamp{7, 1, 3};
    // "a" gets texts so that the last check can tell the whole node from the part of it that the
    // graph's picture holds.
    MemoryNode a = node("a", MemoryLayer::l0);
    a.summary = "The whole node";
    a.content = "Read after the picture.";
    MemoryNode b = node("b", MemoryLayer::l2);
    b.parentId = "a";
    rig.store->nodes = {a, b};
    rig.store->edges = {edge("a", "b")};
    // The picture is cut from the same two nodes and the same edge, so it is current for the stamp
    // set above.
    rig.store->picture = VirerIruzorav::GraphPicture{{graphPartOf(a), graphPartOf(b)}, {edge("a", "b")}};
    DedozIvoZedar model(services);
    // No full read of nodes or edges took place in the constructor; the lists below come from the
    // picture.
    EXPECT_EQ(rig.store->allNodesCalls, 0);
    EXPECT_EQ(rig.store->allEdgesCalls, 0);
    EXPECT_EQ(model.nodes(), rig.store->picture->nodes);
    EXPECT_EQ(model.edges(), rig.store->edges);
    EXPECT_FALSE(model.selectedNode());
    // The read of the whole nodes is not handed out during construction either. It waits for the
    // usual 100 ms window, so the first screen is not held up.
    EXPECT_TRUE(jobs.empty());

    rig.scheduler.advance(100ms);
    ASSERT_EQ(jobs.size(), 1u);
    // The job runs on this thread here, yet its result still goes through the event loop, hence
    // the wait that follows.
    jobs[0]();
    ASSERT_TRUE(processEventsUntil([&] { return model.nodes() == rig.store->nodes; }));
    EXPECT_EQ(rig.store->allNodesCalls, 1);
    ASSERT_TRUE(model.selectedNode());
    // The selection was made from the whole nodes. Had it been made from the picture, the details
    // would open without their text.
    EXPECT_EQ(model.selectedNode()->content, "Read after the picture.");
}

TEST_F(ModelTest, UnchangedListsAreNotAnnouncedAgain) {
    rig.store->nodes = {node("a", MemoryLayer::l0)};
    auto model = rig.make();
    int nodeSignals = 0, activitySignals = 0;
    // Connected after construction, so the signals of the first load are not counted.
    QObject::connect(model.get(), &DedozIvoZedar::nodesChanged, [&] { ++nodeSignals; });
    QObject::connect(model.get(), &DedozIvoZedar::activityChanged, [&] { ++activitySignals; });
    model->reload();
    EXPECT_EQ(nodeSignals, 0);
    // Only the activity differs now, so only its signal is sent. Views of the graph are spared a
    // rebuild for each new event.
    rig.store->activity = {ActivityEvent{"e", 1, "agent", "query", "", 0, 0, {}}};
    model->reload();
    EXPECT_EQ(nodeSignals, 0);
    EXPECT_EQ(activitySignals, 1);
    // The id is unchanged and just the label differs: the comparison covers the nodes' contents,
    // not merely which nodes there are.
    rig.store->nodes[0].label = "changed";
    model->reload();
    EXPECT_EQ(nodeSignals, 1);
    EXPECT_EQ(model->selectedNode()->label, "changed");
}

// ---------------------------------------------------------------------------
// Filters and layers

TEST_F(ModelTest, ToggleLayerNeverEmptiesTheSet) {
    auto model = rig.make();
    // Turns four of the five layers off, leaving l4. Toggling l4 is then ignored, since an empty
    // set would blank the graph, while switching l2 back on works as usual.
    for (MemoryLayer layer : {MemoryLayer::l0, MemoryLayer::l1, MemoryLayer::l2, MemoryLayer::l3})
        model->toggleLayer(layer);
    EXPECT_EQ(model->enabledLayers(), std::set<MemoryLayer>{MemoryLayer::l4});
    model->toggleLayer(MemoryLayer::l4);
    EXPECT_EQ(model->enabledLayers(), std::set<MemoryLayer>{MemoryLayer::l4});
    model->toggleLayer(MemoryLayer::l2);
    EXPECT_EQ(model->enabledLayers(), (std::set<MemoryLayer>{MemoryLayer::l2, MemoryLayer::l4}));
}

TEST_F(ModelTest, GraphFiltersByLayerAndRepository) {
    rig.store->nodes = {node("a0", MemoryLayer::l0, "A"), node("a2", MemoryLayer::l2, "A"),
                        node("b0", MemoryLayer::l0, "B"), node("d", MemoryLayer::l4, "A")};
    // The edge to "missing" has no node at its far end and is left out even without a filter,
    // which makes three of four.
    rig.store->edges = {edge("a0", "a2"), edge("a0", "b0"), edge("d", "a0"), edge("a2", "missing")};
    auto model = rig.make();
    EXPECT_EQ(model->filteredGraphEdges().size(), 3u);

    model->setSelectedRepoFilter(std::string("A"));
    EXPECT_EQ(ids(model->filteredGraphNodes()), (std::vector<std::string>{"a0", "a2", "d"}));
    std::vector<std::string> edgeIds;
    for (const auto& e : model->filteredGraphEdges()) edgeIds.push_back(e.id);
    // Filter A hides b0 and with it the edge a0-b0: an edge is shown only while both its ends are.
    // The remaining two keep the store's order.
    EXPECT_EQ(edgeIds, (std::vector<std::string>{"edge-a0-a2", "edge-d-a0"}));

    // Works together with the repository filter: a2 goes as well and takes a0-a2 with it, leaving
    // the edge from d to a0.
    model->toggleLayer(MemoryLayer::l2);
    EXPECT_EQ(ids(model->filteredGraphNodes()), (std::vector<std::string>{"a0", "d"}));
    ASSERT_EQ(model->filteredGraphEdges().size(), 1u);
    EXPECT_EQ(model->filteredGraphEdges()[0].id, "edge-d-a0");
}

// ---------------------------------------------------------------------------
// Server stop

TEST_F(ModelTest, StoppingTwiceStopsTheServerOnce) {
    auto model = rig.make();
    model->stopServer();
    EXPECT_EQ(rig.server->stops, 1);
    EXPECT_EQ(rig.server->destroyed, 1) << "the server's thread is joined at once";
    EXPECT_FALSE(model->serverRunning());
    // The first call has already destroyed the server, so there is nothing left to stop. The
    // model's destruction can thus follow a stop by hand without a second one.
    model->stopServer();
    EXPECT_EQ(rig.server->stops, 1);
    EXPECT_FALSE(model->serverRunning());
}

TEST_F(ModelTest, ServerStopsAtQuitAndBeforeTheModelGoes) {
    {
        auto model = rig.make();
        // Fires the signal by name, so that its handlers run without the application really
        // ending.
        QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
        EXPECT_EQ(rig.server->stops, 1) << "stopped directly, not through the event loop";
        EXPECT_FALSE(model->serverRunning());
    }
    // A fresh rig, because the server above was stopped by the quit signal. Here the end of the
    // model is the only thing that can take the server down.
    ModelRig other;
    { auto model = other.make(); }
    EXPECT_EQ(other.server->destroyed, 1);
}

// ---------------------------------------------------------------------------
// Theme

TEST_F(ModelTest, StoredThemeIsReadAndNotWrittenBack) {
    struct Case {
        std::optional<QString> stored;
        VarazivOredeVivu expected;
    };
    // Only the exact lower-case words are accepted. "Light", an empty text and a missing key all
    // give dark.
    const std::vector<Case> cases = {
        {std::nullopt, VarazivOredeVivu::dark},
        {QStringLiteral("light"), VarazivOredeVivu::light},
        {QStringLiteral("system"), VarazivOredeVivu::system},
        {QStringLiteral("Light"), VarazivOredeVivu::dark},
        {QStringLiteral(""), VarazivOredeVivu::dark},
        {QStringLiteral("dark"), VarazivOredeVivu::dark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<none>").toStdString());
        {
            // The rows share the fixture's folder, so each begins by emptying it. The scope ends
            // before the next value is stored.
            QSettings settings(QStringLiteral("Zavri"), QStringLiteral("Zavri"));
            settings.clear();
        }
        if (c.stored) storeTheme(*c.stored);
        ModelRig local;
        auto model = local.make();
        EXPECT_EQ(model->themeMode(), c.expected);
        // A text that is not understood stays as it was stored: start-up falls back to dark in
        // memory without overwriting it.
        EXPECT_EQ(storedTheme(), c.stored.value_or(QStringLiteral("<none>")));
        ASSERT_EQ(local.applied.size(), 1u) << "construction applies the theme once";
        EXPECT_EQ(local.applied.back(), c.expected);
    }
}

TEST_F(ModelTest, ThemeCycleAndToggleStoreAndApply) {
    auto model = rig.make();
    // Nothing is stored yet, so the model starts dark. The cycle goes dark, light, system and back
    // to dark, and each step is stored as it is taken.
    model->cycleThemeMode();
    EXPECT_EQ(model->themeMode(), VarazivOredeVivu::light);
    EXPECT_EQ(storedTheme(), QStringLiteral("light"));
    model->cycleThemeMode();
    EXPECT_EQ(storedTheme(), QStringLiteral("system"));
    model->cycleThemeMode();
    EXPECT_EQ(model->themeMode(), VarazivOredeVivu::dark);
    EXPECT_EQ(storedTheme(), QStringLiteral("dark"));
    EXPECT_EQ(rig.applied.back(), VarazivOredeVivu::dark);

    model->toggleLightDark();
    EXPECT_EQ(model->themeMode(), VarazivOredeVivu::light);
    model->toggleLightDark();
    EXPECT_EQ(model->themeMode(), VarazivOredeVivu::dark);

    // From the system mode the toggle goes by what is on screen: a dark system gives light, a
    // light one gives dark. The result is a fixed mode, so the model stops following the system.
    for (bool systemDark : {true, false}) {
        rig.systemDark = systemDark;
        model->setThemeMode(VarazivOredeVivu::system);
        model->toggleLightDark();
        EXPECT_EQ(model->themeMode(), systemDark ? VarazivOredeVivu::light : VarazivOredeVivu::dark);
    }

    // A second rig has its own store, server and scheduler and shares only the settings folder
    // with the first, which is what a restart leaves behind.
    ModelRig next;
    auto restarted = next.make();
    EXPECT_EQ(restarted->themeMode(), model->themeMode()) << "the choice survives a restart";
}
