// The model's user actions over fakes: query, focus, export, indexing on its worker
// thread, repository removal, client configuration and the zavri-mcp lookup.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QUrl>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

#include "ModelFakes.hpp"
#include "DirozIzoz/WebStudio.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "DedozIvoZedar/MCPBinaryLookup.hpp"
#include "RovorovUdoze/Vozudod.hpp"

using namespace zavri;
using namespace zavri::Testing;
using namespace std::chrono_literals;

namespace {

// Fixture for the tests that drive a model built by rig.make() and compare its public state with
// the call counters and recorded arguments of the rig's fakes. Whatever the model must meet while
// it is being constructed has to be put into the rig before make(). The rig is declared after the
// folder and so is destroyed before it, and a model local to a test body goes before both.
class ActionsTest : public ::testing::Test {
protected:
    // The per-user settings path is moved into the temporary folder before a test builds its
    // model, so that the model neither reads nor changes the settings of whoever runs the tests.
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, temp.filePath("config"));
    }

    // The hit has its node set and nothing else. The layer is l2 because the query tests go by ids
    // and order, not by layer.
    QueryHit hit(const std::string& id) {
        QueryHit h;
        h.node = node(id, MemoryLayer::l2);
        return h;
    }

    QTemporaryDir temp;
    ModelRig rig;
};

// A gate the fake indexer waits at, so a test can act while a run is in progress.
struct Gate {
    // Guards both flags, which the test's thread and the worker each read or write.
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    // Runs on the worker. It sets entered before sleeping, so a test that sees the flag knows the
    // run is inside the indexer. The wait gives up the lock while asleep, which lets hasEntered()
    // and release() take it. The predicate handles spurious wake-ups and a gate that was opened
    // before the worker arrived.
    void waitToPass() {
        std::unique_lock<std::mutex> guard(lock);
        entered = true;
        changed.notify_all();
        changed.wait(guard, [this] { return open; });
    }
    // The gate stays open from here on, so a later arrival passes without waiting. A test that
    // leaves it closed keeps its worker blocked, and destroying the model then waits for a run
    // that cannot end.
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
    // Meant for polling from processEventsUntil, so that the UI thread keeps handling events
    // instead of blocking on the condition variable.
    bool hasEntered() {
        std::lock_guard<std::mutex> guard(lock);
        return entered;
    }
};

// Name and path are the same for each repository made here, so the tests tell them apart by id
// alone.
WatchedRepository repo(const std::string& id, int64_t files, int64_t nodes) {
    return WatchedRepository{id, "demo", "/src/demo", files, nodes, 0};
}

} // namespace

// ---------------------------------------------------------------------------
// Query and focus

