// What a store handle keeps between queries never shows: a long-lived handle answers
// every query exactly as a freshly opened handle on the same file does, through random
// writes by itself, by a second handle, by another process and by a plain connection
// (rolled back, raw edits, rows written again under the same key or rowid, nodes
// deleted or moved out of a scope, full-text rows changed alone), whether it brings
// what it keeps up to date by the record of changes or reads everything again; and its
// statistics give the figures of the log itself. The record of changes is bounded, and
// a store written before it gets it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RawDB.hpp"
#include "TempDir.hpp"
#include "DirozIzoz/HybridRetrieval.hpp"
#include "DirozIzoz/RepoIndexer.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"
#include "Common/FlatFile.hpp"
#include "VirerIruzorav/PreparedFile.hpp"
#include "VirerIruzorav/PreparedFileTestHooks.hpp"

using namespace zavri;
using zavri::Testing::RawDB;
using zavri::Testing::TempDir;

namespace {

// A query of a handle opened now that neither takes the prepared file nor writes one:
// what every answer is held to.
QueryResponse freshAnswer(const std::string& path, const std::string& text, bool superseded,
                          const std::optional<std::string>& scope) {
    const PreparedFile::TestHooks::SetAside without;
    return VirerIruzorav(path).query(text, 600, superseded, scope, "test");
}

const std::vector<std::string> kWords = {"storage", "engine", "token",  "budget",  "graph",    "retry", "server",
                                         "config",  "loader", "zebra",  "cache",   "vector",   "page",  "rank",
                                         "secret",  "naïve",  "façade", "Ünïcode", "decision", "layer"};

// A text as an SQL literal.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Everything of a response but its elapsed time, with scores written exactly.
std::string describe(const QueryResponse& r) {
    std::string out = "used " + std::to_string(r.tokensUsed) + " of " + std::to_string(r.maxTokens) + " baseline " +
                      std::to_string(r.baselineTokens);
    char number[64];
    std::snprintf(number, sizeof number, " savings %a\n", r.savingsPct);
    out += number;
    for (const QueryHit& hit : r.hits) {
        std::snprintf(number, sizeof number, "%a %a %a %a", hit.rrfScore, hit.bm25Score, hit.vectorScore,
                      hit.pagerankScore);
        out += hit.node.id + " " + number + " " + std::string(rawValue(hit.tier)) + " " +
               std::to_string(hit.tokensUsed) + " " + hit.excerpt + "\n";
    }
    return out + r.assembledContext;
}

// The statistics' figures as the log itself gives them.
DodovArovu figuresFromTheLog(RawDB& raw) {
    DodovArovu stats;
    stats.nodeCount = raw.scalar("SELECT COUNT(*) FROM nodes;");
    stats.edgeCount = raw.scalar("SELECT COUNT(*) FROM edges;");
    stats.decisionCount = raw.scalar("SELECT COUNT(*) FROM nodes WHERE layer = 'L4' OR kind = 'decision';");
    stats.repoCount = raw.scalar("SELECT COUNT(*) FROM repos;");
    stats.totalQueries = raw.scalar("SELECT COUNT(*) FROM activity WHERE action = 'query';");
    // The average with all its bits (RawDB::real): an average just under a half
    // (0.9049999999999998) must not be carried over it by a text form before it is rounded.
    const double average = raw.real("SELECT COALESCE(AVG(elapsed_ms), 0.0) FROM activity WHERE action = 'query';");
    stats.avgLatencyMs = std::round(average * 100.0) / 100.0;
    stats.totalTokensSaved = raw.scalar("SELECT COALESCE(SUM(tokens_saved), 0) FROM activity;");
    stats.secretsBlocked = raw.scalar("SELECT COUNT(*) FROM activity WHERE action = 'secret_blocked';");
    return stats;
}

class Workload {
public:
    explicit Workload(uint32_t seed) : random_(seed) {}

    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    const std::string& word() { return kWords[pick(kWords.size())]; }
    std::string words(int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += (i ? " " : "") + word();
        return text;
    }
    // A question of a few words, now and then naming an identifier of them in snake_case.
    std::string question() {
        std::string text;
        const int count = 1 + int(pick(3));
        for (int i = 0; i < count; ++i) text += (i == 0 ? "" : pick(3) ? " " : "_") + word();
        return text;
    }
    std::string repo() {
        static const char* const kRepos[] = {"workspace", "repo-a", "repo-b"};
        return kRepos[pick(3)];
    }

    // The text with each of its words (runs of letters and digits) put in place by
    // another: as many words, which the full-text table counts as before.
    std::string otherWords(const std::string& text) {
        const auto inWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80); };
        std::string out;
        for (size_t i = 0; i < text.size();) {
            if (!inWord(text[i])) {
                out += text[i++];
                continue;
            }
            while (i < text.size() && inWord(text[i])) ++i;
            out += word();
        }
        return out;
    }

private:
    std::mt19937 random_;
};

} // namespace

