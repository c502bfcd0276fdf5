// The store's query: scope, the lexical search over the full-text table, the
// hybrid ranking and the "query" activity event.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RawDB.hpp"
#include "TempDir.hpp"
#include "DirozIzoz/HybridRetrieval.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

using namespace zavri;
using zavri::Testing::RawDB;
using zavri::Testing::TempDir;

namespace {

MemoryNode makeNode(const std::string& id, const std::string& label, const std::string& content,
                    const std::string& repoId = "repo-a", MemoryStatus status = MemoryStatus::recorded) {
    MemoryNode node;
    node.id = id;
    node.label = label;
    node.layer = MemoryLayer::l2;
    node.kind = "module";
    node.repoId = repoId;
    node.path = "src/" + id + ".cpp";
    node.summary = "Summary of " + id;
    node.content = content;
    node.status = status;
    node.createdAt = 1000;
    node.updatedAt = 1000;
    return node;
}

std::string filler(int words) {
    std::string text;
    for (int i = 0; i < words; ++i) text += "lorem" + std::to_string(i) + " ";
    return text;
}

class StoreQuery : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ / "memory.sqlite";
        store_ = std::make_shared<VirerIruzorav>(path_.string());
    }

    std::map<std::string, QueryHit> hitsById(const QueryResponse& response) {
        std::map<std::string, QueryHit> byId;
        for (const QueryHit& hit : response.hits) byId[hit.node.id] = hit;
        return byId;
    }

    TempDir dir_;
    std::filesystem::path path_;
    std::shared_ptr<VirerIruzorav> store_;
};

} // namespace

TEST_F(StoreQuery, LogsOneQueryEventWithTheResponse) {
    store_->upsertNode(makeNode("n1", "Storage engine", filler(200)));
    store_->upsertNode(makeNode("n2", "Token budget", filler(100)));
    store_->upsertNode(makeNode("n3", "Secret scanner", filler(50)));
    const std::string text = "  Storage engine?  ";
    const QueryResponse response = store_->query(text, 40, false, std::nullopt, "claude-code");

    EXPECT_EQ(response.query, text);
    ASSERT_FALSE(response.hits.empty());
    EXPECT_EQ(response.hits[0].node.id, "n1");
    EXPECT_GT(response.baselineTokens, response.tokensUsed);

    const std::vector<ActivityEvent> events = store_->recentActivity(10);
    ASSERT_EQ(events.size(), 1u);
    const ActivityEvent& event = events[0];
    EXPECT_EQ(event.action, "query");
    EXPECT_EQ(event.agent, "claude-code");
    EXPECT_EQ(event.detail, text);
    EXPECT_EQ(event.elapsedMs, response.elapsedMs);
    EXPECT_GE(event.elapsedMs, 0.01);
    EXPECT_EQ(event.tokensUsed, response.tokensUsed);
    std::vector<std::string> ids;
    for (const QueryHit& hit : response.hits) ids.push_back(hit.node.id);
    EXPECT_EQ(event.targetNodeIds, ids);
    EXPECT_EQ(event.id.size(), 36u);

    const DodovArovu stats = store_->stats(7370);
    EXPECT_EQ(stats.totalQueries, 1);
    EXPECT_EQ(stats.totalTokensSaved, response.baselineTokens - response.tokensUsed);
}

TEST_F(StoreQuery, TokensSavedAreNeverNegative) {
    // The fourth hit's content takes more than half of what remains, so it gets its
    // summary, which is longer: the walk spends more than the baseline.
    for (int i = 0; i < 3; ++i) store_->upsertNode(makeNode("n" + std::to_string(i), "Node", "abc"));
    MemoryNode last = makeNode("last", "Other", std::string(40, 'x'));
    last.summary = std::string(60, 'y');
    store_->upsertNode(last);
    const QueryResponse response = store_->query("node", 22, false, std::nullopt, "test");
    ASSERT_EQ(response.hits.size(), 4u);
    EXPECT_EQ(response.hits[3].tier, BudgetTier::summary);
    ASSERT_GT(response.tokensUsed, response.baselineTokens);
    RawDB raw(path_);
    EXPECT_EQ(raw.scalar("SELECT tokens_saved FROM activity;"), 0);
}