TEST_F(ActionsTest, BlankQueryDoesNothing) {
    auto model = rig.make();
    // Taken after construction, because start-up reads the nodes too. The check below is therefore
    // about the query alone.
    const int reloads = rig.store->allNodesCalls;
    // Text of spaces, tabs and line breaks counts as empty. The call returns an empty optional
    // before it reaches the store, and leaves no message of either kind.
    EXPECT_FALSE(model->runQuery(" \n\t ", 900, false, std::nullopt, "studio"));
    EXPECT_EQ(rig.store->queryCalls, 0);
    EXPECT_EQ(rig.store->allNodesCalls, reloads);
    EXPECT_FALSE(model->statusMessage());
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(ActionsTest, QueryWithHitsBeamsSelectsAndReports) {
    rig.store->nodes = {node("arch", MemoryLayer::l0)};
    QueryResponse response;
    response.elapsedMs = 12.5;
    // A half on purpose: the status shows 62.5 as 63%, so halves round up here, where rounding to
    // even would give 62.
    response.savingsPct = 62.5;
    response.hits = {hit("h1"), hit("h2"), hit("h3")};
    rig.store->queryResponse = response;
    auto model = rig.make();
    // The baseline after start-up. The single extra read checked below is the reload that follows
    // a successful query.
    const int reloads = rig.store->allNodesCalls;

    auto result = model->runQuery("  token budget \n", 900, false, std::nullopt, "menubar");
    ASSERT_TRUE(result);
    // The store receives the text with the blanks and the line break at its ends removed, and the
    // agent name unchanged.
    EXPECT_EQ(rig.store->lastQueryText, "token budget");
    EXPECT_EQ(rig.store->lastQueryAgent, "menubar");
    EXPECT_EQ(model->lastQueryResponse()->hits.size(), 3u);
    EXPECT_EQ(model->activeBeamNodeIds(), (std::vector<std::string>{"h1", "h2", "h3"}));
    EXPECT_EQ(model->activeBeamAgent(), "menubar");
    // h1 is not among the store's nodes, which hold just "arch". The selection thus comes from the
    // hit's own node, and it survives the reload that the query sets off.
    EXPECT_EQ(model->selectedNode()->id, "h1");
    EXPECT_EQ(rig.store->allNodesCalls, reloads + 1);
    // The latency part is built with the same formatter the application has, so this check pins
    // the sentence around it and not the number format.
    EXPECT_EQ(*model->statusMessage(), QStringLiteral("Recalled 3 nodes \u00B7 ") + Vozudod::formatLatency(12.5) +
                                           QStringLiteral(" \u00B7 63% saved"));
}

TEST_F(ActionsTest, QueryWithoutHitsKeepsBeamAndSelection) {
    rig.store->nodes = {node("arch", MemoryLayer::l0)};
    auto model = rig.make();
    // A beam that is already showing, so that the test can see whether an empty result would wipe
    // it.
    model->triggerBeam({"old"}, "agent");
    auto result = model->runQuery("nothing matches", 900, false, std::nullopt, "playground");
    ASSERT_TRUE(result);
    // The response is kept even with no hits in it. Only the beam and the selection depend on
    // there being a hit.
    EXPECT_TRUE(model->lastQueryResponse());
    EXPECT_EQ(model->activeBeamNodeIds(), std::vector<std::string>{"old"});
    // "arch" was selected automatically at start-up, since it is the only node.
    EXPECT_EQ(model->selectedNode()->id, "arch");
    EXPECT_TRUE(model->statusMessage()->startsWith("Recalled 0 nodes \u00B7 "));
}

TEST_F(ActionsTest, FailedQueryReportsAndKeepsTheLastResponse) {
    // Failures are keyed by store call. Only the query fails here, so the model still starts with
    // a working store.
    rig.store->failures["query"] = "malformed MATCH";
    auto model = rig.make();
    EXPECT_FALSE(model->runQuery("x", 900, false, std::nullopt, "studio"));
    EXPECT_TRUE(model->errorMessage()->startsWith("Query failed: "));
    EXPECT_TRUE(model->errorMessage()->contains("malformed MATCH"));
    // No query succeeded before this one, so there is no earlier response to keep, and the failed
    // one must not leave an empty response behind.
    EXPECT_FALSE(model->lastQueryResponse());
}

// ---------------------------------------------------------------------------
// The memory forms' writes

// A stored note is selected and beamed for the agent that wrote it; a failed write changes
// neither and its outcome carries the model's error message.
TEST_F(ActionsTest, RememberSelectsBeamsForTheWritingAgentOrSaysWhyNot) {
    rig.store->nodes = {node("arch", MemoryLayer::l0)};
    auto model = rig.make();
    RememberRequest request;
    request.label = "Use WAL";
    request.layer = MemoryLayer::l4;
    request.agent = "menubar";

    const MemoryWriteOutcome stored = model->remember(request, 0);
    ASSERT_TRUE(stored.stored());
    EXPECT_TRUE(stored.error.isEmpty());
    EXPECT_EQ(model->selectedNode()->id, stored.node->id);
    EXPECT_EQ(model->activeBeamNodeIds(), std::vector<std::string>{stored.node->id});
    EXPECT_EQ(model->activeBeamAgent(), "menubar");
    EXPECT_EQ(model->statusMessage(), std::optional<QString>("Stored L4 memory: Use WAL"));
    EXPECT_FALSE(model->errorMessage());

    // The same request again, now with a failing store. What the first write left behind serves as
    // the reference for "nothing changed".
    rig.store->failures["remember"] = "disk I/O error";
    const MemoryWriteOutcome failed = model->remember(request, 0);
    EXPECT_FALSE(failed.stored());
    // The text has two layers: the store's exception puts the SQLite code before the cause, and
    // the model puts the name of the action before that. The form gets the same string that the
    // model shows.
    EXPECT_EQ(failed.error, "Remember failed: SQLite error (1): disk I/O error");
    EXPECT_EQ(model->errorMessage(), std::optional<QString>(failed.error));
    EXPECT_EQ(model->selectedNode()->id, stored.node->id);
}

TEST_F(ActionsTest, FocusSelectsSwitchesToGraphAndBeams) {
    // Start-up selects "a", the l0 node. That makes it visible below that an unknown id leaves the
    // selection alone.
    rig.store->nodes = {node("a", MemoryLayer::l0), node("b", MemoryLayer::l2)};
    auto model = rig.make();
    model->setSelectedTab(StudioTab::vault);
    // The id is looked up before anything changes. With no match the tab, the selection and the
    // beam all stay, so a stale link cannot throw the user out of the vault tab.
    model->focusNode("missing");
    EXPECT_EQ(model->selectedTab(), StudioTab::vault);
    EXPECT_EQ(model->selectedNode()->id, "a");
    EXPECT_TRUE(model->activeBeamNodeIds().empty());

    model->focusNode("b");
    EXPECT_EQ(model->selectedTab(), StudioTab::graph);
    EXPECT_EQ(model->selectedNode()->id, "b");
    EXPECT_EQ(model->activeBeamNodeIds(), std::vector<std::string>{"b"});
    // A focus has no agent behind it, so its beam is shown under the studio's own name.
    EXPECT_EQ(model->activeBeamAgent(), "studio");
}

// ---------------------------------------------------------------------------
// Export

TEST_F(ActionsTest, ExportToClipboard) {
    // The tags are there to show that the text is handled as plain text: anything that treated it
    // as rich text would drop or rewrite them.
    rig.store->agentsMarkdown = "# AGENTS.md\nremember <b>this</b>\n";
    auto model = rig.make();
    // With false the text goes to the clipboard and no save panel is opened.
    model->exportAgentsMd(false);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(rig.store->agentsMarkdown));
    EXPECT_EQ(*model->statusMessage(), QStringLiteral("Copied AGENTS.md to clipboard"));
    EXPECT_EQ(rig.panels.saveCalls, 0);
}