TEST(StoreQueryCache, AnswersLikeAFreshHandleThroughRandomWrites) {
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    auto store = std::make_shared<VirerIruzorav>(path);
    auto other = std::make_shared<VirerIruzorav>(path); // another process's handle
    RawDB raw(dir / "memory.sqlite");
    store->seedDefaultMemoriesIfEmpty();

    Workload w(20240611);
    int folders = 0;
    std::vector<std::string> indexedRepos;
    auto nodeIds = [&] {
        std::vector<std::string> ids;
        for (const auto& row : raw.rows("SELECT id FROM nodes ORDER BY id;")) ids.push_back(row[0]);
        return ids;
    };
    auto remember = [&](VirerIruzorav& on) {
        on.remember({w.words(2),
                     MemoryLayer::l4,
                     "decision",
                     w.repo(),
                     "",
                     w.words(4),
                     w.words(12),
                     MemoryStatus::accepted,
                     {},
                     "test"});
    };

    const std::vector<std::pair<std::string, std::function<void()>>> writes = {
        {"remember", [&] { remember(*store); }},
        {"remember by another handle", [&] { remember(*other); }},
        {"supersede",
         [&] {
             const auto ids = nodeIds();
             const std::string id = ids[w.pick(ids.size())];
             (w.pick(2) ? *store : *other).supersede({id, w.words(2), w.words(3), w.words(10), {"doc/x.md"}, "test"});
         }},
        {"index a folder",
         [&] {
             TempDir tree;
             const int files = 2 + int(w.pick(4));
             for (int f = 0; f < files; ++f) {
                 tree.write("src/" + w.word() + std::to_string(f) + ".py", "import os\n\ndef " + w.word() + "_" +
                                                                               std::to_string(f) + "():\n    return '" +
                                                                               w.words(6) + "'\n");
             }
             tree.write("README.md", "# " + w.words(3) + "\n" + w.words(20) + "\n");
             indexedRepos.push_back(RepoIndexer::indexDirectory(tree.path(), *store).id);
             ++folders;
         }},
        {"remove a repository",
         [&] {
             if (indexedRepos.empty()) return;
             const size_t k = w.pick(indexedRepos.size());
             (w.pick(2) ? *store : *other).removeRepo(indexedRepos[k]);
             indexedRepos.erase(indexedRepos.begin() + std::ptrdiff_t(k));
         }},
        {"plain connection changes a node",
         [&] {
             const auto ids = nodeIds();
             raw.exec("UPDATE nodes SET content = '" + w.words(8) + "', repo_id = '" + w.repo() + "' WHERE id = '" +
                      ids[w.pick(ids.size())] + "';");
         }},
        {"plain connection adds and removes edges",
         [&] {
             const auto ids = nodeIds();
             raw.exec("INSERT OR REPLACE INTO edges (id, source, target, kind, weight) VALUES ('edge-x-" +
                      std::to_string(w.pick(5)) + "', '" + ids[w.pick(ids.size())] + "', '" + ids[w.pick(ids.size())] +
                      "', 'calls', 2.5);");
             raw.exec("DELETE FROM edges WHERE rowid IN (SELECT rowid FROM edges ORDER BY random() LIMIT 1);");
         }},
        // An edge may name a node that has no row yet; once the node is written the
        // edge joins the graph, and the kept graph must see it without the edge changing.
        {"plain connection adds an edge to a node not written yet",
         [&] {
             const auto ids = nodeIds();
             raw.exec("INSERT OR REPLACE INTO edges (id, source, target, kind, weight) VALUES ('edge-late-" +
                      std::to_string(w.pick(3)) + "', '" + ids[w.pick(ids.size())] + "', 'late-" +
                      std::to_string(w.pick(3)) + "', 'governs', 1.5);");
         }},
        {"the node an edge waited for is written",
         [&] {
             MemoryNode node;
             node.id = "late-" + std::to_string(w.pick(3));
             node.label = w.words(2);
             node.layer = MemoryLayer::l3;
             node.kind = "symbol";
             node.repoId = w.repo();
             node.summary = w.words(3);
             node.content = w.words(9);
             node.createdAt = node.updatedAt = 1.7e9 + double(w.pick(1000));
             (w.pick(2) ? *store : *other).upsertNode(node);
         }},
        {"another process remembers",
         [&] {
             // A process of its own: its connection, its page cache, its own triggers' writes.
             const std::string label = w.words(2), summary = w.words(4), content = w.words(12), repo = w.repo();
             const MemoryLayer layer = w.pick(2) ? MemoryLayer::l4 : MemoryLayer::l3;
             const pid_t child = fork();
             if (child == 0) {
                 // The child starts no thread of the prepared file's (it only writes): a thread
                 // made in a child forked from a process with threads of its own is more than
                 // the thread sanitizer can follow.
                 const PreparedFile::TestHooks::SetAside noPreparedFile;
                 int code = 0;
                 try {
                     VirerIruzorav(path).remember(
                         {label, layer, "note", repo, "", summary, content, MemoryStatus::recorded, {}, "child"});
                 } catch (...) {
                     code = 1;
                 }
                 _exit(code);
             }
             int status = 0;
             ASSERT_EQ(waitpid(child, &status, 0), child);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         }},
        {"plain connection writes a node again under its id (a new rowid)",
         [&] {
             const auto ids = nodeIds();
             raw.exec("REPLACE INTO nodes SELECT id, label || ' " + w.word() +
                      "', layer, kind, repo_id, path, "
                      "parent_id, summary, content, status, revision, citations_json, created_at, updated_at "
                      "FROM nodes WHERE id = '" +
                      ids[w.pick(ids.size())] + "';");
         }},
        {"plain connection gives a node another's place in the listing",
         [&] {
             const auto ids = nodeIds();
             raw.exec("UPDATE nodes SET (layer, updated_at) = (SELECT layer, updated_at FROM nodes WHERE id = '" +
                      ids[w.pick(ids.size())] + "'), content = content || ' " + w.word() + "' WHERE id = '" +
                      ids[w.pick(ids.size())] + "';");
         }},
        {"plain connection supersedes a node",
         [&] {
             const auto ids = nodeIds();
             raw.exec("UPDATE nodes SET status = 'superseded' WHERE id = '" + ids[w.pick(ids.size())] + "';");
         }},
        // Nodes leaving a scope behind the handles' backs: the scopes kept come out
        // shorter, with vectors kept apart at positions past their new ends.
        {"plain connection deletes a node",
         [&] {
             const auto ids = nodeIds();
             if (ids.size() < 8) return;
             raw.exec("DELETE FROM nodes WHERE id = '" + ids[w.pick(ids.size())] + "';");
         }},
        {"plain connection changes a node's status",
         [&] {
             static const char* const kStatuses[] = {"superseded", "accepted", "recorded"};
             const auto ids = nodeIds();
             raw.exec(std::string("UPDATE nodes SET status = '") + kStatuses[w.pick(3)] + "' WHERE id = '" +
                      ids[w.pick(ids.size())] + "';");
         }},
        {"plain connection moves a node to another repository",
         [&] {
             const auto ids = nodeIds();
             raw.exec("UPDATE nodes SET repo_id = '" + w.repo() + "' WHERE id = '" + ids[w.pick(ids.size())] + "';");
         }},
        {"a node written where the listing ends",
         [&] {
             MemoryNode node;
             node.id = "tail-" + std::to_string(w.pick(3));
             node.label = w.words(2);
             node.layer = MemoryLayer::l4;
             node.kind = "decision";
             node.repoId = w.repo();
             node.summary = w.words(3);
             node.content = w.words(9);
             node.createdAt = node.updatedAt = 1.0 + double(w.pick(3));
             (w.pick(2) ? *store : *other).upsertNode(node);
         }},
        // As versions before the record's large changes removed a repository: row by row,
        // each row recorded.
        {"a repository removed row by row",
         [&] {
             if (indexedRepos.empty()) return;
             const size_t k = w.pick(indexedRepos.size());
             const std::string nodesOf = "(SELECT id FROM nodes WHERE repo_id = '" + indexedRepos[k] + "')";
             raw.exec("BEGIN IMMEDIATE; DELETE FROM edges WHERE source IN " + nodesOf + " OR target IN " + nodesOf +
                      "; DELETE FROM nodes_fts WHERE node_id IN " + nodesOf + "; DELETE FROM nodes WHERE repo_id = '" +
                      indexedRepos[k] + "'; DELETE FROM repos WHERE id = '" + indexedRepos[k] + "'; COMMIT;");
             indexedRepos.erase(indexedRepos.begin() + std::ptrdiff_t(k));
         }},
        {"plain connection rewrites a full-text row under its rowid",
         [&] {
             const std::string row = "(SELECT rowid FROM nodes_fts ORDER BY random() LIMIT 1)";
             if (w.pick(2)) {
                 raw.exec("UPDATE nodes_fts SET summary = '" + w.words(5) + "' WHERE rowid = " + row + ";");
             } else {
                 raw.exec(
                     "REPLACE INTO nodes_fts (rowid, node_id, label, summary, content, path, kind) "
                     "SELECT rowid, node_id, label, summary, '" +
                     w.words(7) +
                     "', path, kind FROM nodes_fts "
                     "WHERE rowid = " +
                     row + ";");
             }
         }},
        // The same number of words leaves the full-text table's totals as they were; a
        // remember before the next query moves the graph on past the rewrite.
        {"plain connection rewrites a full-text row with as many words",
         [&] {
             const auto row = raw.rows("SELECT rowid, content FROM nodes_fts ORDER BY random() LIMIT 1;");
             if (row.empty()) return;
             raw.exec("UPDATE nodes_fts SET content = " + quoted(w.otherWords(row[0][1])) +
                      " WHERE rowid = " + row[0][0] + ";");
             if (w.pick(2)) remember(*other);
         }},
        {"plain connection deletes a full-text row and adds one",
         [&] {
             const auto ids = nodeIds();
             raw.exec(
                 "DELETE FROM nodes_fts WHERE rowid = (SELECT rowid FROM nodes_fts ORDER BY random() LIMIT 1);"
                 "INSERT INTO nodes_fts (node_id, label, summary, content, path, kind) VALUES ('" +
                 ids[w.pick(ids.size())] + "', '" + w.words(2) + "', '" + w.words(3) + "', '" + w.words(9) +
                 "', 'x/y.md', 'note');");
         }},
        {"plain connection's rolled-back full-text write",
         [&] {
             raw.exec(
                 "BEGIN IMMEDIATE; UPDATE nodes_fts SET label = 'undone zebra'; DELETE FROM nodes_fts WHERE "
                 "rowid = (SELECT MAX(rowid) FROM nodes_fts); ROLLBACK;");
         }},
        {"plain connection's rolled-back write",
         [&] {
             const auto ids = nodeIds();
             raw.exec("BEGIN IMMEDIATE; UPDATE nodes SET label = 'undone' WHERE id = '" + ids[w.pick(ids.size())] +
                      "'; DELETE FROM edges; ROLLBACK;");
         }},
        // The counter then counts from 1 again, under another identity.
        {"plain connection deletes the generation counter", [&] { raw.exec("DELETE FROM graph_generation;"); }},
        {"activity only",
         [&] {
             ActivityEvent event{
                 "ev-" + std::to_string(w.pick(1000000)), 1.7e9, "agent", w.pick(2) ? "query" : "mcp", "x",
                 double(w.pick(100000)) / 1000.0,         10,    {}};
             other->logActivity(event);
         }},
        {"plain connection rewrites the log",
         [&] {
             raw.exec(
                 "UPDATE activity SET elapsed_ms = elapsed_ms + 0.125 WHERE rowid IN "
                 "(SELECT rowid FROM activity ORDER BY random() LIMIT 2);");
             raw.exec("DELETE FROM activity WHERE rowid IN (SELECT rowid FROM activity ORDER BY random() LIMIT 1);");
         }},
    };

    const std::vector<std::optional<std::string>> scopes = {std::nullopt, std::string("repo-a"),
                                                            std::string("workspace")};
    // The first handle asks for more scopes than it keeps, and reads most of them afresh;
    // these each keep one scope (with its vectors, from the second query on) and bring it
    // up to date by the record after every write.
    std::vector<std::unique_ptr<VirerIruzorav>> keepers;
    for (size_t k = 0; k < scopes.size() * 2; ++k) keepers.push_back(std::make_unique<VirerIruzorav>(path));
    std::shared_ptr<VirerIruzorav> startedFromFile;
    const uint64_t mappedBefore = PreparedFile::TestHooks::scopesMapped();
    const uint64_t broughtBefore = PreparedFile::TestHooks::scopesBroughtUpToDate();
    for (int step = 0; step < 100; ++step) {
        const auto& write = writes[w.pick(writes.size())];
        SCOPED_TRACE("step " + std::to_string(step) + ": " + write.first);
        write.second();
        const std::string text = w.question();
        size_t keeper = 0;
        for (const auto& scope : scopes) {
            for (bool superseded : {false, true}) {
                const QueryResponse kept = store->query(text, 600, superseded, scope, "test");
                const std::string fresh = describe(freshAnswer(path, text, superseded, scope));
                ASSERT_EQ(describe(kept), fresh) << text << " in " << scope.value_or("the store");
                ASSERT_EQ(describe(keepers[keeper++]->query(text, 600, superseded, scope, "test")), fresh)
                    << text << " in " << scope.value_or("the store") << ", kept alone";
            }
        }
        // The second handle keeps its own, brought up to date by the same record.
        const std::string answer = describe(freshAnswer(path, text, false, std::nullopt));
        ASSERT_EQ(describe(other->query(text, 600, false, std::nullopt, "test")), answer);
        // A process that starts now takes the prepared file left by an earlier one (current,
        // or behind and brought up to date by the record), or reads everything when there is
        // none to trust; the file written at its end is there for the next step's.
        // Queries leave the graph's counts as they are.
        const DodovArovu graphNow = figuresFromTheLog(raw);
        {
            VirerIruzorav starting(path);
            ASSERT_EQ(describe(starting.query(text, 600, false, std::nullopt, "test")), answer);
            // Its graph counts too, taken from the file with the scope when it was.
            const DodovArovu counted = starting.stats(7370);
            EXPECT_EQ(counted.nodeCount, graphNow.nodeCount);
            EXPECT_EQ(counted.edgeCount, graphNow.edgeCount);
            EXPECT_EQ(counted.decisionCount, graphNow.decisionCount);
        }
        // One that started from the file lives on through the writes that follow, of nodes
        // and of edges, keeping what it took from the file up to date. (Whether the file is
        // current when it starts depends on when the writers in the background got to it.)
        if (startedFromFile) {
            ASSERT_EQ(describe(startedFromFile->query(text, 600, false, std::nullopt, "test")), answer);
        } else if (step >= 8) {
            auto started = std::make_shared<VirerIruzorav>(path);
            const uint64_t mappedNow = PreparedFile::TestHooks::scopesMapped();
            ASSERT_EQ(describe(started->query(text, 600, false, std::nullopt, "test")), answer);
            if (PreparedFile::TestHooks::scopesMapped() > mappedNow) startedFromFile = started;
        }
        if (startedFromFile) {
            const DodovArovu counted = startedFromFile->stats(7370);
            EXPECT_EQ(counted.nodeCount, graphNow.nodeCount);
            EXPECT_EQ(counted.edgeCount, graphNow.edgeCount);
            EXPECT_EQ(counted.decisionCount, graphNow.decisionCount);
        }
        const DodovArovu stats = store->stats(7370);
        const DodovArovu expected = figuresFromTheLog(raw);
        EXPECT_EQ(stats.nodeCount, expected.nodeCount);
        EXPECT_EQ(stats.edgeCount, expected.edgeCount);
        EXPECT_EQ(stats.decisionCount, expected.decisionCount);
        EXPECT_EQ(stats.repoCount, expected.repoCount);
        EXPECT_EQ(stats.totalQueries, expected.totalQueries);
        EXPECT_EQ(stats.avgLatencyMs, expected.avgLatencyMs);
        EXPECT_EQ(stats.totalTokensSaved, expected.totalTokensSaved);
        EXPECT_EQ(stats.secretsBlocked, expected.secretsBlocked);
    }
    EXPECT_GT(folders, 0);
    EXPECT_GT(PreparedFile::TestHooks::scopesMapped(), mappedBefore);
    EXPECT_GT(PreparedFile::TestHooks::scopesBroughtUpToDate(), broughtBefore);
    EXPECT_TRUE(startedFromFile);
}

