// The store's engine: opening, default location, schema, upserts and row reading,
// reads, statistics, repository removal and purge.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RawDB.hpp"
#include "TempDir.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

using namespace zavri;
using zavri::Testing::RawDB;
using zavri::Testing::TempDir;

namespace {

// Builds a node whose texts all derive from the id, so nodes made with different ids never share a
// label, path or summary. The parent is left unset, and the creation time of 500 lies before the
// default update time of 1000. Tests that filter or sort override only the repository, layer, time
// or status.
MemoryNode makeNode(std::string id, std::string repo = "repo-a", MemoryLayer layer = MemoryLayer::l2,
                    double updatedAt = 1000, MemoryStatus status = MemoryStatus::accepted) {
    MemoryNode n;
    n.id = std::move(id);
    // Reads n.id rather than the parameter, which has been moved from by now and may no longer
    // hold the text.
    n.label = "Label of " + n.id;
    n.layer = layer;
    n.kind = "module";
    n.repoId = std::move(repo);
    n.path = "src/" + n.id + ".cpp";
    n.summary = "Summary of " + n.id;
    n.content = "Content of " + n.id;
    n.status = status;
    n.revision = 1;
    n.citations = {"src/" + n.id + ".cpp"};
    n.createdAt = 500;
    n.updatedAt = updatedAt;
    return n;
}

// The default action is "query", which the latency and query statistics count, so a test wanting a
// neutral event must pass another action.
ActivityEvent makeEvent(std::string id, double timestamp, std::string action = "query", double elapsedMs = 1.0) {
    return ActivityEvent{std::move(id), timestamp, "agent", std::move(action), "detail", elapsedMs, 3, {"n1"}};
}

// Members are built in declaration order: the folder, the path inside it, the store that creates
// the missing "store" folder and the file, then the raw handle on that file. Destruction runs
// backwards, so both database handles are closed before the temporary folder object goes.
// Reordering the members would break both.
class StoreTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path dbPath = dir / "store" / "memory.sqlite";
    std::shared_ptr<VirerIruzorav> store = std::make_shared<VirerIruzorav>(dbPath.string());
    // A second, independent connection. It sees only what the store has committed, which is what
    // lets the tests check column contents and rollbacks without going through the store's own
    // reading code.
    RawDB raw{dbPath};
};

// Runs the callable and returns a copy of the ZodezAzuzu it throws, so a test can examine the
// kind, code and message afterwards. Exceptions of other types are not caught here and reach the
// test framework as they are.
template <class F>
ZodezAzuzu captureError(F&& f) {
    try {
        f();
    } catch (const ZodezAzuzu& e) {
        return e;
    }
    // This records a failure without leaving the function, so a value must still be returned. The
    // placeholder error below lets the caller's expectations run on, and they will usually fail
    // too.
    ADD_FAILURE() << "no ZodezAzuzu thrown";
    return ZodezAzuzu::invalidRequest("none");
}

} // namespace

// ---------------------------------------------------------------------------
// Opening

TEST(StoreOpening, CreatesMissingFoldersAndUsesWriteAheadLog) {
    TempDir dir;
    auto path = dir / "a" / "b" / "c" / "memory.sqlite";
    auto store = std::make_shared<VirerIruzorav>(path.string());
    EXPECT_EQ(store->databasePath(), path.string());
    EXPECT_TRUE(std::filesystem::exists(path));
    RawDB raw(path);
    // Write-ahead mode is stored in the database file itself, so a separate connection can observe
    // what the store set on its own.
    EXPECT_EQ(raw.value("PRAGMA journal_mode;"), "wal");
    // The full-text table is listed in the schema under its own name, while its helper tables
    // carry longer names, so an exact match gives 1 for it just as for the ordinary tables.
    for (const char* table : {"nodes", "nodes_fts", "edges", "repos", "activity"})
        EXPECT_EQ(raw.value(std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + table + "';"), "1")
            << table;
}

TEST(StoreOpening, InMemoryDatabaseWorksWithoutFiles) {
    TempDir dir;
    auto previous = std::filesystem::current_path();
    // Moving into an empty folder makes a stray file visible: if ":memory:" were taken as a
    // relative path, a file of that name would appear here and the final emptiness check would
    // fail.
    std::filesystem::current_path(dir.path());
    {
        VirerIruzorav store(std::string(":memory:"));
        EXPECT_EQ(store.databasePath(), ":memory:");
        store.upsertNode(makeNode("n1"));
        EXPECT_EQ(store.allNodes(std::nullopt, true).size(), 1u);
    }
    // The store's scope has ended, so its handle is closed. The working folder is restored before
    // the temporary one goes, because later tests share the process and would otherwise start in a
    // folder that may not exist.
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(StoreOpening, RelativePathIsKeptAndItsFolderCreatedUnderTheCurrentFolder) {
    TempDir dir;
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        VirerIruzorav store(std::string("deep/er/memory.sqlite"));
        // The path is reported exactly as given, not made absolute. The existence check comes
        // after the working folder is restored and uses the full path, so it proves where the file
        // really went.
        EXPECT_EQ(store.databasePath(), "deep/er/memory.sqlite");
    }
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::exists(dir / "deep/er/memory.sqlite"));
}