TEST_F(ActionsTest, ExportToFileCancelSaveAndFailure) {
    // The accented letters take two bytes each in UTF-8, so the byte comparison further down would
    // fail if the file were written in a one-byte encoding.
    rig.store->agentsMarkdown = "# AGENTS.md\n\u00e9t\u00e9\n";
    auto model = rig.make();

    // Cancel: nothing happens.
    model->exportAgentsMd(true);
    // The fake panel answers with no path until saveAnswer is set, which the model takes as a
    // cancel. The panel was still asked once, with the texts checked below.
    EXPECT_EQ(rig.panels.saveCalls, 1);
    EXPECT_EQ(rig.panels.lastSaveTitle, QStringLiteral("Export AGENTS.md"));
    EXPECT_EQ(rig.panels.lastSaveMessage,
              QStringLiteral("Save distilled Zavri architectural memory and decisions to AGENTS.md."));
    EXPECT_EQ(rig.panels.lastSuggestedName, QStringLiteral("AGENTS.md"));
    EXPECT_FALSE(model->statusMessage());
    EXPECT_FALSE(model->errorMessage());
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::Files).isEmpty());

    // Save: the file holds the text in UTF-8, replacing what was there.
    const QString target = temp.filePath("AGENTS.md");
    {
        // The scope closes and flushes this handle before the model writes to the same path.
        // Without truncation the tail of the longer text would remain after the new one.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("previous content that is longer than the new one, to see it replaced whole");
    }
    rig.panels.saveAnswer = target;
    model->exportAgentsMd(true);
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().toStdString(), rig.store->agentsMarkdown);
    // The second name is the file name of the chosen target without its folder, so the status
    // stays short however deep the path is.
    EXPECT_EQ(*model->statusMessage(), QStringLiteral("Exported AGENTS.md to AGENTS.md"));

    // A folder that does not exist: the write fails and says so.
    rig.panels.saveAnswer = temp.filePath("missing/folder/AGENTS.md");
    model->exportAgentsMd(true);
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->startsWith("Export failed: "));

    // The store's export fails before any panel opens.
    rig.store->failures["export"] = "disk I/O error";
    // The text is fetched before the user is asked for a destination, so a failing store opens no
    // panel whose answer would be useless.
    const int panelsBefore = rig.panels.saveCalls;
    model->exportAgentsMd(true);
    EXPECT_EQ(rig.panels.saveCalls, panelsBefore);
    EXPECT_TRUE(model->errorMessage()->contains("disk I/O error"));
}

