// Remember, supersede and the activity log.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "RawDB.hpp"
#include "TempDir.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

using namespace zavri;
using zavri::Testing::TempDir;
using namespace std::chrono_literals;

namespace {

// AWS's documented example access key id and a classic GitHub token form.
const std::string kAwsKey = "AKIAIOSFODNN7EXAMPLE";
const std::string kAwsKey2 = "AKIAI44QH8DHBEXAMPLE";
const std::string kGithubToken = "ghp_" + std::string("aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789");

int64_t countRows(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

// The default file system of SQLite with every sleep counted. A connection that meets
// another's write lock waits for it in its busy handler, which sleeps in steps: a sleep
// shows that a connection opened through this file system is waiting for a lock.
class SleepCountingFiles {
public:
    // Opens the store at `path` through the counting file system.
    static std::shared_ptr<VirerIruzorav> openStore(const std::string& path) {
        sqlite3_vfs* const plain = sqlite3_vfs_find(nullptr);
        sqlite3_vfs_register(&files(), 1);
        auto store = std::make_shared<VirerIruzorav>(path);
        sqlite3_vfs_register(plain, 1);
        return store;
    }
    static int sleeps() { return sleepCount().load(); }

private:
    static std::atomic<int>& sleepCount() {
        static std::atomic<int> count{0};
        return count;
    }
    static sqlite3_vfs*& plainFiles() {
        static sqlite3_vfs* plain = sqlite3_vfs_find(nullptr);
        return plain;
    }
    // Registered once and never let go: a connection keeps using it until it closes.
    static sqlite3_vfs& files() {
        static sqlite3_vfs counting = [] {
            sqlite3_vfs copy = *plainFiles();
            copy.zName = "sleep-counting";
            copy.pNext = nullptr;
            copy.xSleep = [](sqlite3_vfs*, int microseconds) {
                ++sleepCount();
                return plainFiles()->xSleep(plainFiles(), microseconds);
            };
            return copy;
        }();
        return counting;
    }
};

// Whether `condition` holds within `limit`, asked every millisecond.
template <class Condition>
bool becomesTrue(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class WritesTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string dbPath = (dir / "memory.sqlite").string();
    std::shared_ptr<VirerIruzorav> store = std::make_shared<VirerIruzorav>(dbPath);

    int64_t count(const std::string& sql) { return countRows(dbPath, sql); }

    RememberResult rememberText(const std::string& label, const std::string& summary, const std::string& content,
                                std::vector<std::string> citations = {}) {
        return store->remember({label, MemoryLayer::l4, "decision", "repo-x", "docs/x.md", summary, content,
                                MemoryStatus::proposed, citations, "tester"});
    }

    // Events of the store, oldest first. The events of one write share one timestamp,
    // so among them the order is the action's: "secret_blocked" before the write's own.
    std::vector<ActivityEvent> events() {
        auto list = store->recentActivity(500);
        std::stable_sort(list.begin(), list.end(), [](const ActivityEvent& a, const ActivityEvent& b) {
            if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp;
            return a.action == "secret_blocked" && b.action != "secret_blocked";
        });
        return list;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Remember

TEST_F(WritesTest, RememberStoresOneNodeWithItsFullTextRowAndOneEvent) {
    const Date before = currentDate();
    RememberResult result = rememberText("Use WAL", "Readers and writers at once", "Body text here",
                                         {"docs/a.md", "b"});
    const MemoryNode& n = result.node;

    EXPECT_TRUE(std::regex_match(n.id, std::regex("mem-[0-9a-f]{8}-[0-9a-f]{3}")));
    EXPECT_EQ(n.label, "Use WAL");
    EXPECT_EQ(n.layer, MemoryLayer::l4);
    EXPECT_EQ(n.kind, "decision");
    EXPECT_EQ(n.repoId, "repo-x");
    EXPECT_EQ(n.path, "docs/x.md");
    EXPECT_FALSE(n.parentId.has_value());
    EXPECT_EQ(n.status, MemoryStatus::proposed);
    EXPECT_EQ(n.revision, 1);
    EXPECT_EQ(n.citations, (std::vector<std::string>{"docs/a.md", "b"}));
    EXPECT_GE(n.createdAt, before);
    EXPECT_EQ(n.createdAt, n.updatedAt);
    EXPECT_EQ(store->node(n.id), n);

    EXPECT_EQ(result.secretScan, (SecretScanResult{true, {}, "Body text here"}));

    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes;"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes_fts WHERE node_id = '" + n.id + "';"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes_fts WHERE nodes_fts MATCH 'writers';"), 1);

    auto log = events();
    ASSERT_EQ(log.size(), 1u);
    const ActivityEvent& e = log[0];
    EXPECT_TRUE(
        std::regex_match(e.id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << e.id;
    EXPECT_EQ(e.timestamp, n.createdAt);
    EXPECT_EQ(e.agent, "tester");
    EXPECT_EQ(e.action, "remember");
    EXPECT_EQ(e.detail, "Stored [L4] Use WAL");
    EXPECT_GE(e.elapsedMs, 0.01);
    EXPECT_EQ(e.tokensUsed, 3);
    EXPECT_EQ(e.targetNodeIds, std::vector<std::string>{n.id});
}

TEST_F(WritesTest, RememberedIdsAreFreshEachTime) {
    auto a = rememberText("a", "", "").node.id;
    auto b = rememberText("b", "", "").node.id;
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(b.size(), 16u);
    EXPECT_NE(a, b);
}

TEST_F(WritesTest, TokensUsedIsTheEstimateOfTheStoredContent) {
    struct Case {
        std::string content;
        int64_t tokens;
    };
    const Case cases[] = {{"", 1},
                          {"abc", 1},
                          {std::string(400, 'x'), 100},
                          {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", 2}};
    for (const auto& c : cases) {
        rememberText("label", "summary", c.content);
        EXPECT_EQ(store->recentActivity(1)[0].tokensUsed, c.tokens) << c.content;
    }
}

TEST_F(WritesTest, SecretsInSummaryAndContentAreRedactedAndLoggedOnce) {
    RememberResult result = rememberText("Deploy notes", "key " + kAwsKey + " here", "use " + kAwsKey2 + " now");
    const std::string marker = "[REDACTED:AWS_ACCESS_KEY]";
    EXPECT_EQ(result.node.summary, "key " + marker + " here");
    EXPECT_EQ(result.node.content, "use " + marker + " now");
    EXPECT_FALSE(result.secretScan.clean);
    ASSERT_EQ(result.secretScan.findings.size(), 2u);
    EXPECT_EQ(result.secretScan.findings[0].type, "AWS_ACCESS_KEY");
    EXPECT_EQ(result.secretScan.redacted, result.node.content);

    auto stored = store->node(result.node.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->summary.find(kAwsKey), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes_fts WHERE content LIKE '%AKIA%' OR summary LIKE '%AKIA%';"), 0);

    auto log = events();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].action, "secret_blocked");
    EXPECT_EQ(log[0].detail, "Redacted 2 secret(s) [AWS_ACCESS_KEY] while storing 'Deploy notes'");
    EXPECT_EQ(log[0].targetNodeIds, std::vector<std::string>{result.node.id});
    EXPECT_EQ(log[1].action, "remember");
    EXPECT_EQ(store->stats(0).secretsBlocked, 1);
    // The newest event is the write's own, not the redaction notice logged at the same instant.
    EXPECT_EQ(store->recentActivity(1).at(0).action, "remember");
}

TEST_F(WritesTest, SecretInTheLabelIsRedactedEverywhereItShows) {
    RememberResult result = rememberText("token " + kGithubToken, "clean", "clean content");
    const std::string label = "token [REDACTED:GITHUB_TOKEN]";
    EXPECT_EQ(result.node.label, label);
    EXPECT_FALSE(result.secretScan.clean);
    EXPECT_EQ(result.secretScan.redacted, "clean content");
    auto log = events();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].detail, "Redacted 1 secret(s) [GITHUB_TOKEN] while storing '" + label + "'");
    EXPECT_EQ(log[1].detail, "Stored [L4] " + label);
}

TEST_F(WritesTest, SecretTypesAreListedOnceEachInTextOrder) {
    RememberResult result = rememberText(kAwsKey, kGithubToken, kAwsKey2);
    ASSERT_EQ(result.secretScan.findings.size(), 3u);
    EXPECT_EQ(result.secretScan.findings[0].type, "AWS_ACCESS_KEY");
    EXPECT_EQ(result.secretScan.findings[1].type, "GITHUB_TOKEN");
    EXPECT_EQ(result.secretScan.findings[2].type, "AWS_ACCESS_KEY");
    EXPECT_EQ(events()[0].detail,
              "Redacted 3 secret(s) [AWS_ACCESS_KEY, GITHUB_TOKEN] while storing '[REDACTED:AWS_ACCESS_KEY]'");
}

// Credentials in the texts that are not the node's label, summary or content: each text
// is stored redacted and every finding is counted under one "secret_blocked" event.
TEST_F(WritesTest, EveryStoredTextOfRememberAndSupersedeIsRedacted) {
    const std::string aws = "[REDACTED:AWS_ACCESS_KEY]";
    const std::string github = "[REDACTED:GITHUB_TOKEN]";
    RememberResult result = store->remember({"Label",
                                             MemoryLayer::l2,
                                             "kind " + kAwsKey,
                                             "repo-" + kAwsKey,
                                             "keys/" + kGithubToken + ".txt",
                                             "s",
                                             "c",
                                             MemoryStatus::recorded,
                                             {"see " + kAwsKey2, "plain"},
                                             "agent " + kGithubToken});
    const MemoryNode& n = result.node;
    EXPECT_EQ(n.kind, "kind " + aws);
    EXPECT_EQ(n.repoId, "repo-" + aws);
    EXPECT_EQ(n.path, "keys/" + github + ".txt");
    EXPECT_EQ(n.citations, (std::vector<std::string>{"see " + aws, "plain"}));
    EXPECT_EQ(store->node(n.id), n);
    EXPECT_FALSE(result.secretScan.clean);
    EXPECT_EQ(result.secretScan.findings.size(), 5u);
    EXPECT_EQ(result.secretScan.redacted, "c");

    MemoryNode next = store->supersede({n.id, "Next", "s", "c", {"rotated " + kAwsKey}, "bot " + kAwsKey2});
    EXPECT_EQ(next.citations, std::vector<std::string>{"rotated " + aws});

    auto log = events();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].detail, "Redacted 5 secret(s) [AWS_ACCESS_KEY, GITHUB_TOKEN] while storing 'Label'");
    EXPECT_EQ(log[2].detail, "Redacted 2 secret(s) [AWS_ACCESS_KEY] while superseding 'Label'");
    for (size_t i : {0, 1}) EXPECT_EQ(log[i].agent, "agent " + github) << i;
    for (size_t i : {2, 3}) EXPECT_EQ(log[i].agent, "bot " + aws) << i;
    EXPECT_EQ(store->stats(0).secretsBlocked, 2);

    for (const std::string& key : {kAwsKey, kAwsKey2, kGithubToken})
        EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM nodes WHERE instr(kind || repo_id || path || citations_json, '" +
                        key + "')) + (SELECT COUNT(*) FROM nodes_fts WHERE instr(path || kind, '" + key +
                        "')) + (SELECT COUNT(*) FROM activity WHERE instr(agent || detail, '" + key + "'));"),
                  0)
            << key;
}

TEST_F(WritesTest, QueryTextAndAgentAreStoredRedacted) {
    rememberText("Pool", "Connection pool", "The pool keeps ten connections.");
    const std::string url = "postgres://app:hunter2@db.internal:5432/prod";
    QueryResponse response = store->query("pool fails with " + url + " refused", 500, false, std::nullopt,
                                          "agent " + kAwsKey);
    // The answer itself is for the caller and keeps the question as asked.
    EXPECT_EQ(response.query, "pool fails with " + url + " refused");

    auto log = events();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].action, "secret_blocked");
    EXPECT_EQ(log[1].detail, "Redacted 2 secret(s) [AWS_ACCESS_KEY, DATABASE_URL] while querying");
    EXPECT_EQ(log[2].action, "query");
    EXPECT_EQ(log[2].detail, "pool fails with [REDACTED:DATABASE_URL] refused");
    for (size_t i : {1, 2}) EXPECT_EQ(log[i].agent, "agent [REDACTED:AWS_ACCESS_KEY]") << i;
    EXPECT_EQ(log[1].targetNodeIds, log[2].targetNodeIds);
    EXPECT_EQ(store->recentActivity(1).at(0).action, "query");
    DodovArovu stats = store->stats(0);
    EXPECT_EQ(stats.totalQueries, 1);
    EXPECT_EQ(stats.secretsBlocked, 1);
}

