// The repositories screen over the model: the empty state and its return, the rows' texts,
// the header button while a run is in progress, View Graph, and Re-index and Remove against a
// live store in a temporary folder (ids kept; a confirmation only where decisions and
// remembered notes would be lost for good).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <set>

#include "DirozIzoz/RepoIndexer.hpp"
#include "ModelFakes.hpp"
#include "Platform/ElidedLabel.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioViews/MainStudioView.hpp"
#include "StudioViews/ReposView.hpp"

using namespace zavri;
using namespace zavri::Testing;

namespace {

// Name and path are built from the id, so a test can look for "repo-a-name" while knowing only
// "repo-a". The two counts are free values and need not match the nodes a test puts into the
// store.
WatchedRepository repo(const std::string& id, int64_t files, int64_t nodes, Date indexedAt) {
    return WatchedRepository{id, id + "-name", "/src/" + id, files, nodes, indexedAt};
}

QWidget* rowOf(ReposView& view, const std::string& id) {
    // The lookup goes by object name through the whole subtree. isHidden() reads the row's own
    // flag; isVisible() would turn down every row, because the tests never show the view. Skipping
    // hidden rows keeps a retired row that still awaits deletion from being returned in place of
    // its successor.
    for (QWidget* row : view.findChildren<QWidget*>(QStringLiteral("repo-row")))
        if (row->property("repoId").toString() == QString::fromStdString(id) && !row->isHidden()) return row;
    return nullptr;
}

// Matches the exact label and returns the first hit. The parent is dereferenced unchecked, so the
// row has to exist before one of its buttons is looked up.
QAbstractButton* buttonIn(QWidget* parent, const QString& label) {
    for (auto* button : parent->findChildren<VozudodButton*>())
        if (button->text() == label) return button;
    return nullptr;
}

// Tags come first and elided labels after them, which is not the order on the screen. Callers
// therefore test with contains() rather than by position.
QStringList textsIn(QWidget* parent) {
    QStringList texts;
    for (auto* tag : parent->findChildren<VozudodTag*>()) texts << tag->text();
    for (auto* label : parent->findChildren<ElidedLabel*>()) texts << label->text();
    return texts;
}

// Drains deferred deletions so retired widgets are really gone.
void settle() {
    // Plain processEvents() does not run deleteLater() requests made outside an event loop, so
    // they are sent explicitly, for all receivers. Without this a QPointer to a replaced widget
    // would still be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A model over a live store in a temporary folder, with a small source folder to index.
struct LiveRepos {
    // Members are destroyed in reverse order: the model goes first, then the rig whose services it
    // uses, and the folder holding the database file last. Keep this order when adding members.
    QTemporaryDir dir;
    ModelRig rig;
    std::unique_ptr<DedozIvoZedar> model;
    QString source;

    LiveRepos() {
        const std::string storePath = (dir.path() + "/memory.sqlite").toStdString();
        source = dir.path() + "/project";
        QDir().mkpath(source + "/core");
        auto write = [](const QString& path, const QByteArray& text) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(text);
        };
        // Two Python modules, one importing the other, and a readme. ReindexKeepsTheIdsOfEveryNode
        // relies on this folder yielding more than three nodes, so shrinking it can break that
        // test.
        write(source + "/core/engine.py",
              "from core import store\n\nclass Engine:\n    pass\n\ndef start_engine():\n    return 1\n");
        write(source + "/core/store.py", "def open_store(path):\n    return path\n");
        write(source + "/README.md", "# Project\nA small project.\n");
        DedozIvoZedarServices services = rig.services();
        // Only the store is replaced; the other services stay the rig's fakes, which is why
        // live.rig.panels still records confirmations. The path is captured by value because the
        // opener may be called after the constructor's local has gone.
        services.openStore = [storePath] { return openLiveStore(storePath); };
        model = std::make_unique<DedozIvoZedar>(std::move(services));
    }

    void index(const QString& folder) {
        model->indexFolder(folder);
        // The end of a run reaches the model through the event loop, so the wait has to pump
        // events. A failed ASSERT leaves only this method, not the calling test, which is one
        // reason the callers go on to check projectId().
        ASSERT_TRUE(processEventsUntil([this] { return !model->isIndexing(); }));
    }
    // The indexed folder's repository (the store starts with a seeded one of its own).
    std::string projectId() const {
        // The name to look for is the last part of the indexed path, "/project". The result is
        // empty when nothing of that name is listed, and callers assert on that before using the
        // id.
        for (const WatchedRepository& r : model->repos())
            if (r.name == "project") return r.id;
        return {};
    }
    bool listed(const std::string& repoId) const {
        for (const WatchedRepository& r : model->repos())
            if (r.id == repoId) return true;
        return false;
    }
    // A set makes comparisons independent of the order in which the model lists its nodes.
    // Filtering by repository keeps the seeded repository's nodes out.
    std::set<std::string> idsOf(const std::string& repoId) const {
        std::set<std::string> ids;
        for (const MemoryNode& node : model->nodes())
            if (node.repoId == repoId) ids.insert(node.id);
        return ids;
    }
};

} // namespace