// ---------------------------------------------------------------------------
// Indexing

TEST_F(ActionsTest, IndexingRunsOnAWorkerAndBeamsTwelveNodes) {
    // Written by the worker and read only after the end of the run has been seen on this thread,
    // which is why it needs no lock.
    std::thread::id indexThread;
    // This runs on the worker and changes the fake store from there. That works because the model
    // holds its own reloads back while a run is in progress.
    rig.store->indexer = [&](const std::filesystem::path& folder) {
        indexThread = std::this_thread::get_id();
        EXPECT_EQ(folder, std::filesystem::path("/src/demo"));
        // 40 nodes against a beam of twelve: the expected ids are n0 to n11, the first twelve of
        // this repository. "other" stands before them in the store and must not be beamed.
        for (int i = 0; i < 40; ++i)
            rig.store->nodes.push_back(node("n" + std::to_string(i), MemoryLayer::l3, "repo-demo"));
        rig.store->repos.push_back(repo("repo-demo", 7, 40));
        return repo("repo-demo", 7, 40);
    };
    rig.store->nodes = {node("other", MemoryLayer::l0, "repo-other")};
    auto model = rig.make();
    rig.panels.folderAnswer = QStringLiteral("/src/demo");
    model->pickAndIndexFolder();
    EXPECT_EQ(rig.panels.lastAcceptLabel, QStringLiteral("Index Folder"));
    EXPECT_EQ(rig.panels.lastFolderMessage,
              QStringLiteral("Select a local repository or project directory to index into Zavri."));
    // The flag is already up when the call returns, before a single event has been handled, so a
    // second request cannot slip in between.
    EXPECT_TRUE(model->isIndexing());
    // The worker's result reaches the model through this thread's event loop. Without handling
    // events here the flag would stay up.
    ASSERT_TRUE(processEventsUntil([&] { return !model->isIndexing(); }));
    EXPECT_NE(indexThread, std::this_thread::get_id());
    EXPECT_EQ(model->repos().size(), 1u);
    // Fatal on a wrong size, since front() and back() below are undefined on an empty vector.
    ASSERT_EQ(model->activeBeamNodeIds().size(), 12u);
    EXPECT_EQ(model->activeBeamNodeIds().front(), "n0");
    EXPECT_EQ(model->activeBeamNodeIds().back(), "n11");
    EXPECT_EQ(model->activeBeamAgent(), "indexer");
    EXPECT_EQ(*model->statusMessage(), QStringLiteral("Indexed demo \u00B7 7 files \u00B7 40 nodes"));
}