// ---------------------------------------------------------------------------
// Supersede

TEST_F(WritesTest, SupersedeWritesTheNextRevisionAndTheEdge) {
    MemoryNode old;
    old.id = "dec-1";
    old.label = "Old choice";
    old.layer = MemoryLayer::l4;
    old.kind = "decision";
    old.repoId = "repo-x";
    old.path = "docs/d.md";
    old.parentId = "sub-1";
    old.summary = "old summary";
    old.content = "old content";
    old.status = MemoryStatus::accepted;
    old.revision = 3;
    old.citations = {"old/cite"};
    old.createdAt = 100;
    old.updatedAt = 200;
    store->upsertNode(old);

    const Date before = currentDate();
    MemoryNode next = store->supersede({"dec-1", "New choice", "new summary", "new content", {}, "architect"});

    EXPECT_TRUE(std::regex_match(next.id, std::regex("mem-[0-9a-f]{8}-[0-9a-f]{3}")));
    EXPECT_EQ(next.label, "New choice");
    EXPECT_EQ(next.summary, "new summary");
    EXPECT_EQ(next.content, "new content");
    EXPECT_EQ(next.layer, old.layer);
    EXPECT_EQ(next.kind, old.kind);
    EXPECT_EQ(next.repoId, old.repoId);
    EXPECT_EQ(next.path, old.path);
    EXPECT_EQ(next.parentId, old.parentId);
    EXPECT_EQ(next.status, MemoryStatus::accepted);
    EXPECT_EQ(next.revision, 4);
    EXPECT_EQ(next.citations, old.citations); // an empty list keeps the old citations
    EXPECT_GE(next.createdAt, before);
    EXPECT_EQ(store->node(next.id), next);

    auto retired = store->node("dec-1");
    ASSERT_TRUE(retired);
    MemoryNode expectedOld = old;
    expectedOld.status = MemoryStatus::superseded;
    expectedOld.updatedAt = next.createdAt;
    EXPECT_EQ(*retired, expectedOld);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes_fts WHERE node_id = 'dec-1';"), 1);

    EXPECT_EQ(store->allEdges(std::nullopt),
              (std::vector<MemoryEdge>{{"edge-sup-" + next.id + "-dec-1", next.id, "dec-1", "supersedes", 1.0}}));

    auto log = events();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].action, "supersede");
    EXPECT_EQ(log[0].agent, "architect");
    EXPECT_EQ(log[0].detail, "Superseded 'Old choice' (rev 3) -> 'New choice' (rev 4)");
    EXPECT_EQ(log[0].targetNodeIds, (std::vector<std::string>{next.id, "dec-1"}));
    EXPECT_EQ(log[0].tokensUsed, 2);
    EXPECT_GE(log[0].elapsedMs, 0.01);
}