TEST(StoreQueryCache, AScopeThatLosesANodeByTheRecordAnswersLikeAFreshHandle) {
    // A handle keeps the vectors of a scope asked for twice; a node written since keeps a
    // vector of its own at its position, the last of the listing. Then an earlier node
    // leaves the scope behind the handle's back: the scope comes out shorter than the
    // position of that vector, which must move down with its node.
    struct Case {
        const char* name;
        const char* sql; // names the first note as ?
    };
    const std::vector<Case> cases = {
        {"deleted", "DELETE FROM nodes WHERE id = ?;"},
        {"superseded", "UPDATE nodes SET status = 'superseded' WHERE id = ?;"},
        {"moved to another repository", "UPDATE nodes SET repo_id = 'repo-b' WHERE id = ?;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = (dir / "memory.sqlite").string();
        VirerIruzorav store(path);
        std::vector<std::string> notes;
        for (const char* word : {"alpha", "bravo", "charlie"}) {
            notes.push_back(store
                                .remember({std::string(word) + " note",
                                           MemoryLayer::l2,
                                           "module",
                                           "repo-a",
                                           "",
                                           "alpha summary",
                                           std::string(word) + " alpha content",
                                           MemoryStatus::recorded,
                                           {},
                                           "test"})
                                .node.id);
        }
        const auto sameAsFresh = [&] {
            for (const std::optional<std::string>& scope :
                 {std::optional<std::string>("repo-a"), std::optional<std::string>()}) {
                EXPECT_EQ(describe(store.query("alpha", 4000, false, scope, "test")),
                          describe(VirerIruzorav(path).query("alpha", 4000, false, scope, "test")))
                    << scope.value_or("the store");
            }
        };
        sameAsFresh();
        sameAsFresh();
        VirerIruzorav(path).remember({"delta note",
                                      MemoryLayer::l4,
                                      "decision",
                                      "repo-a",
                                      "",
                                      "alpha decision",
                                      "delta alpha content",
                                      MemoryStatus::accepted,
                                      {},
                                      "other"});
        sameAsFresh();
        std::string sql = c.sql;
        sql.replace(sql.find('?'), 1, "'" + notes.front() + "'");
        RawDB(dir / "memory.sqlite").exec(sql);
        sameAsFresh();
        sameAsFresh();
    }
}

TEST(StoreQueryCache, GraphCountsFollowWritesFromEveryConnection) {
    // Two handles keep their counts and bring them up to date by the rows the record
    // names: after every write, by either handle or a plain connection, both give what
    // counting the tables gives.
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    VirerIruzorav store(path);
    VirerIruzorav other(path);
    store.seedDefaultMemoriesIfEmpty();
    RawDB raw(dir / "memory.sqlite");
    const std::string someNode = "(SELECT id FROM nodes WHERE kind != 'decision' AND layer != 'L4' LIMIT 1)";
    auto node = [](const std::string& id, MemoryLayer layer, const std::string& kind) {
        MemoryNode n;
        n.id = id;
        n.label = id;
        n.layer = layer;
        n.kind = kind;
        n.repoId = "workspace";
        n.summary = "summary";
        n.content = "content";
        return n;
    };
    TempDir tree;
    tree.write("src/a.py", "def alpha():\n    return 1\n");
    tree.write("src/b.py", "import a\n\ndef beta():\n    return 2\n");

    const std::vector<std::pair<std::string, std::function<void()>>> writes = {
        {"a decision remembered",
         [&] {
             store.remember({"chosen",
                             MemoryLayer::l4,
                             "decision",
                             "workspace",
                             "",
                             "why",
                             "what",
                             MemoryStatus::accepted,
                             {},
                             "a"});
         }},
        {"a node and an edge by the other handle",
         [&] {
             other.upsertNode(node("plain-1", MemoryLayer::l2, "module"));
             other.upsertEdge(MemoryEdge{"edge-1", "plain-1", "plain-1", "calls", 1.0});
         }},
        {"a node written again by the other handle, now a decision",
         [&] { other.upsertNode(node("plain-1", MemoryLayer::l2, "decision")); }},
        {"inserted by hand",
         [&] {
             raw.exec(
                 "INSERT INTO nodes SELECT 'raw-1', label, 'L2', 'decision', repo_id, path, "
                 "parent_id, summary, content, status, revision, citations_json, "
                 "created_at, updated_at FROM nodes WHERE id = " +
                 someNode + ";");
         }},
        {"a node made a decision by its layer",
         [&] { raw.exec("UPDATE nodes SET layer = 'L4' WHERE id = " + someNode + ";"); }},
        {"a decision no longer one by its kind",
         [&] { raw.exec("UPDATE nodes SET kind = 'note' WHERE id = 'raw-1';"); }},
        {"a decision renamed", [&] { raw.exec("UPDATE nodes SET id = 'plain-2' WHERE id = 'plain-1';"); }},
        {"a node written again under its id",
         [&] { raw.exec("REPLACE INTO nodes SELECT * FROM nodes WHERE id = 'plain-2';"); }},
        {"a node deleted", [&] { raw.exec("DELETE FROM nodes WHERE id = " + someNode + ";"); }},
        {"edges added, renamed and deleted by hand",
         [&] {
             raw.exec(
                 "INSERT INTO edges (id, source, target, kind, weight) VALUES ('edge-2', 'a', 'b', 'calls', 1), "
                 "('edge-3', 'a', 'c', 'calls', 1);"
                 "UPDATE edges SET id = 'edge-4' WHERE id = 'edge-2';"
                 "DELETE FROM edges WHERE id = 'edge-1';");
         }},
        {"a rolled-back write", [&] { raw.exec("BEGIN IMMEDIATE; DELETE FROM nodes; DELETE FROM edges; ROLLBACK;"); }},
        {"more rows than the record follows",
         [&] {
             raw.exec(
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                 "INSERT INTO edges (id, source, target, kind, weight) "
                 "SELECT 'bulk-' || i, 'a', 'b', 'calls', 1 FROM n;");
         }},
        {"a repository indexed", [&] { RepoIndexer::indexDirectory(tree.path(), other); }},
        {"a decision after the large change",
         [&] {
             other.remember({"later",
                             MemoryLayer::l4,
                             "decision",
                             "workspace",
                             "",
                             "why",
                             "what",
                             MemoryStatus::accepted,
                             {},
                             "b"});
         }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        store.stats(7370);
        other.stats(7370);
        write();
        const DodovArovu expected = figuresFromTheLog(raw);
        for (VirerIruzorav* handle : {&store, &other}) {
            const DodovArovu stats = handle->stats(7370);
            EXPECT_EQ(stats.nodeCount, expected.nodeCount);
            EXPECT_EQ(stats.edgeCount, expected.edgeCount);
            EXPECT_EQ(stats.decisionCount, expected.decisionCount);
        }
    }
}

TEST(StoreQueryCache, AWriteDuringAQueryNeverMixesTwoStatesInOneAnswer) {
    // A plain connection rewrites nodes while a handle answers queries. The handle ranks
    // on what it keeps under the stamp it read first and reads its hits afterwards: each
    // hit must still be the very node its scores were worked out for (its dense score is
    // that of its own texts, and a whole content counts the tokens it holds).
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    auto store = std::make_shared<VirerIruzorav>(path);
    store->seedDefaultMemoriesIfEmpty();
    for (int i = 0; i < 8; ++i) {
        store->remember({"zebra note",
                         MemoryLayer::l4,
                         "decision",
                         "workspace",
                         "",
                         "zebra stripes summary",
                         "zebra stripes",
                         MemoryStatus::accepted,
                         {},
                         "test"});
    }
    std::vector<std::string> ids;
    for (const auto& row : RawDB(dir / "memory.sqlite").rows("SELECT id FROM nodes WHERE label = 'zebra note';"))
        ids.push_back(row[0]);
    ASSERT_EQ(ids.size(), 8u);

    struct Writer {
        std::atomic<bool> done{false};
        std::thread thread;
        ~Writer() {
            done = true;
            if (thread.joinable()) thread.join();
        }
    } writer;
    writer.thread = std::thread([&] {
        RawDB raw(dir / "memory.sqlite");
        std::mt19937 random(7);
        while (!writer.done) {
            const size_t words = 1 + random() % 60;
            std::string content;
            for (size_t k = 0; k < words; ++k) content += k % 3 ? "zebra " : "stripes ";
            raw.exec("UPDATE nodes SET content = '" + content + "', label = 'zebra note " + std::to_string(words) +
                     "' WHERE id = '" + ids[random() % ids.size()] + "';");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 100; ++i) {
        const QueryResponse answer = store->query("zebra stripes", 4000, false, std::nullopt, "test");
        ASSERT_FALSE(answer.hits.empty());
        for (const QueryHit& hit : answer.hits) {
            const QueryResponse alone = HybridRetrieval::rankAndAssemble("zebra stripes", {hit.node}, {}, {}, 100000,
                                                                         [] { return 0.0; });
            ASSERT_EQ(hit.vectorScore, alone.hits.at(0).vectorScore) << hit.node.id << " at query " << i;
            if (hit.tier == BudgetTier::full) {
                ASSERT_EQ(hit.tokensUsed, hit.node.tokensFull()) << hit.node.id;
            }
        }
    }
}

TEST(StoreQueryCache, ActivityOfOtherAgentsKeepsThePreparedGraph) {
    // The activity rows queries write are no change of the graph: a second handle's
    // queries and events leave the first handle's prepared nodes in place. That shows
    // when nodes are changed behind its back and the generation is then put back (which
    // only a plain connection can do): the change stays unseen. The nodes changed are
    // those outside the answer (an answer's hits are read as they are stored).
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    auto store = std::make_shared<VirerIruzorav>(path);
    auto other = std::make_shared<VirerIruzorav>(path);
    store->seedDefaultMemoriesIfEmpty();
    const QueryResponse first = store->query("hybrid retrieval", 1200, false, std::nullopt, "a");
    const std::string before = describe(first);
    std::string hits;
    for (const QueryHit& hit : first.hits) hits += (hits.empty() ? "'" : ", '") + hit.node.id + "'";
    other->query("token budget", 1200, false, std::nullopt, "b");
    other->logActivity(ActivityEvent{"ev-1", 1.7e9, "b", "mcp", "x", 1.0, 1, {}});

    RawDB raw(dir / "memory.sqlite");
    const std::string generation = raw.value("SELECT value FROM graph_generation;");
    raw.exec("UPDATE nodes SET summary = summary || ' hybrid retrieval hybrid retrieval' WHERE id NOT IN (" + hits +
             ");"
             "UPDATE graph_generation SET value = " +
             generation + ";");
    EXPECT_EQ(describe(store->query("hybrid retrieval", 1200, false, std::nullopt, "a")), before);
    // A write that moves the generation is seen at once.
    raw.exec("UPDATE nodes SET label = label WHERE id = (SELECT MIN(id) FROM nodes);");
    EXPECT_NE(describe(store->query("hybrid retrieval", 1200, false, std::nullopt, "a")), before);
}

TEST(StoreQueryCache, AGenerationCounterMadeAgainGivesNoStampSeenBefore) {
    // The counter's row deleted by hand, then as many nodes written as it had counted: the
    // counter comes back to the value a handle kept its answers under, and the graph is
    // another.
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    VirerIruzorav store(path);
    store.seedDefaultMemoriesIfEmpty();
    const std::string text = "hybrid retrieval token budget";
    store.query(text, 1200, false, std::nullopt, "a");
    store.stats(7370);
    const std::optional<VirerIruzorav::GraphStamp> before = store.graphStamp();
    ASSERT_TRUE(before);

    RawDB raw(dir / "memory.sqlite");
    const int64_t generation = raw.scalar("SELECT value FROM graph_generation;");
    raw.exec("DELETE FROM graph_generation;");
    raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(generation) +
             ") INSERT INTO nodes (id, label, layer, kind, repo_id, path, parent_id, summary, content, status, "
             "revision, citations_json, created_at, updated_at) SELECT 'hand-' || i, 'hybrid retrieval ' || i, 'L2', "
             "'module', 'workspace', '', NULL, 'token budget', 'retrieval', 'recorded', 1, '[]', 1.7e9, 1.7e9 FROM n;");
    ASSERT_EQ(raw.scalar("SELECT value FROM graph_generation;"), generation);

    EXPECT_NE(store.graphStamp(), before);
    EXPECT_EQ(store.stats(7370).nodeCount, raw.scalar("SELECT COUNT(*) FROM nodes;"));
    EXPECT_EQ(describe(store.query(text, 1200, false, std::nullopt, "a")),
              describe(VirerIruzorav(path).query(text, 1200, false, std::nullopt, "a")));
}

TEST(StoreQueryCache, TheFirstQueryOfAHandleGivesItsHitsWholeAndLeavesTheFileUnmapped) {
    // A handle just opened reads its scope once, for ranking; what it answers with is still
    // every hit's whole node (kind, repository, parent, revision, citations, times), in
    // every scope, and the store file is not left mapped into the process afterwards.
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    {
        VirerIruzorav writer(path);
        writer.seedDefaultMemoriesIfEmpty();
        const std::string first = writer
                                      .remember({"zebra loader",
                                                 MemoryLayer::l4,
                                                 "decision",
                                                 "repo-a",
                                                 "src/z.cpp",
                                                 "zebra stripes summary",
                                                 "zebra stripes content",
                                                 MemoryStatus::accepted,
                                                 {"doc/zebra.md", "src/z.cpp"},
                                                 "test"})
                                      .node.id;
        writer.remember({"zebra cache",
                         MemoryLayer::l2,
                         "module",
                         "repo-a",
                         "src/c.cpp",
                         "zebra cache summary",
                         "zebra cache content",
                         MemoryStatus::recorded,
                         {"doc/cache.md"},
                         "test"});
        writer.supersede(
            {first, "zebra loader 2", "zebra stripes again", "zebra stripes content again", {"doc/zebra2.md"}, "test"});
    }
    struct Scope {
        std::optional<std::string> repoId;
        bool includeSuperseded;
    };
    const std::vector<Scope> scopes = {{std::nullopt, false}, {std::string("repo-a"), false}, {std::nullopt, true}};
    for (const Scope& scope : scopes) {
        SCOPED_TRACE(scope.repoId.value_or("every repository") + (scope.includeSuperseded ? ", superseded too" : ""));
        VirerIruzorav fresh(path);
        const QueryResponse answer = fresh.query("zebra stripes loader", 100000, scope.includeSuperseded, scope.repoId,
                                                 "test");
        ASSERT_GE(answer.hits.size(), 2u);
        bool cited = false;
        for (const QueryHit& hit : answer.hits) {
            EXPECT_EQ(hit.node, fresh.node(hit.node.id).value());
            cited = cited || !hit.node.citations.empty();
        }
        EXPECT_TRUE(cited);
        // The kept scope answers the same the second time.
        EXPECT_EQ(describe(fresh.query("zebra stripes loader", 100000, scope.includeSuperseded, scope.repoId, "test")),
                  describe(answer));

        std::ifstream maps("/proc/self/maps");
        std::string line;
        // (The write-ahead log's shared index beside it is mapped for as long as the store is open.)
        while (std::getline(maps, line)) EXPECT_FALSE(line.ends_with(" " + path)) << line;
    }
}

TEST(StoreQueryCache, TheRecordOfChangesIsBoundedAndAHandleBehindItReadsAgain) {
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    VirerIruzorav store(path);
    store.seedDefaultMemoriesIfEmpty();
    RawDB raw(dir / "memory.sqlite");
    const std::string text = "hybrid retrieval token budget";
    for (int i = 0; i < 3; ++i) store.query(text, 1200, false, std::nullopt, "a");

    // One recorded row per row written: far more than the record keeps.
    raw.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO edges (id, source, target, kind, weight) SELECT 'bulk-' || i, "
        "(SELECT MIN(id) FROM nodes), (SELECT MAX(id) FROM nodes), 'calls', 1.0 + i % 7 FROM n;");
    const int64_t generation = raw.scalar("SELECT value FROM graph_generation;");
    const int64_t rows = raw.scalar("SELECT COUNT(*) FROM graph_changes;");
    EXPECT_GE(rows, 4096);
    EXPECT_LT(rows, 4096 + 64);
    EXPECT_EQ(raw.scalar("SELECT MAX(rowid) - MIN(rowid) + 1 FROM graph_changes;"), rows);
    EXPECT_EQ(raw.scalar("SELECT MAX(generation) FROM graph_changes;"), generation);
    EXPECT_EQ(describe(store.query(text, 1200, false, std::nullopt, "a")),
              describe(VirerIruzorav(path).query(text, 1200, false, std::nullopt, "a")));

    // A few rows later the record reaches back again, and a node changed by hand is seen.
    raw.exec(
        "UPDATE nodes SET summary = summary || ' hybrid retrieval' WHERE id = (SELECT MAX(id) FROM nodes);"
        "DELETE FROM edges WHERE id = 'bulk-3';");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM graph_changes WHERE generation > " + std::to_string(generation) + ";"),
              2);
    EXPECT_EQ(describe(store.query(text, 1200, false, std::nullopt, "a")),
              describe(VirerIruzorav(path).query(text, 1200, false, std::nullopt, "a")));
}

TEST(StoreQueryCache, AStoreWrittenBeforeTheRecordGetsItWhenOpened) {
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    {
        VirerIruzorav(path).seedDefaultMemoriesIfEmpty();
        // The store as versions before the record wrote it: six triggers that only count, and
        // a counter without its identity.
        RawDB raw(dir / "memory.sqlite");
        std::string script = "DROP TABLE graph_changes; DROP TRIGGER graph_generation_fulltext_delete;";
        for (const char* table : {"node", "edge"}) {
            for (const char* event : {"insert", "update", "delete"})
                script += std::string("DROP TRIGGER graph_generation_") + table + "_" + event + ";";
        }
        script += "ALTER TABLE graph_generation DROP COLUMN origin;";
        for (const auto& [table, name] : {std::pair{"nodes", "node"}, std::pair{"edges", "edge"}}) {
            for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
                std::string lower = event;
                for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
                script += std::string("CREATE TRIGGER graph_generation_") + name + "_" + lower + " AFTER " + event +
                          " ON " + table +
                          " BEGIN INSERT INTO graph_generation (id, value) VALUES (1, 1) "
                          "ON CONFLICT(id) DO UPDATE SET value = value + 1; END;";
            }
        }
        raw.exec(script);
    }
    VirerIruzorav store(path);
    RawDB raw(dir / "memory.sqlite");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                         "'graph_generation_%' AND sql LIKE '%graph_changes%';"),
              7);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM pragma_table_info('graph_generation') WHERE name = 'origin';"), 1);
    const std::string text = "hybrid retrieval";
    store.query(text, 1200, false, std::nullopt, "a");
    raw.exec("UPDATE nodes SET label = 'hybrid retrieval hybrid' WHERE id = (SELECT MIN(id) FROM nodes);");
    EXPECT_EQ(raw.rows("SELECT kind, item FROM graph_changes ORDER BY generation DESC LIMIT 1;"),
              (std::vector<std::vector<std::string>>{{"1", raw.value("SELECT MIN(id) FROM nodes;")}}));
    EXPECT_EQ(describe(store.query(text, 1200, false, std::nullopt, "a")),
              describe(VirerIruzorav(path).query(text, 1200, false, std::nullopt, "a")));
}