TEST_F(ActionsTest, IndexingFailureReportsAndClearsTheFlag) {
    auto model = rig.make(); // the fake indexer rejects every folder
    // The rig's scheduler moves only when a test advances it, so this beam cannot run out while
    // the test waits for the worker.
    model->triggerBeam({"kept"}, "agent");
    model->indexFolder(QStringLiteral("/not/a/folder"));
    ASSERT_TRUE(processEventsUntil([&] { return !model->isIndexing(); }));
    ASSERT_TRUE(model->errorMessage());
    EXPECT_EQ(*model->errorMessage(),
              QStringLiteral("Indexing failed: ") +
                  QString::fromStdString(ZodezAzuzu::invalidDirectory("/not/a/folder").errorDescription()));
    EXPECT_EQ(model->activeBeamNodeIds(), std::vector<std::string>{"kept"});
}

TEST_F(ActionsTest, RequestsDuringARunStartNothingAndRemovalWaits) {
    Gate gate;
    // A plain int is enough: the worker changes it, and the test reads it after the run is over.
    int runs = 0;
    rig.store->indexer = [&](const std::filesystem::path&) {
        ++runs;
        gate.waitToPass();
        rig.store->repos.push_back(repo("repo-demo", 1, 0));
        return repo("repo-demo", 1, 0);
    };
    rig.store->repos = {repo("repo-old", 1, 1)};
    auto model = rig.make();
    // The filter is set to the repository that will be removed, to see it cleared once the removal
    // is done.
    model->setSelectedRepoFilter(std::string("repo-old"));
    model->indexFolder(QStringLiteral("/src/demo"));
    // From here until release() the worker sits inside the indexer, so the calls that follow fall
    // within the run.
    ASSERT_TRUE(processEventsUntil([&] { return gate.hasEntered(); }));

    // Another run, from any entry point, says so and starts nothing.
    model->indexFolder(QStringLiteral("/src/other"));
    EXPECT_EQ(*model->statusMessage(), QStringLiteral("Indexing already in progress"));
    rig.panels.folderAnswer = QStringLiteral("/src/other");
    // The refusal comes before the panel, so the user is not asked to pick a folder that would
    // then be turned down.
    model->pickAndIndexFolder();
    EXPECT_EQ(rig.panels.folderCalls, 0) << "no panel while a run is in progress";

    // Removal and reload wait for the run; the window's lists stay as they were.
    const int reloads = rig.store->allNodesCalls;
    // The request is remembered, not refused. The store sees it after the gate opens, as the
    // checks at the end show.
    model->removeRepo("repo-old");
    model->reload();
    EXPECT_TRUE(rig.store->removed.empty());
    EXPECT_EQ(rig.store->allNodesCalls, reloads);
    EXPECT_TRUE(model->isIndexing());

    gate.release();
    // No further events are handled after this wait, so the postponed removal and the reload must
    // be done by the time the flag goes down.
    ASSERT_TRUE(processEventsUntil([&] { return !model->isIndexing(); }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(rig.store->removed, std::vector<std::string>{"repo-old"});
    EXPECT_FALSE(model->selectedRepoFilter()) << "removing the filtered repository clears the filter";
    ASSERT_EQ(model->repos().size(), 1u);
    EXPECT_EQ(model->repos()[0].id, "repo-demo");
}

TEST_F(ActionsTest, ModelGoneDuringARunWaitsForIt) {
    Gate gate;
    // Lives on this stack frame, like the gate, and the worker holds references to both. A run
    // that outlived the test body would touch dead objects.
    bool finished = false;
    rig.store->indexer = [&](const std::filesystem::path&) {
        gate.waitToPass();
        finished = true;
        return repo("repo-demo", 1, 0);
    };
    auto model = rig.make();
    model->indexFolder(QStringLiteral("/src/demo"));
    ASSERT_TRUE(processEventsUntil([&] { return gate.hasEntered(); }));
    // A second thread has to open the gate, because this one is about to block in the model's
    // destructor. The 50 ms make it likely that the destruction has begun before the worker is let
    // go.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        gate.release();
    });
    // Returns only after the worker has left the indexer. This is also what makes the plain read
    // of finished below well defined.
    model.reset();
    releaser.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(rig.server->destroyed, 1);
    QCoreApplication::processEvents(); // the run's result has no model to reach: dropped
}

// ---------------------------------------------------------------------------
// Repository removal