TEST(ReposView, EmptyStateOffersIndexingEvenWhileARunIsInProgress) {
    ModelRig rig;
    std::atomic<bool> release{false};
    // The fake run spins until the test sets the flag, which holds the model in its indexing state
    // for as long as the checks need. This works only because the indexer runs off the test's
    // thread; the flag is atomic as both threads touch it.
    rig.store->indexer = [&](const std::filesystem::path& folder) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return WatchedRepository{"repo-x", "x", folder.string(), 1, 0, 1000};
    };
    auto model = rig.make();
    ReposView view(*model, rig.clock);
    ASSERT_NE(view.body(), nullptr);
    EXPECT_EQ(view.body()->objectName(), "repos-empty");
    EXPECT_EQ(view.headerIndexButton()->text(), "+ Index Local Folder");
    EXPECT_TRUE(view.headerIndexButton()->isEnabled());

    // No events are pumped between this call and the checks below, so the header button has to
    // change within the call itself.
    model->indexFolder(QStringLiteral("/somewhere"));
    EXPECT_EQ(view.headerIndexButton()->text(), "Indexing\u2026");
    EXPECT_FALSE(view.headerIndexButton()->isEnabled());
    // The button is looked up through body() once the run has started, so the check also holds if
    // the view has rebuilt its body in the meantime.
    auto* emptyIndex = view.body()->findChild<VozudodButton*>(QStringLiteral("repos-empty-index"));
    ASSERT_NE(emptyIndex, nullptr);
    EXPECT_EQ(emptyIndex->text(), "+ Index Local Folder");
    EXPECT_TRUE(emptyIndex->isEnabled());

    release = true;
    // Releasing the indexer is not enough: the header button returns to its idle label only after
    // the finished run has been delivered through the event loop.
    ASSERT_TRUE(processEventsUntil([&] { return !model->isIndexing(); }));
    EXPECT_EQ(view.headerIndexButton()->text(), "+ Index Local Folder");
    EXPECT_TRUE(view.headerIndexButton()->isEnabled());
}

TEST(ReposView, RowsShowPlainCountsAndTheAgeInUpperCase) {
    // Ages are 1000 minus indexedAt. 997 gives 3 seconds and 1100 gives -100, a time in the
    // future, and both read NOW. 941 gives 59 and stays in seconds, 940 gives 60 and turns into
    // 1M, and 5 * 3600 gives 5H.
    struct Case {
        Date indexedAt;
        QString age;
    };
    // The rig's clock stands at 1000.
    const std::vector<Case> cases = {{997, "INDEXED NOW"},
                                     {1100, "INDEXED NOW"},
                                     {941, "INDEXED 59S AGO"},
                                     {940, "INDEXED 1M AGO"},
                                     {1000 - 5 * 3600, "INDEXED 5H AGO"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age.toStdString());
        ModelRig rig;
        // The store is filled before the model is made and nothing reloads afterwards, so the row
        // comes from what the model loads at the start.
        rig.store->repos = {repo("repo-a", 1234, 0, c.indexedAt)};
        auto model = rig.make();
        ReposView view(*model, rig.clock);
        QWidget* row = rowOf(view, "repo-a");
        ASSERT_NE(row, nullptr);
        const QStringList texts = textsIn(row);
        // 1234 appears without a group separator, and a count of zero is still written out instead
        // of being left off.
        EXPECT_TRUE(texts.contains("1234 FILES")) << texts.join('|').toStdString();
        EXPECT_TRUE(texts.contains("0 NODES"));
        EXPECT_TRUE(texts.contains("repo-a-name"));
        EXPECT_TRUE(texts.contains(c.age)) << texts.join('|').toStdString();
    }
}