TEST(StoreQueryCache, ALargeChangeIsRecordedAsOneMarkAndHandlesBeforeItReadAgain) {
    // Indexing, re-indexing and removing a repository each leave one mark covering the
    // generations they moved; a handle that kept what it read before answers like a fresh
    // one after each, and the small writes that follow are recorded row by row again.
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    VirerIruzorav store(path);
    VirerIruzorav other(path);
    store.seedDefaultMemoriesIfEmpty();
    RawDB raw(dir / "memory.sqlite");
    TempDir tree;
    for (int f = 0; f < 6; ++f)
        tree.write("src/module" + std::to_string(f) + ".py",
                   "import os\n\ndef retrieval_" + std::to_string(f) + "():\n    return 'token budget'\n");
    const std::string text = "hybrid retrieval token budget";
    auto sameAsFresh = [&](VirerIruzorav& handle) {
        EXPECT_EQ(describe(handle.query(text, 1200, false, std::nullopt, "a")),
                  describe(VirerIruzorav(path).query(text, 1200, false, std::nullopt, "a")));
    };
    auto recordedSince = [&](int64_t generation) {
        return raw.rows("SELECT kind, item FROM graph_changes WHERE generation > " + std::to_string(generation) +
                        " ORDER BY rowid;");
    };

    std::string repoId;
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"index", [&] { repoId = RepoIndexer::indexDirectory(tree.path(), store).id; }},
        {"re-index after a file added in the middle",
         [&] {
             tree.write("src/module2b.py", "def added():\n    return 'hybrid'\n");
             RepoIndexer::indexDirectory(tree.path(), other);
         }},
        {"remove", [&] { store.removeRepo(repoId); }},
        {"index again", [&] { RepoIndexer::indexDirectory(tree.path(), other); }},
        {"purge", [&] { store.purgeIndexedNodesForRepo(repoId); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        store.query(text, 1200, false, std::nullopt, "a");
        other.query(text, 1200, false, std::nullopt, "a");
        const int64_t before = raw.scalar("SELECT value FROM graph_generation;");
        change();
        const int64_t after = raw.scalar("SELECT value FROM graph_generation;");
        EXPECT_GT(after, before + 1);
        EXPECT_EQ(recordedSince(before), (std::vector<std::vector<std::string>>{{"0", std::to_string(before)}}));
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM graph_changes_large;"), 0);
        sameAsFresh(store);
        sameAsFresh(other);

        store.remember({"hybrid retrieval note",
                        MemoryLayer::l4,
                        "decision",
                        "workspace",
                        "",
                        "token budget",
                        "retrieval",
                        MemoryStatus::accepted,
                        {},
                        "a"});
        EXPECT_EQ(recordedSince(after).size(), 1u); // the node's row
        sameAsFresh(other);
    }
}