TEST_F(WritesTest, SupersedeChainsAndGivenCitationsReplaceTheOldOnes) {
    MemoryNode first = rememberText("v1", "s1", "c1", {"a"}).node;
    MemoryNode second = store->supersede({first.id, "v2", "s2", "c2", {"b", "c"}, "agent"});
    EXPECT_EQ(second.citations, (std::vector<std::string>{"b", "c"}));
    MemoryNode third = store->supersede({second.id, "v3", "s3", "c3", {}, "agent"});
    EXPECT_EQ(third.revision, 3);
    EXPECT_EQ(third.citations, (std::vector<std::string>{"b", "c"}));

    // An already superseded node can be superseded again.
    MemoryNode branch = store->supersede({first.id, "v2b", "s", "c", {}, "agent"});
    EXPECT_EQ(branch.revision, 2);

    auto active = store->allNodes(std::nullopt, false);
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(store->allNodes(std::nullopt, true).size(), 4u);
    EXPECT_EQ(store->stats(0).edgeCount, 3);
}

TEST_F(WritesTest, SupersedeOfAMissingNodeFailsAndWritesNothing) {
    try {
        store->supersede({"mem-missing", "l", "s", "c", {}, "agent"});
        FAIL() << "no error";
    } catch (const ZodezAzuzu& e) {
        EXPECT_EQ(e.kind(), ZodezAzuzu::Case::nodeNotFound);
        EXPECT_EQ(e.errorDescription(), "Memory node not found: mem-missing");
    }
    DodovArovu s = store->stats(0);
    EXPECT_EQ(s.nodeCount, 0);
    EXPECT_EQ(s.edgeCount, 0);
    EXPECT_TRUE(store->recentActivity(10).empty());
}