TEST_F(StoreQuery, LexicalScoresComeFromTheWeightedFullTextSearch) {
    // Enough rows without the term that it is rare (FTS5 gives terms found in half
    // the rows or more a near-zero weight).
    for (int i = 0; i < 10; ++i) store_->upsertNode(makeNode("f" + std::to_string(i), "filler", filler(30)));
    store_->upsertNode(makeNode("label", "zebra crossing", filler(30)));
    store_->upsertNode(makeNode("content", "crossing guide", filler(30) + " zebra"));
    store_->upsertNode(makeNode("none", "traffic lights", filler(30)));
    store_->upsertNode(makeNode("prefix", "zebras everywhere", filler(30)));
    auto hits = hitsById(store_->query("Zebra", 100000, false, std::nullopt, "test"));
    ASSERT_EQ(hits.size(), 14u);
    EXPECT_GT(hits["label"].bm25Score, hits["content"].bm25Score);
    EXPECT_GT(hits["content"].bm25Score, 0);
    EXPECT_GT(hits["prefix"].bm25Score, 0); // prefix query
    EXPECT_EQ(hits["none"].bm25Score, 0);

    // A term found in every row scores next to nothing in FTS5 and is raised to the floor.
    auto everywhere = hitsById(store_->query("lorem1", 100000, false, std::nullopt, "t"));
    EXPECT_EQ(everywhere.size(), 14u);
    for (const auto& [id, hit] : everywhere) EXPECT_EQ(hit.bm25Score, 0.0001) << id;
}

TEST_F(StoreQuery, FullTextSyntaxInTheQueryIsPlainText) {
    // The user's text reaches FTS5 only as quoted prefix terms bound as a parameter:
    // operators, column filters, quotes and SQL in the query are words or separators.
    for (int i = 0; i < 6; ++i) store_->upsertNode(makeNode("f" + std::to_string(i), "filler", filler(20)));
    store_->upsertNode(makeNode("zebra", "zebra crossing", "stripes"));
    const std::vector<std::string> queries = {
        "\"zebra",
        "zebra\" OR \"x",
        "zebra AND (",
        "NEAR(zebra crossing, 2)",
        "label:zebra",
        "{label path}: zebra",
        "-zebra ^zebra zebra* +",
        "zebra NOT",
        "'; DROP TABLE nodes; -- zebra",
        "__ zebra _",
    };
    for (const std::string& text : queries) {
        auto hits = hitsById(store_->query(text, 100000, false, std::nullopt, "t"));
        ASSERT_EQ(hits.size(), 7u) << text;
        EXPECT_GT(hits["zebra"].bm25Score, 0) << text;
        EXPECT_EQ(hits["f0"].bm25Score, 0) << text;
        EXPECT_EQ(store_->recentActivity(1).at(0).detail, text);
    }
    EXPECT_EQ(store_->stats(0).totalQueries, int64_t(queries.size()));
}

TEST_F(StoreQuery, QueryWithoutTokensStillRanksAndLogs) {
    store_->upsertNode(makeNode("n1", "Alpha", "first"));
    store_->upsertNode(makeNode("n2", "Beta", "second"));
    for (const std::string text : {"?!", "a b c"}) {
        const QueryResponse response = store_->query(text, 1000, false, std::nullopt, "test");
        EXPECT_EQ(response.hits.size(), 2u) << text;
        for (const QueryHit& hit : response.hits) EXPECT_EQ(hit.bm25Score, 0) << text;
        EXPECT_EQ(store_->recentActivity(1).at(0).detail, text);
    }
    EXPECT_EQ(store_->stats(0).totalQueries, 2);
}

TEST_F(StoreQuery, SmallBudgetsTakeTheHitsTheRankingOfTheWholeNodesTakes) {
    // The store ranks its candidates without their texts and reads the nodes of the hits
    // afterwards; a trimmed excerpt's tokens depend on its text, and the walk may go on
    // past it. Under small budgets the answer is the one ranking the whole nodes gives
    // (a query without words has no lexical scores, so the listing and the edges are
    // all the ranking reads).
    for (int i = 0; i < 12; ++i) {
        const std::string id = "n" + std::to_string(i);
        MemoryNode node = makeNode(id, i % 2 ? "Ab" : "Long label " + id, i % 3 ? filler(40) : "x");
        node.summary = i % 4 == 1 ? "tiny" : filler(30);
        store_->upsertNode(node);
        if (i > 0) store_->upsertEdge(MemoryEdge{"e" + id, "n" + std::to_string(i / 2), id, "contains", 1.0});
    }
    const std::vector<MemoryNode> listed = store_->allNodes(std::nullopt, false);
    const std::vector<MemoryEdge> edges = store_->allEdges(std::nullopt);
    bool hitAfterTrimmed = false;
    for (const int64_t budget : {1, 2, 3, 4, 5, 6, 7, 9, 12, 20, 40, 80}) {
        SCOPED_TRACE(budget);
        const QueryResponse expected = HybridRetrieval::rankAndAssemble("?!", listed, edges, {}, budget,
                                                                        [] { return 1.0; });
        // Twice: the second time the hits come from those kept since the first.
        for (int again = 0; again < 2; ++again) {
            const QueryResponse answer = store_->query("?!", budget, false, std::nullopt, "test");
            EXPECT_EQ(answer.hits, expected.hits);
            EXPECT_EQ(answer.tokensUsed, expected.tokensUsed);
            EXPECT_EQ(answer.assembledContext, expected.assembledContext);
        }
        for (size_t h = 0; h + 1 < expected.hits.size(); ++h)
            hitAfterTrimmed = hitAfterTrimmed || expected.hits[h].tier == BudgetTier::trimmed;
    }
    EXPECT_TRUE(hitAfterTrimmed);
}