TEST(ReposView, ViewGraphFiltersTheGraphAndLeavesTheScreen) {
    ModelRig rig;
    rig.store->repos = {repo("repo-a", 2, 3, 1000), repo("repo-b", 1, 1, 1000)};
    rig.store->nodes = {node("a1", MemoryLayer::l0, "repo-a"), node("b1", MemoryLayer::l0, "repo-b")};
    auto model = rig.make();
    // The tab is chosen before the studio is built, so that its current screen is the repositories
    // view and the cast below succeeds.
    model->setSelectedTab(StudioTab::repos);
    MainStudioView studio(*model);
    auto* view = qobject_cast<ReposView*>(studio.currentScreen());
    ASSERT_NE(view, nullptr);
    // The click replaces the screen, after which the raw pointer must not be used. The QPointer
    // turns null on deletion and so proves that the old screen was destroyed, not merely hidden.
    QPointer<ReposView> screen(view);
    QAbstractButton* viewGraph = buttonIn(rowOf(*view, "repo-b"), "View Graph");
    ASSERT_NE(viewGraph, nullptr);
    viewGraph->click();
    EXPECT_EQ(model->selectedRepoFilter(), std::optional<std::string>("repo-b"));
    EXPECT_EQ(model->selectedTab(), StudioTab::graph);
    // The studio follows the model's tab within the click, before any events are processed. Only
    // the deletion of the old screen waits for settle().
    EXPECT_EQ(studio.shownTab(), StudioTab::graph);
    settle();
    EXPECT_TRUE(screen.isNull());
    // Both repositories own one node, so a filter that was not applied would show two here.
    const auto shown = model->filteredGraphNodes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front().id, "b1");
}

TEST(ReposView, ReindexKeepsTheIdsOfEveryNode) {
    LiveRepos live;
    live.index(live.source);
    const std::string repoId = live.projectId();
    ASSERT_FALSE(repoId.empty());
    // Counted with the seeded repository included. An unchanged count afterwards shows that
    // re-indexing updated the existing entry and did not add a second one for the same folder.
    const size_t repoCount = live.model->repos().size();
    const std::set<std::string> before = live.idsOf(repoId);
    // Guards the comparison below against passing on an empty or nearly empty set.
    ASSERT_GT(before.size(), 3u);

    ReposView view(*live.model, live.rig.clock);
    QAbstractButton* reindex = buttonIn(rowOf(view, repoId), "Re-index");
    ASSERT_NE(reindex, nullptr);
    reindex->click();
    ASSERT_TRUE(processEventsUntil([&] { return !live.model->isIndexing(); }));
    EXPECT_FALSE(live.model->errorMessage().has_value());
    // Set equality works both ways: no id may vanish and no new one may appear.
    EXPECT_EQ(live.idsOf(repoId), before);
    EXPECT_EQ(live.model->repos().size(), repoCount);
    settle();
    EXPECT_NE(rowOf(view, repoId), nullptr);
}

TEST(ReposView, RemovingTheLastRepositoryBringsTheEmptyStateBack) {
    ModelRig rig;
    rig.store->repos = {repo("repo-a", 1, 2, 1000)};
    // Both ids have a form the indexer writes again, so nothing counts as lost and the removal
    // goes ahead without a question.
    rig.store->nodes = {node("repo-a-arch", MemoryLayer::l0, "repo-a"),
                        node("repo-a-mod-1f2e", MemoryLayer::l2, "repo-a")};
    auto model = rig.make();
    ReposView view(*model, rig.clock);
    // Holds the list body from before the removal, so that its destruction can be told apart from
    // a mere change of contents.
    QPointer<QWidget> list = view.body();
    buttonIn(rowOf(view, "repo-a"), "Remove")->click();
    EXPECT_EQ(rig.panels.confirmCalls, 0);
    // The removal reaches the store within the click. settle() is needed only for the old list's
    // deletion.
    EXPECT_EQ(rig.store->removed, std::vector<std::string>{"repo-a"});
    settle();
    EXPECT_TRUE(list.isNull());
    ASSERT_NE(view.body(), nullptr);
    EXPECT_EQ(view.body()->objectName(), "repos-empty");
}