// A person's edit names the node they were shown: once another window or process has
// superseded it, publishing refuses and writes nothing, and says which revision won. Two
// handles on one file, as two processes would have.
TEST_F(WritesTest, SupersedeOfACurrentNodeOnlyRefusesOneSupersededMeanwhile) {
    MemoryNode first = rememberText("v1", "s1", "c1").node;
    auto other = std::make_shared<VirerIruzorav>(dbPath);
    MemoryNode second = other->supersede({first.id, "v2", "s2", "c2", {}, "agent"});
    MemoryNode third = other->supersede({second.id, "v3", "s3", "c3", {}, "agent"});
    ASSERT_EQ(third.revision, 3);
    const int64_t nodesBefore = count("SELECT COUNT(*) FROM nodes");
    const int64_t eventsBefore = count("SELECT COUNT(*) FROM activity");

    for (const std::string& stale : {first.id, second.id}) {
        try {
            store->supersede({stale, "mine", "s", "c", {}, "studio"}, VirerIruzorav::SupersedeTarget::currentOnly);
            FAIL() << "published over " << stale;
        } catch (const ZodezAzuzu& e) {
            EXPECT_EQ(e.kind(), ZodezAzuzu::Case::alreadySuperseded);
            const std::string expected = stale == first.id ? "r2" : "r3";
            EXPECT_EQ(e.errorDescription(), "Memory node " + stale + " was already superseded by revision " + expected);
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), nodesBefore);
    EXPECT_EQ(count("SELECT COUNT(*) FROM activity"), eventsBefore);

    // The current node is taken; an agent's supersede still branches from an old one.
    MemoryNode fourth = store->supersede({third.id, "v4", "s", "c", {}, "studio"},
                                         VirerIruzorav::SupersedeTarget::currentOnly);
    EXPECT_EQ(fourth.revision, 4);
    EXPECT_EQ(store->supersede({first.id, "branch", "s", "c", {}, "agent"}).revision, 2);
}