TEST_F(ActionsTest, RemoveRepositoryKeepsAnotherFilterAndReportsFailure) {
    rig.store->repos = {repo("repo-a", 1, 1), repo("repo-b", 1, 1)};
    auto model = rig.make();
    // The filter names the repository that stays, so removing the other one has no reason to touch
    // it.
    model->setSelectedRepoFilter(std::string("repo-b"));
    model->removeRepo("repo-a");
    EXPECT_EQ(model->selectedRepoFilter(), std::optional<std::string>("repo-b"));
    EXPECT_EQ(model->repos().size(), 1u);
    EXPECT_EQ(*model->statusMessage(), QStringLiteral("Removed watched repository"));

    // Now the filtered repository itself is to go, but the store refuses. The filter may be
    // cleared only after the store has really removed it, or the window would lose its filter for
    // nothing.
    rig.store->failures["removeRepo"] = "database is locked";
    model->removeRepo("repo-b");
    EXPECT_TRUE(model->errorMessage()->startsWith("Remove repository failed: "));
    EXPECT_EQ(model->selectedRepoFilter(), std::optional<std::string>("repo-b"));
}

// ---------------------------------------------------------------------------
// Client configuration

class InstallTest : public ActionsTest {
protected:
    // The clients' configuration paths are derived from HOME, so pointing it at the temporary
    // folder keeps the tests away from real configuration files. The base set-up comes first
    // because it checks that the folder exists.
    void SetUp() override {
        ActionsTest::SetUp();
        savedHome = qgetenv("HOME");
        qputenv("HOME", temp.path().toUtf8());
    }
    // The environment belongs to the whole process, so later tests would inherit a HOME that has
    // been deleted if it were not put back.
    void TearDown() override { qputenv("HOME", savedHome); }
    QByteArray savedHome;
};

TEST_F(InstallTest, InstallWritesTheConfigAndReportsItsPath) {
    const QString binary = temp.filePath("bin/zavri-mcp");
    // The lookup's result is handed over ready-made. The binary is never created on disk, so the
    // install goes by the found flag and does not check the path again.
    rig.mcpBinary = {binary, true};
    auto model = rig.make();
    model->installMCPConfig(AgentClient::cursor);
    // The temporary home has no .cursor folder at this point, so the install has to create it as
    // well as the file.
    const QString expectedPath = temp.filePath(".cursor/mcp.json");
    ASSERT_TRUE(model->statusMessage()) << (model->errorMessage() ? model->errorMessage()->toStdString() : "");
    EXPECT_EQ(*model->statusMessage(), QStringLiteral("Installed Cursor MCP config \u2192 ") + expectedPath);
    QFile file(expectedPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains(binary.toUtf8()));
    EXPECT_TRUE(text.contains("7370"));
}

TEST_F(InstallTest, MissingBinaryWritesNothing) {
    // The path is filled in even when nothing was found: it is the place named in the error
    // message.
    rig.mcpBinary = {QStringLiteral("/usr/local/bin/zavri-mcp"), false};
    auto model = rig.make();
    model->installMCPConfig(AgentClient::claudeCode);
    ASSERT_TRUE(model->errorMessage());
    EXPECT_EQ(*model->errorMessage(), QStringLiteral("Failed to install Claude Code config: zavri-mcp was not found "
                                                     "(expected at /usr/local/bin/zavri-mcp)"));
    EXPECT_FALSE(QFile::exists(temp.filePath(".claude.json")));
    EXPECT_FALSE(model->statusMessage());
}