TEST(ReposView, OnlyNodesTheIndexerWouldNotWriteAgainAreCountedAsLost) {
    struct Case {
        const char* name;
        std::vector<MemoryNode> extra;
        int64_t lost;
    };
    // A node of the repository is lost unless its id starts with the repository's own id, goes on
    // with a kind the indexer uses and ends in a non-empty suffix. Layer l4 is lost whatever its
    // id: "repo-a-mod-77aa" counts 1 there, while "repo-a-mod-1f2e" at l2 counts 0. Nodes of other
    // repositories are not counted.
    const std::vector<Case> cases = {
        {"indexed only",
         {node("repo-a-sub-9c0d", MemoryLayer::l1, "repo-a"), node("repo-a-sym-1b", MemoryLayer::l3, "repo-a")},
         0},
        {"a decision, even under an indexer id", {node("repo-a-mod-77aa", MemoryLayer::l4, "repo-a")}, 1},
        {"a remembered module", {node("mem-0123456789ab", MemoryLayer::l2, "repo-a")}, 1},
        {"another repository's id", {node("repo-b-mod-1", MemoryLayer::l2, "repo-a")}, 1},
        {"a bare prefix", {node("repo-a-mod-", MemoryLayer::l2, "repo-a")}, 1},
        {"another repository's decision", {node("dec-1", MemoryLayer::l4, "repo-b")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        rig.store->repos = {repo("repo-a", 1, 2, 1000)};
        rig.store->nodes = {node("repo-a-arch", MemoryLayer::l0, "repo-a")};
        rig.store->nodes.insert(rig.store->nodes.end(), c.extra.begin(), c.extra.end());
        // Declining makes the two paths distinguishable: if a question is asked the store must
        // stay untouched, and if none is asked the removal must happen despite this answer.
        rig.panels.confirmAnswer = false;
        auto model = rig.make();
        EXPECT_EQ(model->nodesLostByRemoving("repo-a"), c.lost);
        model->confirmRemoveRepo("repo-a");
        EXPECT_EQ(rig.panels.confirmCalls, c.lost > 0 ? 1 : 0);
        EXPECT_EQ(rig.store->removed.size(), c.lost > 0 ? 0u : 1u);
        // Checks the singular wording, "1 node"; the plural is covered by the test with two lost
        // nodes.
        if (c.lost == 1) {
            EXPECT_TRUE(rig.panels.lastConfirmMessage.startsWith("It holds 1 node that re-indexing cannot bring back"));
        }
    }
}

TEST(ReposView, RemovingOnlyIndexedNodesAsksNothingAndClearsTheFilter) {
    LiveRepos live;
    live.index(live.source);
    const std::string repoId = live.projectId();
    ASSERT_FALSE(repoId.empty());
    // The indexer's own predicate is applied to the nodes a real run produced. This ties the id
    // rule to what the indexer really writes, where the table test uses made-up ids.
    for (const MemoryNode& n : live.model->nodes()) {
        if (n.repoId == repoId) {
            EXPECT_TRUE(RepoIndexer::rewrittenByIndexing(n)) << n.id;
        }
    }
    EXPECT_EQ(live.model->nodesLostByRemoving(repoId), 0);
    // The filter points at the repository about to go. If it survived the removal, the graph would
    // be filtered by an id that no longer exists.
    live.model->setSelectedRepoFilter(repoId);

    ReposView view(*live.model, live.rig.clock);
    buttonIn(rowOf(view, repoId), "Remove")->click();
    EXPECT_EQ(live.rig.panels.confirmCalls, 0);
    EXPECT_FALSE(live.listed(repoId));
    EXPECT_TRUE(live.idsOf(repoId).empty());
    EXPECT_FALSE(live.model->selectedRepoFilter().has_value());
    EXPECT_EQ(live.model->statusMessage(), std::optional<QString>("Removed watched repository"));
    settle();
    EXPECT_EQ(rowOf(view, repoId), nullptr);
}

TEST(ReposView, RemovingDecisionsAndRememberedNodesAsksFirstNamingHowMany) {
    LiveRepos live;
    live.index(live.source);
    const std::string repoId = live.projectId();
    ASSERT_FALSE(repoId.empty());
    std::string moduleId;
    // Keeps the last l2 node of the repository; which module it is does not matter to the test.
    for (const MemoryNode& n : live.model->nodes())
        if (n.repoId == repoId && n.layer == MemoryLayer::l2) moduleId = n.id;
    ASSERT_FALSE(moduleId.empty());
    // A decision of the repository, and a revision of one of its modules: neither comes back
    // from re-indexing. The superseded module itself does.
    ModelStore& store = *live.model->store();
    // Written straight to the store, behind the model's back, so the model knows nothing of it
    // until reload() below.
    store.remember(RememberRequest{"Keep the engine single-threaded",
                                   MemoryLayer::l4,
                                   "decision",
                                   repoId,
                                   "core",
                                   "One thread.",
                                   "One thread.",
                                   MemoryStatus::accepted,
                                   {},
                                   "studio"});
    store.supersedeCurrent({moduleId, "engine.py", "Rewritten by hand", "Hand notes", {}, "studio"});
    live.model->reload();
    // One for the decision and one for the handwritten revision. The superseded module keeps its
    // indexer id and adds nothing.
    EXPECT_EQ(live.model->nodesLostByRemoving(repoId), 2);

    ReposView view(*live.model, live.rig.clock);
    // The first attempt is declined and must leave the repository listed. The second, on the same
    // view, is accepted, and the call count then stands at 2 because the fake adds up over both.
    live.rig.panels.confirmAnswer = false;
    buttonIn(rowOf(view, repoId), "Remove")->click();
    EXPECT_EQ(live.rig.panels.confirmCalls, 1);
    EXPECT_EQ(live.rig.panels.lastConfirmTitle, "Remove project?");
    EXPECT_TRUE(live.rig.panels.lastConfirmMessage.startsWith("It holds 2 nodes that re-indexing cannot bring back"))
        << live.rig.panels.lastConfirmMessage.toStdString();
    EXPECT_EQ(live.rig.panels.lastConfirmAcceptLabel, "Remove");
    EXPECT_TRUE(live.listed(repoId));

    live.rig.panels.confirmAnswer = true;
    buttonIn(rowOf(view, repoId), "Remove")->click();
    EXPECT_EQ(live.rig.panels.confirmCalls, 2);
    EXPECT_FALSE(live.listed(repoId));
    EXPECT_TRUE(live.idsOf(repoId).empty());
}

TEST(ReposView, ReindexOfAVanishedFolderReportsAndKeepsTheRow) {
    LiveRepos live;
    live.index(live.source);
    const std::string repoId = live.projectId();
    ASSERT_FALSE(repoId.empty());
    // Only the source folder goes. The database lies beside it in the temporary folder, so the
    // store stays usable.
    ASSERT_TRUE(QDir(live.source).removeRecursively());
    ReposView view(*live.model, live.rig.clock);
    buttonIn(rowOf(view, repoId), "Re-index")->click();
    ASSERT_TRUE(processEventsUntil([&] { return !live.model->isIndexing(); }));
    // An ASSERT, because the next line dereferences the optional. Only the start of the message is
    // compared, as the rest depends on the cause of the failure.
    ASSERT_TRUE(live.model->errorMessage().has_value());
    EXPECT_TRUE(live.model->errorMessage()->startsWith("Indexing failed: "));
    EXPECT_TRUE(live.listed(repoId));
    // A failed run must not have cleared the old nodes before finding that the folder is gone.
    EXPECT_FALSE(live.idsOf(repoId).empty());
}