TEST_F(StoreQuery, SupersededNodesCompeteOnlyWhenAsked) {
    store_->upsertNode(makeNode("old", "zebra storage", "zebra", "repo-a", MemoryStatus::superseded));
    store_->upsertNode(makeNode("new", "zebra storage v2", "zebra", "repo-a", MemoryStatus::accepted));
    auto without = hitsById(store_->query("zebra storage", 1000, false, std::nullopt, "t"));
    EXPECT_EQ(without.count("old"), 0u);
    EXPECT_EQ(without.count("new"), 1u);
    auto with = hitsById(store_->query("zebra storage", 1000, true, std::nullopt, "t"));
    ASSERT_EQ(with.count("old"), 1u);
    EXPECT_GT(with["old"].bm25Score, 0);
}

TEST_F(StoreQuery, RepositoryScopeLimitsCandidates) {
    store_->upsertNode(makeNode("a1", "zebra a", "zebra", "repo-a"));
    store_->upsertNode(makeNode("b1", "zebra b", "zebra", "repo-b"));
    store_->upsertNode(makeNode("b2", "other b", "other", "repo-b"));
    const QueryResponse response = store_->query("zebra", 1000, false, std::string("repo-b"), "t");
    std::set<std::string> ids;
    for (const QueryHit& hit : response.hits) ids.insert(hit.node.id);
    EXPECT_EQ(ids, (std::set<std::string>{"b1", "b2"}));
    EXPECT_EQ(response.baselineTokens, 2 /* "zebra" and "other" */);
}

TEST_F(StoreQuery, ScopeAppliesBeforeTheLexicalLimit) {
    // 250 strong matches in one repository fill the 200 rows of a search over the whole
    // store; a query limited to another repository still reads that repository's own
    // weaker matches.
    for (int i = 0; i < 250; ++i) store_->upsertNode(makeNode("s" + std::to_string(i), "zebra", "zebra", "repo-a"));
    for (int i = 0; i < 3; ++i)
        store_->upsertNode(makeNode("w" + std::to_string(i), "weak", filler(300) + "zebra", "repo-b"));
    const QueryResponse scoped = store_->query("zebra", 100000, false, std::string("repo-b"), "t");
    ASSERT_EQ(scoped.hits.size(), 3u);
    for (const QueryHit& hit : scoped.hits) EXPECT_GT(hit.bm25Score, 0) << hit.node.id;
}

TEST_F(StoreQuery, FailingLexicalSearchIsIgnored) {
    for (int i = 0; i < 5; ++i) store_->upsertNode(makeNode("n" + std::to_string(i), "zebra", "zebra"));
    ASSERT_GT(store_->query("zebra", 1000, false, std::nullopt, "t").hits.at(0).bm25Score, 0);

    struct Case {
        std::string name;
        std::string damage;
    };
    const std::vector<Case> cases = {
        // Segments that cannot be read: the statement fails when stepped.
        {"step",
         "INSERT INTO nodes_fts(nodes_fts) VALUES('optimize');"
         "UPDATE nodes_fts_data SET block = x'ffffffffffffffffffffffff' WHERE id > 10;"},
        // No full-text table at all: the statement cannot be prepared.
        {"prepare", "DROP TABLE nodes_fts;"},
    };
    RawDB raw(path_);
    for (const Case& c : cases) {
        raw.exec(c.damage);
        const QueryResponse response = store_->query("zebra", 1000, false, std::nullopt, "t");
        EXPECT_EQ(response.hits.size(), 5u) << c.name;
        for (const QueryHit& hit : response.hits) EXPECT_EQ(hit.bm25Score, 0) << c.name;
        EXPECT_EQ(store_->recentActivity(1).at(0).detail, "zebra");
    }
    EXPECT_EQ(store_->stats(0).totalQueries, 3);
}