TEST(StoreOpening, FolderCreationFailureIsTheFileSystemsOwnError) {
    TempDir dir;
    // A regular file stands where a parent folder is needed, so creating "sub" cannot succeed. The
    // failure happens before SQLite is involved and is not wrapped in a ZodezAzuzu.
    auto blocker = dir.write("blocker", "a file where a folder should be");
    EXPECT_THROW(VirerIruzorav((blocker / "sub" / "memory.sqlite").string()), std::filesystem::filesystem_error);
}

TEST(StoreOpening, OpenFailureCarriesSQLitesMessage) {
    TempDir dir;
    // The database path is itself an existing folder. Its parent exists, so the folder creation
    // step has nothing to object to and the failure comes from SQLite's open call.
    std::filesystem::create_directories(dir / "folder");
    auto error = captureError([&] { VirerIruzorav((dir / "folder").string()); });
    EXPECT_EQ(error.kind(), ZodezAzuzu::Case::databaseOpenFailed);
    EXPECT_EQ(error.errorDescription(), "Failed to open Zavri database: unable to open database file");
}

TEST(StoreOpening, NonDatabaseFileFailsWithSQLiteError) {
    TempDir dir;
    // SQLite does not read the file's header while opening, so opening succeeds and the first
    // statement that touches the file fails. That is why the message has the statement form with
    // code 26 instead of the "Failed to open" form.
    auto file = dir.write("garbage.sqlite", std::string(4096, 'x'));
    auto error = captureError([&] { VirerIruzorav(file.string()); });
    EXPECT_EQ(error.errorDescription(), "SQLite error (26): file is not a database");
}

TEST(StoreOpening, TwoHandlesOnOneFileShareData) {
    TempDir dir;
    auto path = (dir / "shared.sqlite").string();
    auto first = std::make_shared<VirerIruzorav>(path);
    first->upsertNode(makeNode("n1"));
    first->upsertRepo(WatchedRepository{"repo-a", "A", "/a", 1, 1, 10});

    auto second = std::make_shared<VirerIruzorav>(path); // schema script runs again
    ASSERT_TRUE(second->node("n1").has_value());
    EXPECT_EQ(second->listRepos().size(), 1u);
    second->upsertNode(makeNode("n2"));
    second->logActivity(makeEvent("e1", 5));

    // Data flows both ways between live handles: the first one sees rows written through the
    // second without being reopened. The node count of 2 is n1 from the first handle plus n2 from
    // the second.
    EXPECT_TRUE(first->node("n2").has_value());
    EXPECT_EQ(first->recentActivity(10).size(), 1u);
    EXPECT_EQ(first->stats(7370).nodeCount, 2);
}

// ---------------------------------------------------------------------------
// Default location