TEST(StoreQueryCache, ALargeChangeRolledBackLeavesTheRecordRecording) {
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    VirerIruzorav store(path);
    RawDB raw(dir / "memory.sqlite");
    RepoGraph graph;
    MemoryNode node;
    node.id = "n1";
    node.label = "retrieval";
    node.repoId = "repo-a";
    graph.rows.emplace_back(node);
    graph.repo.id = "repo-a";
    EXPECT_THROW(store.replaceRepoGraph(graph, []() -> ActivityEvent { throw std::runtime_error("interrupted"); }),
                 std::runtime_error);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM nodes;"), 0);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM graph_changes_large;"), 0);
    store.upsertNode(node);
    EXPECT_EQ(raw.rows("SELECT kind, item FROM graph_changes ORDER BY rowid DESC LIMIT 1;"),
              (std::vector<std::vector<std::string>>{{"1", "n1"}}));
}

TEST(StoreQueryCache, TriggersThatRecordEveryRowOfALargeChangeAreReplacedWhenOpened) {
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    VirerIruzorav(path).seedDefaultMemoriesIfEmpty();
    {
        // The triggers as the version before large changes wrote them: the same, unconditional.
        RawDB raw(dir / "memory.sqlite");
        std::string script;
        for (const auto& row : raw.rows("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                        "'graph_generation_%';")) {
            std::string sql = row[1];
            for (const std::string condition : {" WHEN NOT EXISTS (SELECT 1 FROM graph_changes_large)",
                                                " AND NOT EXISTS (SELECT 1 FROM graph_changes_large)",
                                                " WHERE NOT EXISTS (SELECT 1 FROM graph_changes_large)"}) {
                for (size_t at; (at = sql.find(condition)) != std::string::npos;) sql.erase(at, condition.size());
            }
            ASSERT_EQ(sql.find("graph_changes_large"), std::string::npos) << sql;
            script += "DROP TRIGGER " + row[0] + ";" + sql + ";";
        }
        raw.exec(script);
    }
    VirerIruzorav store(path);
    RawDB raw(dir / "memory.sqlite");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                         "'graph_generation_%' AND sql LIKE '%graph_changes_large%';"),
              7);
    const int64_t before = raw.scalar("SELECT value FROM graph_generation;");
    store.purgeIndexedNodesForRepo("zavri-platform");
    EXPECT_EQ(raw.rows("SELECT kind FROM graph_changes WHERE generation > " + std::to_string(before) + ";"),
              (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST(StoreQueryCache, AFullTextTriggerThatLeavesTheGenerationIsReplacedWhenOpened) {
    // The version before recorded a full-text row deleted under the generation as it was.
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    VirerIruzorav(path).seedDefaultMemoriesIfEmpty();
    {
        RawDB raw(dir / "memory.sqlite");
        std::string sql = raw.value("SELECT sql FROM sqlite_master WHERE name = 'graph_generation_fulltext_delete';");
        const size_t move = sql.find("INSERT INTO graph_generation ");
        ASSERT_NE(move, std::string::npos) << sql;
        sql.erase(move, sql.find(';', move) + 1 - move);
        raw.exec("DROP TRIGGER graph_generation_fulltext_delete;" + sql + ";");
    }
    VirerIruzorav store(path);
    RawDB raw(dir / "memory.sqlite");
    const int64_t before = raw.scalar("SELECT value FROM graph_generation;");
    raw.exec("UPDATE nodes_fts SET content = 'zulu' WHERE rowid = (SELECT MIN(rowid) FROM nodes_fts);");
    EXPECT_EQ(raw.scalar("SELECT value FROM graph_generation;"), before + 1);
    EXPECT_EQ(raw.rows("SELECT kind, item FROM graph_changes WHERE generation > " + std::to_string(before) + ";"),
              (std::vector<std::vector<std::string>>{{"3", raw.value("SELECT MIN(rowid) FROM nodes_fts;")}}));
}

namespace {

// A store of a few dozen nodes with edges between them, at `path`.
void fillStore(const std::string& path, uint32_t seed) {
    const PreparedFile::TestHooks::SetAside without;
    VirerIruzorav store(path);
    store.seedDefaultMemoriesIfEmpty();
    Workload w(seed);
    TempDir tree;
    for (int f = 0; f < 4; ++f) {
        tree.write("src/" + w.word() + std::to_string(f) + ".py",
                   "import os\n\ndef " + w.word() + "_" + std::to_string(f) + "():\n    return '" + w.words(6) + "'\n");
    }
    tree.write("README.md", "# " + w.words(3) + "\n" + w.words(20) + "\n");
    RepoIndexer::indexDirectory(tree.path(), store);
}

// The prepared file as a handle that queried the store leaves it once it is gone.
void leavePreparedFile(const std::string& path) {
    VirerIruzorav store(path);
    store.query("graph", 600, false, std::nullopt, "test");
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file whole (the prepared file has no write permission to write through).
void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A note every failure case writes the same way, so that the graph changes by one node.
void rememberStorageRetry(VirerIruzorav& store) {
    store.remember({"storage retry budget",
                    MemoryLayer::l4,
                    "decision",
                    "workspace",
                    "",
                    "retry the storage",
                    "the storage engine retries with a budget",
                    MemoryStatus::accepted,
                    {},
                    "test"});
}

// A prepared file's section table as its header lays it out, to change what a section
// holds and seal the file again as its writer would: a file that passes every check of
// the file itself and still holds what its readers must not follow.
struct SectionEntry {
    uint32_t tag;
    uint32_t width;
    uint64_t offset;
    uint64_t count;
};
constexpr size_t kHeaderBytes = 104;
constexpr size_t kChecksumAt = 96;

std::vector<SectionEntry> sectionsOf(const std::string& bytes) {
    uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 12, 4);
    std::vector<SectionEntry> entries(count);
    std::memcpy(entries.data(), bytes.data() + kHeaderBytes, count * sizeof(SectionEntry));
    return entries;
}

void reseal(std::string& bytes) {
    std::memset(bytes.data() + kChecksumAt, 0, 8);
    const uint64_t sum = FlatFile::fileChecksum(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::memcpy(bytes.data() + kChecksumAt, &sum, 8);
}

} // namespace

TEST(StoreQueryCache, AProcessStartingFromThePreparedFileAnswersLikeOneWithout) {
    // Each case leaves the file beside the store in one state; a handle opened then answers
    // exactly as one that never looks at the file, takes the file only when it can trust it
    // and its changes since are in the record, and leaves a file it can trust once it is gone.
    TempDir foreign;
    const std::string foreignPath = (foreign / "memory.sqlite").string();
    fillStore(foreignPath, 7);
    leavePreparedFile(foreignPath);

    struct Case {
        std::string name;
        std::function<void(const std::string& path)> damage;
        bool taken;
        bool broughtUpToDate;
    };
    const auto remember = [](const std::string& path) {
        const PreparedFile::TestHooks::SetAside without;
        VirerIruzorav handle(path);
        rememberStorageRetry(handle);
    };
    const auto patch = [](const std::string& path, size_t at, char value) {
        std::string bytes = readFile(PreparedFile::filePath(path));
        bytes[at] = value;
        writeFile(PreparedFile::filePath(path), bytes);
    };
    const std::vector<Case> cases = {
        {"current", [](const std::string&) {}, true, false},
        {"behind the store, the changes in the record", remember, true, true},
        {"behind a large change", [](const std::string& path) { fillStore(path, 11); }, false, false},
        {"no file", [](const std::string& path) { std::filesystem::remove(PreparedFile::filePath(path)); }, false,
         false},
        {"truncated",
         [](const std::string& path) {
             const std::string file = PreparedFile::filePath(path);
             std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                          std::filesystem::perm_options::add);
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
         },
         false, false},
        {"a FIFO in its place",
         [](const std::string& path) {
             std::filesystem::remove(PreparedFile::filePath(path));
             ASSERT_EQ(::mkfifo(PreparedFile::filePath(path).c_str(), 0600), 0);
         },
         false, false},
        {"a large sparse file in its place",
         [](const std::string& path) {
             writeFile(PreparedFile::filePath(path), "");
             std::filesystem::resize_file(PreparedFile::filePath(path), uint64_t(1) << 30);
         },
         false, false},
        {"a byte changed",
         [&](const std::string& path) {
             patch(path, std::filesystem::file_size(PreparedFile::filePath(path)) * 2 / 3, 'x');
         },
         false, false},
        {"of another format version", [&](const std::string& path) { patch(path, 8, 9); }, false, false},
        {"another store's",
         [&](const std::string& path) {
             std::filesystem::copy_file(PreparedFile::filePath(foreignPath), PreparedFile::filePath(path),
                                        std::filesystem::copy_options::overwrite_existing);
         },
         false, false},
        {"not a prepared file", [](const std::string& path) { writeFile(PreparedFile::filePath(path), "{}\n"); }, false,
         false},
        {"a killed writer's file left half written",
         [](const std::string& path) {
             std::filesystem::remove(PreparedFile::filePath(path));
             writeFile(PreparedFile::filePath(path) + ".tmp-999999", "ZAVRIFLT half");
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = (dir / "memory.sqlite").string();
        fillStore(path, 3);
        std::filesystem::permissions(path, std::filesystem::perms(0640));
        leavePreparedFile(path);
        ASSERT_TRUE(std::filesystem::exists(PreparedFile::filePath(path)));
        c.damage(path);

        const uint64_t mapped = PreparedFile::TestHooks::scopesMapped();
        const uint64_t brought = PreparedFile::TestHooks::scopesBroughtUpToDate();
        const uint64_t fullText = PreparedFile::TestHooks::fullTextCopiesMapped();
        const uint64_t counts = PreparedFile::TestHooks::countsMapped();
        {
            VirerIruzorav started(path);
            // The graph's picture only from a file of the graph as it is now.
            EXPECT_EQ(started.graphPictureFromPreparedFile().has_value(), c.taken && !c.broughtUpToDate);
            for (const char* text : {"storage retry", "graph budget", "zebra", "storage retry"}) {
                ASSERT_EQ(describe(started.query(text, 600, false, std::nullopt, "test")),
                          describe(freshAnswer(path, text, false, std::nullopt)))
                    << text;
            }
            RawDB raw(path);
            const DodovArovu expected = figuresFromTheLog(raw);
            const DodovArovu stats = started.stats(7370);
            EXPECT_EQ(stats.nodeCount, expected.nodeCount);
            EXPECT_EQ(stats.edgeCount, expected.edgeCount);
            EXPECT_EQ(stats.decisionCount, expected.decisionCount);
        }
        EXPECT_EQ(PreparedFile::TestHooks::scopesMapped() - mapped, c.taken ? 1u : 0u);
        EXPECT_EQ(PreparedFile::TestHooks::scopesBroughtUpToDate() - brought, c.broughtUpToDate ? 1u : 0u);
        // The full-text table in memory and the graph's counts come with the scope.
        EXPECT_EQ(PreparedFile::TestHooks::fullTextCopiesMapped() - fullText, c.taken ? 1u : 0u);
        EXPECT_EQ(PreparedFile::TestHooks::countsMapped() - counts, c.taken ? 1u : 0u);

        // The file left behind is trusted, current, only the store's to read, and alone.
        const uint64_t before = PreparedFile::TestHooks::scopesMapped();
        EXPECT_EQ(describe(VirerIruzorav(path).query("storage", 600, false, std::nullopt, "test")),
                  describe(freshAnswer(path, "storage", false, std::nullopt)));
        EXPECT_EQ(PreparedFile::TestHooks::scopesMapped() - before, 1u);
        // Replaced whole, never written in place: nobody may write to it.
        EXPECT_EQ(std::filesystem::status(PreparedFile::filePath(path)).permissions(), std::filesystem::perms(0440));
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

TEST(StoreQueryCache, AFileThatPassesItsChecksumButIndexesOutOfRangeIsRefused) {
    // Every number a section holds, changed to one past what it could index (or to all
    // ones) and the file sealed again: a handle starting from it answers, brings the scope
    // past a write and answers again without reading outside what it holds (the sanitizer
    // build checks the reads).
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    fillStore(path, 3);
    MemoryNode note;
    note.id = "mem-rewritten";
    note.label = "storage retry note";
    note.layer = MemoryLayer::l4;
    note.kind = "decision";
    note.repoId = "workspace";
    note.summary = "the storage retries";
    note.content = "retry";
    {
        const PreparedFile::TestHooks::SetAside without;
        VirerIruzorav(path).upsertNode(note);
    }
    leavePreparedFile(path);
    const std::string original = readFile(PreparedFile::filePath(path));
    const std::vector<SectionEntry> sections = sectionsOf(original);
    ASSERT_GT(sections.size(), 40u);
    const int64_t nodes = VirerIruzorav(path).stats(0).nodeCount;
    const std::string expected = describe(freshAnswer(path, "storage retry", false, std::nullopt));
    size_t refused = 0, cases = 0;
    for (const SectionEntry& section : sections) {
        if ((section.width != 4 && section.width != 8) || section.count == 0) continue;
        for (const uint64_t at : {uint64_t(0), section.count - 1}) {
            for (const uint64_t value : {uint64_t(nodes), ~uint64_t(0)}) {
                SCOPED_TRACE("section " + std::to_string(section.tag) + ", entry " + std::to_string(at) + " of " +
                             std::to_string(section.count) + ", value " + std::to_string(value));
                std::string bytes = original;
                std::memcpy(bytes.data() + section.offset + at * section.width, &value, section.width);
                if (bytes == original) continue;
                reseal(bytes);
                writeFile(PreparedFile::filePath(path), bytes);
                ++cases;
                const uint64_t mapped = PreparedFile::TestHooks::scopesMapped();
                {
                    std::optional<PreparedFile::TestHooks::SetAside> without; // no file written over the one changed
                    VirerIruzorav store(path);
                    store.prepareForQueries();
                    store.query("storage retry", 600, false, std::nullopt, "test");
                    without.emplace();
                    // The same row written again: the scope is brought past it by the record.
                    store.upsertNode(note);
                    store.query("storage retry", 600, false, std::nullopt, "test");
                    store.stats(0);
                }
                if (PreparedFile::TestHooks::scopesMapped() == mapped) ++refused;
            }
        }
    }
    EXPECT_GT(cases, 100u);
    EXPECT_GT(refused, cases / 4);
    EXPECT_EQ(describe(freshAnswer(path, "storage retry", false, std::nullopt)), expected);
}

TEST(StoreQueryCache, AFileChangedInPlaceUnderARunningHandleNeverHoldsItUp) {
    // The file is replaced whole by its writers; one written over in place (zeroed, as a copy
    // put over it half way would leave it) must not leave a lookup going round for ever.
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    fillStore(path, 3);
    leavePreparedFile(path);
    const uint64_t mapped = PreparedFile::TestHooks::scopesMapped();
    VirerIruzorav store(path);
    store.query("storage retry", 600, false, std::nullopt, "test");
    ASSERT_EQ(PreparedFile::TestHooks::scopesMapped() - mapped, 1u);
    const std::string file = PreparedFile::filePath(path);
    std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    {
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        const std::string zeros(std::filesystem::file_size(file) - kHeaderBytes, '\0');
        out.seekp(kHeaderBytes);
        out.write(zeros.data(), std::streamsize(zeros.size()));
    }
    const PreparedFile::TestHooks::SetAside without;
    rememberStorageRetry(store);
    store.query("storage retry", 600, false, std::nullopt, "test");
    store.stats(0);
}

TEST(StoreQueryCache, NothingButARegularFileIsOpenedBesideTheStore) {
    // A FIFO where the prepared file, its lock or the writer's temporary file goes: opening
    // it to read or write would wait for the other end for ever.
    struct Case {
        const char* name;
        std::string (*at)(const std::string& path);
    };
    const Case cases[] = {
        {"the file", [](const std::string& path) { return PreparedFile::filePath(path); }},
        {"its lock", [](const std::string& path) { return PreparedFile::lockPath(path); }},
    };
    ::alarm(120); // a start that waits ends the test program instead of holding it up
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = (dir / "memory.sqlite").string();
        fillStore(path, 3);
        leavePreparedFile(path);
        const std::string expected = describe(freshAnswer(path, "storage retry", false, std::nullopt));
        std::filesystem::remove(c.at(path));
        ASSERT_EQ(::mkfifo(c.at(path).c_str(), 0600), 0);
        ::testing::internal::CaptureStderr();
        {
            VirerIruzorav store(path);
            store.prepareForQueries();
            rememberStorageRetry(store);
            EXPECT_EQ(describe(store.query("storage retry", 600, false, std::nullopt, "test")),
                      describe(freshAnswer(path, "storage retry", false, std::nullopt)));
        }
        ::testing::internal::GetCapturedStderr();
    }
    ::alarm(0);
}

TEST(StoreQueryCache, AFileAskedForWhileOneIsWrittenIsWrittenAfterIt) {
    // Indexing one repository after another asks for a new file after each; those asked for
    // while one is being written lead to one more after it, so that the next process starts
    // from a file of the graph as the indexing left it.
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    fillStore(path, 3);
    leavePreparedFile(path);
    {
        VirerIruzorav store(path);
        Workload w(17);
        for (int repo = 0; repo < 6; ++repo) {
            TempDir tree;
            for (int f = 0; f < 30; ++f) {
                tree.write("src/" + w.word() + std::to_string(f) + ".py",
                           "def " + w.word() + "_" + std::to_string(f) + "():\n    return '" + w.words(8) + "'\n");
            }
            RepoIndexer::indexDirectory(tree.path(), store);
        }
    }
    const uint64_t mapped = PreparedFile::TestHooks::scopesMapped();
    const uint64_t brought = PreparedFile::TestHooks::scopesBroughtUpToDate();
    {
        VirerIruzorav store(path);
        EXPECT_EQ(describe(store.query("storage retry", 600, false, std::nullopt, "test")),
                  describe(freshAnswer(path, "storage retry", false, std::nullopt)));
    }
    EXPECT_EQ(PreparedFile::TestHooks::scopesMapped() - mapped, 1u);
    EXPECT_EQ(PreparedFile::TestHooks::scopesBroughtUpToDate() - brought, 0u) << "the file was left behind the store";
}

TEST(StoreQueryCache, TheGraphsPictureIsWhatAViewOfTheWholeGraphReads) {
    // Superseded nodes among the others, nodes of one layer written at one instant (the
    // listing keeps them in the order it reads them), a parent and labels outside ASCII: the
    // picture in the prepared file lists every node as allNodes does, with graphPartOf's
    // fields, and every edge as allEdges does.
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    fillStore(path, 9);
    {
        const PreparedFile::TestHooks::SetAside without;
        VirerIruzorav store(path);
        const MemoryNode old = store
                                   .remember({"Retry budget",
                                              MemoryLayer::l4,
                                              "decision",
                                              "workspace",
                                              "",
                                              "retries",
                                              "three retries",
                                              MemoryStatus::accepted,
                                              {},
                                              "test"})
                                   .node;
        store.supersede({old.id, "Retry budget v2", "retries", "five retries", {}, "test"});
        store.inTransaction([&](VirerIruzorav::Batch& batch) {
            for (int i = 0; i < 3; ++i) {
                MemoryNode node;
                node.id = "same-instant-" + std::to_string(2 - i);
                node.label = "N\u0153ud " + std::to_string(i);
                node.layer = MemoryLayer::l3;
                node.repoId = "workspace";
                if (i == 1) node.parentId = old.id;
                node.status = MemoryStatus::recorded;
                node.revision = i + 1;
                node.createdAt = node.updatedAt = 1234.5;
                batch.upsertNode(node);
            }
        });
    }
    leavePreparedFile(path);
    VirerIruzorav started(path);
    const std::optional<VirerIruzorav::GraphPicture> picture = started.graphPictureFromPreparedFile();
    ASSERT_TRUE(picture);
    std::vector<MemoryNode> expected;
    for (const MemoryNode& node : started.allNodes(std::nullopt, true)) expected.push_back(graphPartOf(node));
    EXPECT_TRUE(picture->nodes == expected);
    EXPECT_EQ(picture->edges, started.allEdges(std::nullopt));
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                            [](const MemoryNode& node) { return node.status == MemoryStatus::superseded; }));
    EXPECT_FALSE(picture->edges.empty());
}

TEST(StoreQueryCache, AFolderThePreparedFileCannotBeWrittenInLeavesTheAnswersAsTheyWere) {
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    fillStore(path, 5);
    // Where the file would be written first stands a folder that cannot be taken away.
    const std::filesystem::path blocked = PreparedFile::filePath(path) + ".tmp-" + std::to_string(::getpid());
    std::filesystem::create_directories(blocked / "kept");
    const std::string expected = describe(freshAnswer(path, "storage retry", false, std::nullopt));
    ::testing::internal::CaptureStderr();
    {
        VirerIruzorav store(path);
        EXPECT_EQ(describe(store.query("storage retry", 600, false, std::nullopt, "test")), expected);
        EXPECT_EQ(describe(store.query("storage retry", 600, false, std::nullopt, "test")), expected);
    }
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(PreparedFile::filePath(path)));
    EXPECT_LE(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_EQ(describe(VirerIruzorav(path).query("storage retry", 600, false, std::nullopt, "test")), expected);
}

TEST(StoreQueryCache, AHandlePreparedFromTheFileAnswersFromItAndLogsNothing) {
    // Prepared as it opens, a handle takes the scope from a file it can trust before any
    // query, logging no event; its queries then answer as a handle without the file does.
    // Without a file to trust it prepares nothing: the first query reads the graph itself.
    for (const bool withFile : {true, false}) {
        SCOPED_TRACE(withFile ? "a current file" : "no file");
        TempDir dir;
        const std::string path = (dir / "memory.sqlite").string();
        fillStore(path, 5);
        leavePreparedFile(path);
        if (!withFile) std::filesystem::remove(PreparedFile::filePath(path));
        RawDB raw(path);
        const int64_t events = raw.scalar("SELECT COUNT(*) FROM activity;");
        const uint64_t mapped = PreparedFile::TestHooks::scopesMapped();
        VirerIruzorav store(path);
        store.prepareForQueries();
        EXPECT_EQ(PreparedFile::TestHooks::scopesMapped() - mapped, withFile ? 1u : 0u);
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM activity;"), events);
        for (const char* text : {"storage retry", "graph budget"}) {
            EXPECT_EQ(describe(store.query(text, 600, false, std::nullopt, "test")),
                      describe(freshAnswer(path, text, false, std::nullopt)))
                << text;
        }
        // The queries took the scope prepared, not the file again.
        EXPECT_EQ(PreparedFile::TestHooks::scopesMapped() - mapped, withFile ? 1u : 0u);
    }
}