TEST_F(StoreQuery, FailuresOfListingOrLoggingReachTheCaller) {
    store_->upsertNode(makeNode("n1", "zebra", "zebra"));
    RawDB raw(path_);

    raw.exec("ALTER TABLE activity RENAME TO activity_away;");
    try {
        store_->query("zebra", 1000, false, std::nullopt, "t");
        FAIL() << "expected the activity write to fail";
    } catch (const ZodezAzuzu& error) {
        EXPECT_EQ(error.kind(), ZodezAzuzu::Case::sqliteError);
    }
    raw.exec("ALTER TABLE activity_away RENAME TO activity;");

    raw.exec("DROP TABLE edges;");
    try {
        store_->query("zebra", 1000, false, std::nullopt, "t");
        FAIL() << "expected the edge listing to fail";
    } catch (const ZodezAzuzu& error) {
        EXPECT_EQ(error.kind(), ZodezAzuzu::Case::sqliteError);
    }
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM activity;"), 0); // nothing logged

    // The lock was released on the way out: the store still answers.
    raw.exec(
        "CREATE TABLE edges (id TEXT PRIMARY KEY, source TEXT NOT NULL, target TEXT NOT NULL, "
        "kind TEXT NOT NULL, weight REAL NOT NULL);");
    EXPECT_EQ(store_->query("zebra", 1000, false, std::nullopt, "t").hits.size(), 1u);
}

TEST_F(StoreQuery, AnswersOnTheStarterWorkspace) {
    store_->seedDefaultMemoriesIfEmpty();
    const QueryResponse response = store_->query("How does hybrid retrieval rank with PageRank?", 1200, false,
                                                 std::nullopt, "stdio-mcp");
    ASSERT_FALSE(response.hits.empty());
    EXPECT_LE(response.hits.size(), 16u);
    EXPECT_LE(response.tokensUsed, 1200);
    std::set<std::string> ids;
    for (const QueryHit& hit : response.hits) ids.insert(hit.node.id);
    EXPECT_EQ(ids.count("dec-001-storage-v1"), 0u); // superseded
    EXPECT_TRUE(ids.count("sub-hybrid-retrieval") || ids.count("sym-hybrid-rank"));
    EXPECT_EQ(response.assembledContext.rfind("# Zavri Memory Context\nQuery: How does hybrid retrieval rank "
                                              "with PageRank?\nBudget: ",
                                              0),
              0u);
}

TEST_F(StoreQuery, EqualNodesRankInTheOrderOfTheNodeListing) {
    // Nodes equal in everything but their ids tie in every ranking and keep the order
    // the node listing gives them: by layer, the latest update first, and among equal
    // places by rowid. Rows are written under shuffled rowids (one written again under
    // a new rowid), with equal update times stored as integers and as reals, in two
    // scopes.
    const int rowids[] = {907, 14, 388, 2051, 63, 1202, 5, 760, 1999, 321, 48, 1500};
    RawDB raw(path_);
    for (size_t k = 0; k < std::size(rowids); ++k) {
        const std::string updated = k % 3 == 0 ? "1700000000" : (k % 3 == 1 ? "1700000000.0" : "1600000000.5");
        raw.exec(
            "INSERT INTO nodes (rowid, id, label, layer, kind, repo_id, path, parent_id, summary, content, "
            "status, revision, citations_json, created_at, updated_at) VALUES (" +
            std::to_string(rowids[k]) + ", 'twin-" + std::to_string(k) + "', 'Zebra twin', 'L3', 'symbol', '" +
            (k % 2 ? "repo-a" : "repo-b") +
            "', 'src/twin.cpp', NULL, 'zebra stripes twin', 'zebra stripes and nothing else', 'recorded', 1, "
            "'[]', 1000, " +
            updated + ");");
    }
    raw.exec("REPLACE INTO nodes SELECT * FROM nodes WHERE id = 'twin-4';");

    for (const std::optional<std::string>& scope :
         {std::optional<std::string>(), std::optional<std::string>("repo-a")}) {
        std::vector<std::string> listed;
        for (const auto& row : raw.rows("SELECT id FROM nodes" + std::string(scope ? " WHERE repo_id = 'repo-a'" : "") +
                                        " ORDER BY layer ASC, updated_at DESC;")) {
            listed.push_back(row[0]);
        }
        const QueryResponse response = VirerIruzorav(path_.string()).query("zebra stripes", 100000, false, scope, "t");
        std::vector<std::string> ranked;
        for (const QueryHit& hit : response.hits) ranked.push_back(hit.node.id);
        EXPECT_EQ(ranked, listed) << scope.value_or("the store");
    }
}