TEST_F(InstallTest, UnreadableConfigFailsWithTheClientsName) {
    rig.mcpBinary = {temp.filePath("zavri-mcp"), true};
    {
        QFile broken(temp.filePath(".claude.json"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        // Valid JSON, but an array where an object is needed to hold the entry. There is nothing
        // to merge into, so the install must give up instead of replacing the user's file.
        broken.write("[1, 2, 3]");
    }
    auto model = rig.make();
    model->installMCPConfig(AgentClient::claudeCode);
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->startsWith("Failed to install Claude Code config: "));
    QFile kept(temp.filePath(".claude.json"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The same bytes as before: the failure comes before the file is opened for writing.
    EXPECT_EQ(kept.readAll(), QByteArray("[1, 2, 3]"));
}

// ---------------------------------------------------------------------------
// zavri-mcp lookup

TEST(MCPBinaryLookupTest, FirstExecutableInOrderAndAlwaysAbsolute) {
    // The order is: the application's folder, the folder of the first argument, the install
    // prefix, then the PATH folders in turn. A relative first argument is resolved against the
    // working folder: "./build/zavri" under /home/dev/zavri gives /home/dev/zavri/build/zavri-mcp.
    MCPBinaryCandidates c;
    c.applicationDir = "/opt/zavri/bin";
    c.firstArgument = "./build/zavri";
    c.workingDirectory = "/home/dev/zavri";
    c.installPrefixBin = "/usr/local/bin";
    c.pathDirs = {"/usr/bin", "/home/dev/.local/bin"};

    struct Case {
        // Takes the place of the file system: the predicate passed to the lookup answers from this
        // set, so no real file is involved.
        std::set<QString> executables;
        QString expected;
        bool found;
    };
    // The first three rows hold a candidate together with one of lower rank, so the earlier one
    // must win. The fourth matches only in the second PATH folder. The last finds nothing and
    // falls back to the install prefix with found false.
    const std::vector<Case> cases = {
        {{"/opt/zavri/bin/zavri-mcp", "/home/dev/zavri/build/zavri-mcp"}, "/opt/zavri/bin/zavri-mcp", true},
        {{"/home/dev/zavri/build/zavri-mcp", "/usr/local/bin/zavri-mcp"}, "/home/dev/zavri/build/zavri-mcp", true},
        {{"/usr/local/bin/zavri-mcp", "/usr/bin/zavri-mcp"}, "/usr/local/bin/zavri-mcp", true},
        {{"/home/dev/.local/bin/zavri-mcp"}, "/home/dev/.local/bin/zavri-mcp", true},
        {{}, "/usr/local/bin/zavri-mcp", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.expected.toStdString());
        auto location = lookUpMCPBinary(c, [&](const QString& p) { return k.executables.count(p) > 0; });
        EXPECT_EQ(location.path, k.expected);
        EXPECT_EQ(location.found, k.found);
    }

    // A bare program name: the working folder.
    c.applicationDir.clear();
    c.firstArgument = "zavri";
    auto bare = lookUpMCPBinary(c, [](const QString& p) { return p == "/home/dev/zavri/zavri-mcp"; });
    EXPECT_EQ(bare.path, "/home/dev/zavri/zavri-mcp");
}

TEST(MCPBinaryLookupTest, RealFilesNeedTheExecutableBit) {
    QTemporaryDir dir;
    const QString path = dir.filePath("zavri-mcp");
    QFile file(path);
    // Opening for writing creates an empty file with default permissions, which normally carry no
    // execute bit.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(isExecutableFile(path));
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(isExecutableFile(path));
    // Folders usually have the execute bit too, where it means permission to enter, so testing the
    // bit alone would accept them.
    EXPECT_FALSE(isExecutableFile(dir.path())) << "a folder is no executable file";
}

namespace {
// Records the addresses the application hands to the browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this slot by its name through the meta-object. That is why the class
    // needs Q_OBJECT and the moc include at the end, and why renaming the slot means changing the
    // string in the test.
    void open(const QUrl& url) { opened.push_back(url); }
};
} // namespace

TEST_F(ActionsTest, WebStudioOpensTheHostedPageAtApp) {
    auto model = rig.make();
    UrlRecorder recorder;
    // Takes https addresses away from the real browser for the length of the call. The handler is
    // removed right afterwards, before the recorder it points to goes out of scope.
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    model->openWebStudio();
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(recorder.opened[0].toString().toStdString(), WebStudio::origin() + "/app");
    EXPECT_FALSE(model->errorMessage());
}

#include "DedozIvoZedarActionsTests.moc"