#if !defined(__APPLE__)
namespace {

// Redirects the home folder into a temporary one and puts the environment back afterwards.
// Environment variables belong to the whole process, so a test that left them changed would send
// later default paths to the wrong place.
class DefaultLocation : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            const char* value = std::getenv(name);
            // The text is copied at once, because the pointer from getenv may stop being valid
            // after a later setenv. An absent variable is kept as nullopt, distinct from one set
            // to the empty string, so that TearDown can restore either state exactly.
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("HOME", (dir / "home").c_str(), 1);
    }
    void TearDown() override {
        for (auto& [name, value] : saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    TempDir dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

} // namespace

TEST_F(DefaultLocation, FollowsXDGDataHomeElseLocalShare) {
    const auto home = dir / "home";
    const auto xdg = dir / "xdg" / "data";
    struct Case {
        std::optional<std::string> xdgValue;
        std::filesystem::path expected;
    };
    // Only an absolute XDG_DATA_HOME is honoured. Unset, empty and relative values all fall back
    // to the folder under HOME; "relative/data", for instance, gives
    // home/.local/share/Zavri/memory.sqlite and not a path under the current folder.
    const Case cases[] = {
        {xdg.string(), xdg / "Zavri" / "memory.sqlite"},
        {std::nullopt, home / ".local/share/Zavri/memory.sqlite"},
        {std::string(""), home / ".local/share/Zavri/memory.sqlite"},
        {std::string("relative/data"), home / ".local/share/Zavri/memory.sqlite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdgValue.value_or("<unset>"));
        // The cases run in one environment, so each must set or clear the variable itself. Without
        // the clearing branch, the unset case would still see the absolute path of the case before
        // it.
        if (c.xdgValue) setenv("XDG_DATA_HOME", c.xdgValue->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(VirerIruzorav::defaultDatabasePath(), c.expected);
        // Constructing without a path must pick the same location as the static method and create
        // the folders leading to it, none of which this test makes beforehand.
        auto store = std::make_shared<VirerIruzorav>();
        EXPECT_EQ(store->databasePath(), c.expected.string());
        EXPECT_TRUE(std::filesystem::exists(c.expected));
    }
}
#endif

// ---------------------------------------------------------------------------
// Upserts and row reading

TEST_F(StoreTest, NodeUpsertKeepsFirstCreationTimeAndExactlyOneFullTextRow) {
    MemoryNode first = makeNode("n1");
    first.label = "alpha original";
    store->upsertNode(first);

    MemoryNode second = first;
    second.label = "omega replacement";
    second.summary = "new summary";
    second.content = "new content";
    second.kind = "symbol";
    second.revision = 7;
    // A later creation time is offered on purpose. The upsert must ignore it and keep 500 from the
    // first write, while the other changed fields are taken over.
    second.createdAt = 9999;
    second.updatedAt = 2000;
    store->upsertNode(second);

    auto stored = store->node("n1");
    ASSERT_TRUE(stored);
    // Comparing the whole node, with only the creation time put back, also catches a field that
    // the update forgot to write.
    MemoryNode expected = second;
    expected.createdAt = first.createdAt;
    EXPECT_EQ(*stored, expected);

    auto fts = raw.rows("SELECT label, summary, content, path, kind FROM nodes_fts WHERE node_id = 'n1';");
    ASSERT_EQ(fts.size(), 1u);
    EXPECT_EQ(fts[0],
              (std::vector<std::string>{"omega replacement", "new summary", "new content", first.path, "symbol"}));
    // Checks the search index and not just the stored row: the old word must no longer match,
    // otherwise searches would find the node by text it no longer has.
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM nodes_fts WHERE nodes_fts MATCH 'alpha';"), "0");
    EXPECT_EQ(raw.value("SELECT node_id FROM nodes_fts WHERE nodes_fts MATCH 'omega';"), "n1");
}

TEST_F(StoreTest, NodeUpsertReplacesEveryFullTextRowOfTheNode) {
    store->upsertNode(makeNode("n1"));
    store->upsertNode(makeNode("n2"));
    // Extra rows for the same node, as another writer or an interrupted run may leave them.
    raw.exec(
        "INSERT INTO nodes_fts (node_id, label, summary, content, path, kind) "
        "VALUES ('n1', 'stale', 's', 'c', 'p', 'k'), ('n1', 'stale2', 's', 'c', 'p', 'k');");
    // One row from the upsert plus the two inserted by hand. The next upsert has to clear them by
    // node id; replacing only a single known row would leave stale text searchable.
    ASSERT_EQ(raw.value("SELECT COUNT(*) FROM nodes_fts WHERE node_id = 'n1';"), "3");

    MemoryNode again = makeNode("n1");
    again.label = "fresh";
    store->upsertNode(again);
    EXPECT_EQ(raw.rows("SELECT label FROM nodes_fts WHERE node_id = 'n1';"),
              (std::vector<std::vector<std::string>>{{"fresh"}}));
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM nodes_fts WHERE node_id = 'n2';"), "1");
}

TEST_F(StoreTest, FailedFullTextWriteLeavesTheNodeAsItWas) {
    MemoryNode original = makeNode("n1");
    original.label = "original";
    store->upsertNode(original);
    // The trigger sits on the full-text table's content table because SQLite does not allow
    // triggers on virtual tables. An insert into nodes_fts writes there, so aborting that write
    // makes the full-text half of the upsert fail.
    raw.exec(
        "CREATE TRIGGER refuse_fts BEFORE INSERT ON nodes_fts_content "
        "BEGIN SELECT RAISE(ABORT, 'full-text write refused'); END;");

    MemoryNode changed = original;
    changed.label = "changed";
    auto error = captureError([&] { store->upsertNode(changed); });
    EXPECT_EQ(error.kind(), ZodezAzuzu::Case::sqliteError);
    // The node row and its full-text row must change together. Had the node write been committed
    // separately, the label would read "changed" here while the search index still held the old
    // text.
    EXPECT_EQ(store->node("n1")->label, "original");
    EXPECT_EQ(raw.rows("SELECT label FROM nodes_fts WHERE node_id = 'n1';"),
              (std::vector<std::vector<std::string>>{{"original"}}));

    // The store stays usable once the cause is gone.
    raw.exec("DROP TRIGGER refuse_fts;");
    store->upsertNode(changed);
    EXPECT_EQ(store->node("n1")->label, "changed");
}

TEST_F(StoreTest, TransactionCommitsTogetherOrNotAtAll) {
    store->inTransaction([&](VirerIruzorav::Batch& batch) {
        batch.upsertNode(makeNode("kept-1"));
        // The edge is written before its target node exists. Edges are accepted without both ends
        // being present, so a batch may write rows in whichever order suits it.
        batch.upsertEdge({"e-1", "kept-1", "kept-2", "contains", 1.0});
        batch.upsertNode(makeNode("kept-2"));
    });
    EXPECT_EQ(raw.count("nodes"), 2);
    EXPECT_EQ(raw.count("nodes_fts"), 2);
    EXPECT_EQ(raw.count("edges"), 1);

    EXPECT_THROW(store->inTransaction([&](VirerIruzorav::Batch& batch) {
        batch.upsertNode(makeNode("dropped"));
        // Both kept nodes are layer L2 in repo-a, so this purge deletes them and their edge within
        // the batch. The counts below therefore prove that deletions are undone as well as the new
        // insert.
        batch.purgeIndexedNodesForRepo("repo-a");
        // An exception of a foreign type also rolls the batch back, and it reaches the caller
        // unchanged rather than being turned into a store error.
        throw std::runtime_error("interrupted");
    }),
                 std::runtime_error);
    EXPECT_EQ(raw.count("nodes"), 2);
    EXPECT_EQ(raw.count("nodes_fts"), 2);
    EXPECT_EQ(raw.count("edges"), 1);
    EXPECT_FALSE(store->node("dropped"));

    // The handle is usable afterwards, in and out of batches.
    store->upsertNode(makeNode("later"));
    // An empty batch is valid and must close its transaction. The expected 3 is kept-1, kept-2 and
    // later.
    store->inTransaction([](VirerIruzorav::Batch&) {});
    EXPECT_EQ(raw.count("nodes"), 3);
}

TEST_F(StoreTest, AbsentParentIsNullAndEmptyTextsStayEmpty) {
    MemoryNode n = makeNode("n1");
    n.parentId.reset();
    n.summary = "";
    n.content = "";
    n.path = "";
    n.citations = {};
    store->upsertNode(n);
    EXPECT_EQ(raw.value("SELECT parent_id FROM nodes WHERE id = 'n1';"), "<null>");
    EXPECT_EQ(raw.value("SELECT citations_json FROM nodes WHERE id = 'n1';"), "[]");
    EXPECT_EQ(*store->node("n1"), n);

    // An empty parent id is a value and differs from having no parent. The first is stored as
    // empty text and the second as NULL, and reading must not merge the two.
    n.parentId = "";
    store->upsertNode(n);
    EXPECT_EQ(store->node("n1")->parentId, std::optional<std::string>(""));
}

// Every field of a node with a value of its own, so that two columns swapped in a write or
// a read show: written by the upsert and by the repository graph writer (inserted, then
// rewritten over its old row), stored in the column of its name, and read back whole by
// the single read, the listing and a query's hits.
TEST_F(StoreTest, EveryNodeFieldIsStoredInItsOwnColumnAndReadBackWhole) {
    MemoryNode n;
    n.id = "n-every";
    n.label = "every label";
    n.layer = MemoryLayer::l1;
    n.kind = "every-kind";
    n.repoId = "repo-every";
    n.path = "every/path.cpp";
    n.parentId = "every-parent";
    n.summary = "every summary";
    n.content = "every content";
    n.status = MemoryStatus::proposed;
    n.revision = 7;
    n.citations = {"every/cite.md"};
    // Both times have exact binary fractions, so the text read from the column can be compared
    // literally with "111.5" and "222.25" without rounding noise.
    n.createdAt = 111.5;
    n.updatedAt = 222.25;
    const std::vector<std::string> columns{"every label",
                                           "L1",
                                           "every-kind",
                                           "repo-every",
                                           "every/path.cpp",
                                           "every-parent",
                                           "every summary",
                                           "every content",
                                           "proposed",
                                           "7",
                                           "[\"every\\/cite.md\"]",
                                           "111.5",
                                           "222.25"};
    const std::string select =
        "SELECT label, layer, kind, repo_id, path, parent_id, summary, content, status, revision, citations_json, "
        "created_at, updated_at FROM nodes WHERE id = 'n-every';";
    // Checks three separate read paths against one expected node. Every searchable text contains
    // "every", so the query has a match, and the repository filter limits it to this node. A
    // failed ASSERT leaves only this lambda, not the test.
    auto readsBackWhole = [&](const MemoryNode& expected) {
        EXPECT_EQ(store->node(expected.id), expected);
        EXPECT_EQ(store->allNodes(expected.repoId, true), std::vector<MemoryNode>{expected});
        const QueryResponse answer = store->query("every", 4000, true, expected.repoId, "agent");
        ASSERT_EQ(answer.hits.size(), 1u);
        EXPECT_EQ(answer.hits[0].node, expected);
    };

    store->upsertNode(n);
    EXPECT_EQ(raw.rows(select), std::vector<std::vector<std::string>>{columns});
    readsBackWhole(n);

    // Clears the row written by the upsert, so the graph writer below has to insert it. The second
    // graph write then finds the row in place and takes the rewriting path, which is why both are
    // checked.
    store->removeRepo(n.repoId);
    RepoGraph graph;
    graph.repo = WatchedRepository{n.repoId, "every", "/every", 1, 1, 300};
    graph.rows.emplace_back(n);
    store->replaceRepoGraph(graph, [] { return makeEvent("index-1", 301, "index"); });
    EXPECT_EQ(raw.rows(select), std::vector<std::vector<std::string>>{columns});
    readsBackWhole(n);

    // Written again with one field changed, over the row just written.
    MemoryNode changed = n;
    changed.revision = 8;
    // Each graph row is a variant, so the node alternative is selected explicitly before being
    // overwritten. The revision is the one field that differs, 7 becoming 8.
    std::get<MemoryNode>(graph.rows[0]) = changed;
    store->replaceRepoGraph(graph, [] { return makeEvent("index-2", 302, "index"); });
    EXPECT_EQ(raw.value("SELECT revision FROM nodes WHERE id = 'n-every';"), "8");
    readsBackWhole(changed);
}

TEST_F(StoreTest, UnknownRowValuesFallBack) {
    store->upsertNode(makeNode("n1"));
    // A list is used only if it is an array holding nothing but strings. In ["a", 3] the valid "a"
    // is dropped along with the number, so a partly readable list comes back empty instead of
    // shortened.
    const char* badCitations[] = {"not json", "{\"a\": 1}", "[1, 2]", "[\"a\", 3]", "\"text\""};
    for (const char* citations : badCitations) {
        SCOPED_TRACE(citations);
        raw.exec(std::string("UPDATE nodes SET layer = 'L9', status = 'Accepted', citations_json = '") + citations +
                 "' WHERE id = 'n1';");
        auto n = store->node("n1");
        ASSERT_TRUE(n);
        EXPECT_EQ(n->layer, MemoryLayer::l2);
        EXPECT_EQ(n->status, MemoryStatus::recorded);
        EXPECT_TRUE(n->citations.empty());
    }
    // Matching is exact in case: "l0" is not read as L0 but falls back to L2, just as "Accepted"
    // above did not count as accepted. An empty status falls back to recorded.
    raw.exec("UPDATE nodes SET layer = 'l0', status = '' WHERE id = 'n1';");
    EXPECT_EQ(store->node("n1")->layer, MemoryLayer::l2);
    EXPECT_EQ(store->node("n1")->status, MemoryStatus::recorded);
}

TEST_F(StoreTest, CitationSlashesAreEscapedInTheColumnAndReadBackUnchanged) {
    MemoryNode n = makeNode("n1");
    n.citations = {"docs/a/b.md", "plain", "caf\u00e9 \"q\""};
    store->upsertNode(n);
    // The column text is compared byte for byte: slashes and quotes are escaped, while the
    // accented letter stays as plain UTF-8. A change of JSON writer that escapes differently would
    // show here even if reading still worked.
    EXPECT_EQ(raw.value("SELECT citations_json FROM nodes WHERE id = 'n1';"),
              "[\"docs\\/a\\/b.md\",\"plain\",\"caf\u00e9 \\\"q\\\"\"]");
    EXPECT_EQ(store->node("n1")->citations, n.citations);

    ActivityEvent e = makeEvent("e1", 1);
    e.targetNodeIds = {"a/b", "c"};
    store->logActivity(e);
    EXPECT_EQ(raw.value("SELECT target_node_ids_json FROM activity;"), "[\"a\\/b\",\"c\"]");
    EXPECT_EQ(store->recentActivity(1)[0].targetNodeIds, e.targetNodeIds);
}

TEST_F(StoreTest, CitationsThatAreNotUTF8AreStoredAsEmptyList) {
    MemoryNode n = makeNode("n1");
    // The byte 0xff can never occur in UTF-8, so the list cannot be written as JSON. The upsert
    // still succeeds and stores an empty list, losing the citations but keeping the node.
    n.citations = {std::string("bad \xff byte")};
    store->upsertNode(n);
    EXPECT_EQ(raw.value("SELECT citations_json FROM nodes WHERE id = 'n1';"), "[]");
}

TEST_F(StoreTest, TextsWithNULCharactersRoundTripWhole) {
    // The explicit length is needed because building from the literal alone would stop at the NUL.
    // The 12 is 6 characters, the NUL, then 5 more.
    const std::string withNul("before\0after", 12);
    MemoryNode n = makeNode(std::string("id\0x", 4));
    n.label = withNul;
    n.summary = withNul + withNul;
    n.content = std::string("\0", 1);
    n.citations = {withNul};
    store->upsertNode(n);
    auto stored = store->node(n.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, n);
    // If ids were bound or compared only up to the NUL, the stored four-byte id would shrink to
    // "id" and this lookup would find it.
    EXPECT_FALSE(store->node("id").has_value());

    ActivityEvent e = makeEvent("e1", 1);
    e.detail = withNul;
    e.agent = withNul;
    store->logActivity(e);
    EXPECT_EQ(store->recentActivity(1)[0], e);

    WatchedRepository repo{"r", withNul, withNul, 1, 2, 3};
    store->upsertRepo(repo);
    EXPECT_EQ(store->listRepos()[0], repo);
}

TEST_F(StoreTest, EdgeRepoAndActivityUpsertsReplaceByIdentifier) {
    store->upsertEdge(MemoryEdge{"e1", "a", "b", "contains", 1.0});
    store->upsertEdge(MemoryEdge{"e1", "c", "d", "imports", 2.5});
    EXPECT_EQ(store->allEdges(std::nullopt), (std::vector<MemoryEdge>{{"e1", "c", "d", "imports", 2.5}}));

    store->upsertRepo(WatchedRepository{"r1", "One", "/one", 1, 2, 3});
    store->upsertRepo(WatchedRepository{"r1", "Uno", "/uno", 4, 5, 6});
    EXPECT_EQ(store->listRepos(), (std::vector<WatchedRepository>{{"r1", "Uno", "/uno", 4, 5, 6}}));

    store->logActivity(makeEvent("a1", 1, "query", 2));
    ActivityEvent replaced = makeEvent("a1", 2, "index", 3);
    // Replaces the one target of the first event with none, so the comparison shows that an empty
    // list overwrites the old one rather than leaving it.
    replaced.targetNodeIds = {};
    store->logActivity(replaced);
    EXPECT_EQ(store->recentActivity(10), std::vector<ActivityEvent>{replaced});
    EXPECT_EQ(raw.value("SELECT tokens_saved FROM activity;"), "0");
}

TEST_F(StoreTest, FailingStatementsReportSQLitesCodeAndMessage) {
    raw.exec("DROP TABLE edges;");
    auto error = captureError([&] { store->allEdges(std::nullopt); });
    EXPECT_EQ(error.kind(), ZodezAzuzu::Case::sqliteError);
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.errorDescription(), "SQLite error (1): no such table: edges");

    // A failing step: a NOT NULL column given NULL.
    raw.exec(
        "CREATE TABLE edges (id TEXT PRIMARY KEY, source TEXT NOT NULL, target TEXT NOT NULL, "
        "kind TEXT NOT NULL, weight REAL NOT NULL, extra TEXT NOT NULL);");
    error = captureError([&] { store->upsertEdge(MemoryEdge{"e1", "a", "b", "k", 1}); });
    EXPECT_EQ(error.code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(error.errorDescription(), "SQLite error (19): NOT NULL constraint failed: edges.extra");
}

TEST_F(StoreTest, WriteFailsWithBusyErrorWhileAnotherProcessHoldsTheWriteLock) {
    // The raw connection plays the other process, since SQLite locks between connections. It rolls
    // back before the expectations are checked, so the lock is released whatever their outcome and
    // the retry can succeed.
    raw.exec("BEGIN EXCLUSIVE;");
    auto error = captureError([&] { store->upsertRepo(WatchedRepository{"r", "n", "p", 0, 0, 0}); });
    raw.exec("ROLLBACK;");
    EXPECT_EQ(error.code(), SQLITE_BUSY);
    EXPECT_EQ(error.errorDescription(), "SQLite error (5): database is locked");
    store->upsertRepo(WatchedRepository{"r", "n", "p", 0, 0, 0});
    EXPECT_EQ(store->listRepos().size(), 1u);
}

// ---------------------------------------------------------------------------
// Reads

TEST_F(StoreTest, NodeListFiltersAndOrdersByLayerThenNewestFirst) {
    // The update times run against the layers: l0 is the oldest at 50 yet comes first, and l4-sup
    // is the newest at 900 yet comes last. Time decides only within a layer, putting l2-new at 300
    // before l2-old at 100.
    store->upsertNode(makeNode("l2-old", "repo-a", MemoryLayer::l2, 100));
    store->upsertNode(makeNode("l2-new", "repo-a", MemoryLayer::l2, 300));
    store->upsertNode(makeNode("l0", "repo-a", MemoryLayer::l0, 50));
    store->upsertNode(makeNode("l4-sup", "repo-a", MemoryLayer::l4, 900, MemoryStatus::superseded));
    store->upsertNode(makeNode("l1-other", "repo-b", MemoryLayer::l1, 200));

    auto ids = [](const std::vector<MemoryNode>& nodes) {
        std::vector<std::string> out;
        for (const auto& n : nodes) out.push_back(n.id);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids(store->allNodes(std::nullopt, true)), (V{"l0", "l1-other", "l2-new", "l2-old", "l4-sup"}));
    EXPECT_EQ(ids(store->allNodes(std::nullopt, false)), (V{"l0", "l1-other", "l2-new", "l2-old"}));
    EXPECT_EQ(ids(store->allNodes(std::string("repo-a"), false)), (V{"l0", "l2-new", "l2-old"}));
    EXPECT_EQ(ids(store->allNodes(std::string("repo-a"), true)), (V{"l0", "l2-new", "l2-old", "l4-sup"}));
    EXPECT_TRUE(store->allNodes(std::string("nope"), true).empty());
}

TEST_F(StoreTest, EdgeListForARepositoryKeepsOnlyEdgesInsideIt) {
    store->upsertNode(makeNode("a1", "repo-a"));
    // The superseded status does not matter for edges: a node hidden from the default listing
    // still counts as belonging to the repository.
    store->upsertNode(makeNode("a2", "repo-a", MemoryLayer::l2, 1, MemoryStatus::superseded));
    store->upsertNode(makeNode("b1", "repo-b"));
    store->upsertEdge(MemoryEdge{"inside", "a1", "a2", "contains", 1});
    store->upsertEdge(MemoryEdge{"across", "a1", "b1", "imports", 1});
    // No node called "ghost" exists, so this edge cannot be placed inside the repository and is
    // left out of the filtered list. The unfiltered list still returns it, giving 3.
    store->upsertEdge(MemoryEdge{"dangling", "a1", "ghost", "calls", 1});

    auto inRepo = store->allEdges(std::string("repo-a"));
    ASSERT_EQ(inRepo.size(), 1u);
    EXPECT_EQ(inRepo[0].id, "inside");
    EXPECT_EQ(store->allEdges(std::nullopt).size(), 3u);
}

TEST_F(StoreTest, RecentActivityIsNewestFirstWithClampedLimit) {
    // One event more than the upper limit of 500, so the clamp is visible. Requests for 0 and -3
    // are raised to 1, and 10000 is lowered to 500. Timestamps run from 0 to 500, making e500 the
    // newest.
    for (int i = 0; i < 501; ++i) store->logActivity(makeEvent("e" + std::to_string(i), i));
    EXPECT_EQ(store->recentActivity(0).size(), 1u);
    EXPECT_EQ(store->recentActivity(-3).size(), 1u);
    EXPECT_EQ(store->recentActivity(10000).size(), 500u);
    auto three = store->recentActivity(3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].id, "e500");
    EXPECT_EQ(three[2].id, "e498");
}

TEST_F(StoreTest, MissingNodeIsAbsentNotAnError) { EXPECT_FALSE(store->node("missing").has_value()); }

TEST_F(StoreTest, StatisticsOfAnEmptyStore) {
    DodovArovu s = store->stats(1234);
    EXPECT_EQ(s.nodeCount, 0);
    EXPECT_EQ(s.edgeCount, 0);
    EXPECT_EQ(s.decisionCount, 0);
    EXPECT_EQ(s.repoCount, 0);
    EXPECT_EQ(s.totalQueries, 0);
    // With no queries there is nothing to average, and the result must be a plain zero rather than
    // an error or a missing value.
    EXPECT_EQ(s.avgLatencyMs, 0.0);
    EXPECT_EQ(s.totalTokensSaved, 0);
    EXPECT_EQ(s.secretsBlocked, 0);
    EXPECT_EQ(s.dbPath, dbPath.string());
    EXPECT_EQ(s.serverPort, 1234);
}

TEST_F(StoreTest, AverageQueryLatencyIsRoundedToTwoDecimalsHalfAwayFromZero) {
    struct Case {
        double elapsed;
        double expected;
    };
    // 0.125 is exact in binary, so it is a true tie: 12.5 hundredths goes up to 13, where rounding
    // to even would give 0.12. 12.3456 becomes 1234.56 hundredths, then 1235. 0.004 is 0.4
    // hundredths and drops to zero.
    const Case cases[] = {{0.125, 0.13}, {12.3456, 12.35}, {1.0, 1.0}, {0.004, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed);
        raw.exec("DELETE FROM activity;");
        store->logActivity(makeEvent("q", 1, "query", c.elapsed));
        // Were this event averaged in, the first case would give about 500.06 instead of 0.13.
        store->logActivity(makeEvent("other", 1, "remember", 1000)); // not a query
        EXPECT_DOUBLE_EQ(store->stats(0).avgLatencyMs, c.expected);
    }
}

TEST_F(StoreTest, StatisticsCountDecisionsQueriesSavingsAndBlockedSecrets) {
    // A node counts as a decision by its layer L4 or by the kind "decision", and being superseded
    // does not exclude it. The kind is compared exactly, so d3 with a capital letter is not
    // counted and the total is 2.
    store->upsertNode(makeNode("d1", "r", MemoryLayer::l4, 1, MemoryStatus::superseded));
    MemoryNode kindDecision = makeNode("d2", "r", MemoryLayer::l2);
    kindDecision.kind = "decision";
    store->upsertNode(kindDecision);
    MemoryNode capital = makeNode("d3", "r", MemoryLayer::l2);
    capital.kind = "Decision";
    store->upsertNode(capital);
    store->logActivity(makeEvent("q1", 1, "query", 2));
    store->logActivity(makeEvent("q2", 2, "query", 4));
    store->logActivity(makeEvent("s1", 3, "secret_blocked"));
    // The savings are set by SQL because logging these events stores 0 in that column. The total
    // covers every action, 40 from a query plus 2 from a blocked secret, while the latency average
    // uses the queries alone: (2 + 4) / 2.
    raw.exec("UPDATE activity SET tokens_saved = 40 WHERE id = 'q1';");
    raw.exec("UPDATE activity SET tokens_saved = 2 WHERE id = 's1';");

    DodovArovu s = store->stats(7370);
    EXPECT_EQ(s.nodeCount, 3);
    EXPECT_EQ(s.decisionCount, 2);
    EXPECT_EQ(s.totalQueries, 2);
    EXPECT_DOUBLE_EQ(s.avgLatencyMs, 3.0);
    EXPECT_EQ(s.totalTokensSaved, 42);
    EXPECT_EQ(s.secretsBlocked, 1);
}

// ---------------------------------------------------------------------------
// Removal and purge

namespace {

// Repository "r" with architecture, module, symbol and two decisions; repository
// "other" with two nodes; edges inside, across and between decisions.
void buildTwoRepositories(VirerIruzorav& store) {
    // The tests below rely on the totals built here: 2 repositories, 7 nodes and 7 edges. Adding a
    // row means adjusting their counts and id lists.
    store.upsertRepo(WatchedRepository{"r", "R", "/r", 3, 5, 10});
    store.upsertRepo(WatchedRepository{"other", "O", "/o", 1, 2, 5});
    store.upsertNode(makeNode("r-arch", "r", MemoryLayer::l0));
    store.upsertNode(makeNode("r-mod", "r", MemoryLayer::l2));
    store.upsertNode(makeNode("r-sym", "r", MemoryLayer::l3, 1, MemoryStatus::superseded));
    store.upsertNode(makeNode("r-dec1", "r", MemoryLayer::l4));
    store.upsertNode(makeNode("r-dec2", "r", MemoryLayer::l4));
    store.upsertNode(makeNode("o-1", "other", MemoryLayer::l1));
    store.upsertNode(makeNode("o-2", "other", MemoryLayer::l2));
    store.upsertEdge(MemoryEdge{"contains", "r-arch", "r-mod", "contains", 1});
    store.upsertEdge(MemoryEdge{"sym", "r-mod", "r-sym", "contains", 1});
    store.upsertEdge(MemoryEdge{"governs", "r-dec1", "r-mod", "governs", 1.3});
    store.upsertEdge(MemoryEdge{"supersedes", "r-dec2", "r-dec1", "supersedes", 1});
    store.upsertEdge(MemoryEdge{"dec-calls", "r-dec1", "r-dec2", "calls", 1});
    store.upsertEdge(MemoryEdge{"across", "o-1", "r-mod", "imports", 1});
    store.upsertEdge(MemoryEdge{"other-inside", "o-1", "o-2", "contains", 1});
}

std::vector<std::string> column(RawDB& raw, const std::string& sql) {
    std::vector<std::string> out;
    for (auto& row : raw.rows(sql)) out.push_back(row[0]);
    return out;
}

} // namespace

TEST_F(StoreTest, RemovingARepositoryRemovesEverythingInItAndNothingElse) {
    buildTwoRepositories(*store);
    store->removeRepo("r");
    using V = std::vector<std::string>;
    EXPECT_EQ(column(raw, "SELECT id FROM nodes ORDER BY id;"), (V{"o-1", "o-2"}));
    EXPECT_EQ(column(raw, "SELECT node_id FROM nodes_fts ORDER BY node_id;"), (V{"o-1", "o-2"}));
    // The "across" edge starts in the other repository but ends at r-mod, so it must go too. One
    // end in the removed repository is enough.
    EXPECT_EQ(column(raw, "SELECT id FROM edges ORDER BY id;"), (V{"other-inside"}));
    EXPECT_EQ(column(raw, "SELECT id FROM repos;"), (V{"other"}));
}

TEST_F(StoreTest, RemovingAnUnknownRepositoryChangesNothing) {
    buildTwoRepositories(*store);
    store->removeRepo("unknown");
    EXPECT_EQ(raw.count("nodes"), 7);
    EXPECT_EQ(raw.count("edges"), 7);
    EXPECT_EQ(raw.count("repos"), 2);
}

TEST_F(StoreTest, FailedRemovalIsRolledBackWhole) {
    buildTwoRepositories(*store);
    raw.exec("DROP TABLE repos;"); // the last deletion fails
    auto error = captureError([&] { store->removeRepo("r"); });
    EXPECT_EQ(error.errorDescription(), "SQLite error (1): no such table: repos");
    // The nodes, full-text rows and edges were deleted before the failing statement, so full
    // counts here show that those deletions were undone together.
    EXPECT_EQ(raw.count("nodes"), 7);
    EXPECT_EQ(raw.count("nodes_fts"), 7);
    EXPECT_EQ(raw.count("edges"), 7);
    // No transaction was left open: the store still writes.
    store->upsertNode(makeNode("after"));
    EXPECT_EQ(raw.count("nodes"), 8);
}

TEST_F(StoreTest, PurgeKeepsDecisionsAndTheirGoverningAndSupersedingEdges) {
    buildTwoRepositories(*store);
    store->purgeIndexedNodesForRepo("r");
    using V = std::vector<std::string>;
    // Layer L4 is what survives in the purged repository. Its architecture, module and symbol
    // nodes go, the superseded symbol included, and the other repository keeps both nodes.
    EXPECT_EQ(column(raw, "SELECT id FROM nodes ORDER BY id;"), (V{"o-1", "o-2", "r-dec1", "r-dec2"}));
    EXPECT_EQ(column(raw, "SELECT node_id FROM nodes_fts ORDER BY node_id;"), (V{"o-1", "o-2", "r-dec1", "r-dec2"}));
    // "governs" stays although its target r-mod has just been deleted, so the link is there again
    // if indexing recreates a node with that id. "dec-calls" stays because both its ends are kept
    // decisions. "contains", "sym" and "across" each touch a purged node and go.
    EXPECT_EQ(column(raw, "SELECT id FROM edges ORDER BY id;"),
              (V{"dec-calls", "governs", "other-inside", "supersedes"}));
    EXPECT_EQ(column(raw, "SELECT id FROM repos ORDER BY id;"), (V{"other", "r"}));
}

TEST_F(StoreTest, FailedPurgeIsRolledBackWhole) {
    buildTwoRepositories(*store);
    // The node deletion, the purge's last statement, is refused.
    raw.exec(
        "CREATE TRIGGER refuse_node_delete BEFORE DELETE ON nodes "
        "BEGIN SELECT RAISE(ABORT, 'node delete refused'); END;");
    auto error = captureError([&] { store->purgeIndexedNodesForRepo("r"); });
    EXPECT_EQ(error.kind(), ZodezAzuzu::Case::sqliteError);
    // Since the refused statement comes last, the edges and full-text rows were already deleted
    // and must be back. After the trigger is dropped, the same call removes three of the seven
    // nodes, leaving 4.
    EXPECT_EQ(raw.count("nodes"), 7);
    EXPECT_EQ(raw.count("nodes_fts"), 7);
    EXPECT_EQ(raw.count("edges"), 7);

    raw.exec("DROP TRIGGER refuse_node_delete;");
    store->purgeIndexedNodesForRepo("r");
    EXPECT_EQ(raw.count("nodes"), 4);
}