TEST_F(WritesTest, SupersedeRedactsAndNamesTheOldLabelInTheSecretEvent) {
    MemoryNode first = rememberText("Credentials", "s", "c").node;
    MemoryNode next = store->supersede({first.id, "Rotated", "s", "new key " + kAwsKey, {}, "agent"});
    EXPECT_EQ(next.content, "new key [REDACTED:AWS_ACCESS_KEY]");
    auto log = events();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].action, "secret_blocked");
    EXPECT_EQ(log[1].detail, "Redacted 1 secret(s) [AWS_ACCESS_KEY] while superseding 'Credentials'");
    EXPECT_EQ(log[1].targetNodeIds, (std::vector<std::string>{next.id, first.id}));
    EXPECT_EQ(log[2].action, "supersede");
    EXPECT_EQ(store->recentActivity(1).at(0).action, "supersede");
}

// ---------------------------------------------------------------------------
// A write is whole or absent

TEST_F(WritesTest, WriteThatFailsPartWayLeavesNothingBehind) {
    // Each case refuses one statement late in the write, after the node rows (and, with a
    // credential in the text, the "secret_blocked" event) are already written.
    struct Case {
        std::string name;
        std::string refusal; // trigger body, on a second connection
        bool supersede;
    };
    const std::vector<Case> cases{
        {"remember event", "BEFORE INSERT ON activity WHEN NEW.action = 'remember'", false},
        {"remember full-text row", "BEFORE INSERT ON nodes_fts_content", false},
        {"supersede edge", "BEFORE INSERT ON edges", true},
        {"supersede event", "BEFORE INSERT ON activity WHEN NEW.action = 'supersede'", true},
    };
    zavri::Testing::RawDB raw(dbPath);
    const MemoryNode original = rememberText("Original", "s", "c").node;
    auto snapshot = [&] {
        return raw.rows(
            "SELECT 'node', id, status, updated_at FROM nodes "
            "UNION ALL SELECT 'fts', node_id, label, '' FROM nodes_fts "
            "UNION ALL SELECT 'edge', id, source, target FROM edges "
            "UNION ALL SELECT 'event', id, action, detail FROM activity ORDER BY 1, 2;");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot();
        raw.exec("CREATE TRIGGER refuse " + c.refusal + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        const std::string secretText = "key " + kAwsKey;
        auto write = [&] {
            if (c.supersede) store->supersede({original.id, "Next", "s", secretText, {}, "agent"});
            else rememberText("New", "s", secretText);
        };
        EXPECT_THROW(write(), ZodezAzuzu);
        EXPECT_EQ(snapshot(), before);

        // Nothing was left open: once the refusal is gone the same write goes through whole.
        raw.exec("DROP TRIGGER refuse;");
        write();
        EXPECT_GT(snapshot().size(), before.size());
    }
}

// Another process changes the node while this one supersedes it: the retired row keeps
// the other process's change instead of writing back what was read before it.
TEST_F(WritesTest, SupersedeDoesNotUndoAChangeMadeMeanwhileByAnotherProcess) {
    const MemoryNode original = rememberText("Original", "s", "before").node;
    store = SleepCountingFiles::openStore(dbPath);
    zavri::Testing::RawDB raw(dbPath);
    raw.exec("BEGIN IMMEDIATE; UPDATE nodes SET content = 'changed elsewhere' WHERE id = '" + original.id + "';");
    const int sleepsBefore = SleepCountingFiles::sleeps();
    std::string failure;
    std::thread writer([&] {
        try {
            store->supersede({original.id, "Next", "s", "c", {}, "agent"});
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    // The other write is committed only once the supersede waits for its lock, whatever the
    // supersede read before: within the store's busy timeout of 5 s.
    const bool waited = becomesTrue([&] { return SleepCountingFiles::sleeps() > sleepsBefore; }, 4s);
    raw.exec("COMMIT;");
    writer.join();
    ASSERT_TRUE(waited) << "the supersede never waited for the other process's write";
    ASSERT_EQ(failure, "");
    const auto retired = store->node(original.id);
    ASSERT_TRUE(retired);
    EXPECT_EQ(retired->status, MemoryStatus::superseded);
    EXPECT_EQ(retired->content, "changed elsewhere");
}

// ---------------------------------------------------------------------------
// Activity log

TEST_F(WritesTest, LogActivityWritesAndReplacesById) {
    ActivityEvent e{"evt-1", 10, "indexer", "index", "Indexed", 1.5, 0, {"a", "b"}};
    store->logActivity(e);
    e.detail = "Indexed again";
    store->logActivity(e);
    EXPECT_EQ(store->recentActivity(10), std::vector<ActivityEvent>{e});
}

TEST_F(WritesTest, LoggedEventsAreStoredRedacted) {
    store->logActivity(
        ActivityEvent{"evt-1", 10, "bot " + kGithubToken, "mcp", "tools/call with " + kAwsKey, 1.5, 0, {"n1"}});
    auto log = events();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].action, "secret_blocked");
    EXPECT_EQ(log[0].detail, "Redacted 2 secret(s) [AWS_ACCESS_KEY, GITHUB_TOKEN] while logging 'mcp'");
    EXPECT_EQ(log[0].timestamp, 10);
    EXPECT_EQ(log[1], (ActivityEvent{"evt-1",
                                     10,
                                     "bot [REDACTED:GITHUB_TOKEN]",
                                     "mcp",
                                     "tools/call with [REDACTED:AWS_ACCESS_KEY]",
                                     1.5,
                                     0,
                                     {"n1"}}));
    EXPECT_EQ(store->recentActivity(1).at(0).id, "evt-1");
}

// An event that needs a redaction notice is written as a unit nested in the batch: when the
// event is refused, the notice goes with it and the batch's other writes stay.
TEST_F(WritesTest, RefusedEventInsideABatchTakesItsNoticeWithIt) {
    zavri::Testing::RawDB raw(dbPath);
    raw.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON activity WHEN NEW.action = 'mcp' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    store->inTransaction([&](VirerIruzorav::Batch& batch) {
        batch.logActivity(ActivityEvent{"evt-1", 10, "indexer", "index", "first", 1, 0, {}});
        EXPECT_THROW(batch.logActivity(ActivityEvent{"evt-2", 11, "bot " + kAwsKey, "mcp", "d", 1, 0, {}}), ZodezAzuzu);
        batch.logActivity(ActivityEvent{"evt-3", 12, "indexer", "index", "last", 1, 0, {}});
    });
    EXPECT_EQ(raw.rows("SELECT id FROM activity ORDER BY timestamp;"),
              (std::vector<std::vector<std::string>>{{"evt-1"}, {"evt-3"}}));
}

// ---------------------------------------------------------------------------
// Concurrency

TEST_F(WritesTest, ConcurrentWritersThroughOneHandleAndASecondHandleLoseNothing) {
    auto second = std::make_shared<VirerIruzorav>(dbPath);
    constexpr int kPerThread = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                store->remember({"note " + std::to_string(t) + "-" + std::to_string(i),
                                 MemoryLayer::l2,
                                 "note",
                                 "repo",
                                 "",
                                 "summary",
                                 "content",
                                 MemoryStatus::recorded,
                                 {},
                                 "agent"});
        });
    threads.emplace_back([&] {
        for (int i = 0; i < kPerThread; ++i) {
            MemoryNode n;
            n.id = "other-" + std::to_string(i);
            n.label = n.id;
            n.repoId = "repo";
            second->upsertNode(n);
        }
    });
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes;"), 4 * kPerThread);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes_fts;"), 4 * kPerThread);
    EXPECT_EQ(count("SELECT COUNT(*) FROM activity WHERE action = 'remember';"), 3 * kPerThread);
}
