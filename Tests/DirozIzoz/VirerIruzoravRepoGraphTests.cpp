// Replacing a repository's graph in one store operation. Re-indexing writes the new graph
// over the old rows where it can; whatever it does, the store must end up exactly as the
// purge followed by one upsert per node and edge leaves it, row ids and the full-text
// index included. Random histories of graph replacements, hand-written nodes and edges
// and other repositories run against two stores, one through replaceRepoGraph and one
// through the purge and the upserts, and every table is compared after every step.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "RawDB.hpp"
#include "TempDir.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

using namespace zavri;
using zavri::Testing::RawDB;
using zavri::Testing::TempDir;

namespace {

const char* const kWords[] = {"ledger", "graph", "token", "cache", "route", "parse", "store", "query"};

// A repository's graph: architecture, subsystems, modules and symbols with contains edges
// down the layers and a few imports between modules.
struct Shape {
    std::vector<std::string> modules; // module names in write order
    std::vector<int> symbols;         // symbols per module
    std::vector<std::string> texts;   // one text per module
    std::vector<std::pair<int, int>> imports;
    double weight = 1.1;
};

MemoryNode makeNode(const std::string& repo, const std::string& id, MemoryLayer layer, std::string kind,
                    std::optional<std::string> parent, const std::string& text, double now) {
    MemoryNode n;
    n.id = repo + "-" + id;
    n.label = id;
    n.layer = layer;
    n.kind = std::move(kind);
    n.repoId = repo;
    n.path = "src/" + id;
    if (parent) n.parentId = repo + "-" + *parent;
    n.summary = "summary of " + id;
    n.content = "content " + text + " of " + id;
    n.status = MemoryStatus::recorded;
    n.revision = 1;
    n.citations = {n.path};
    n.createdAt = now;
    n.updatedAt = now;
    return n;
}

RepoGraph buildGraph(const std::string& repo, const Shape& shape, double now) {
    RepoGraph graph;
    auto edge = [&](const std::string& from, const std::string& to, const std::string& kind, double weight) {
        graph.rows.emplace_back(
            MemoryEdge{"edge-" + repo + "-" + from + "-" + to, repo + "-" + from, repo + "-" + to, kind, weight});
    };
    graph.rows.emplace_back(makeNode(repo, "arch", MemoryLayer::l0, "architecture", std::nullopt,
                                     std::to_string(shape.modules.size()) + " modules", now));
    graph.rows.emplace_back(makeNode(repo, "sub", MemoryLayer::l1, "subsystem", "arch", "all", now));
    edge("arch", "sub", "contains", 1.0);
    for (size_t m = 0; m < shape.modules.size(); ++m) {
        const std::string& name = shape.modules[m];
        graph.rows.emplace_back(makeNode(repo, name, MemoryLayer::l2, "module", "sub", shape.texts[m], now));
        edge("sub", name, "contains", 1.0);
        for (int s = 0; s < shape.symbols[m]; ++s) {
            std::string symbol = name + "#" + std::to_string(s);
            graph.rows.emplace_back(makeNode(repo, symbol, MemoryLayer::l3, "symbol", name, kWords[s % 8], now));
            edge(name, symbol, "contains", 0.9);
        }
    }
    for (auto [from, to] : shape.imports)
        if (from < static_cast<int>(shape.modules.size()) && to < static_cast<int>(shape.modules.size()) && from != to)
            edge(shape.modules[from], shape.modules[to], "imports", shape.weight);
    graph.repo = WatchedRepository{repo, repo, "/r/" + repo, static_cast<int64_t>(shape.modules.size()), 0, now};
    return graph;
}

std::string text(std::mt19937& rng) {
    std::string out;
    for (int i = 0; i < 3; ++i) out += std::string(kWords[rng() % 8]) + " ";
    return out;
}

// One random change of the kind an edit of the folder makes.
void mutate(Shape& shape, std::mt19937& rng, int& nextModule) {
    const size_t count = shape.modules.size();
    switch (rng() % 8) {
    case 0: break; // unchanged
    case 1:
        if (count) shape.texts[rng() % count] = text(rng);
        break;
    case 2: { // a new file somewhere
        size_t at = count ? rng() % (count + 1) : 0;
        shape.modules.insert(shape.modules.begin() + static_cast<long>(at), "m" + std::to_string(nextModule++));
        shape.symbols.insert(shape.symbols.begin() + static_cast<long>(at), static_cast<int>(rng() % 4));
        shape.texts.insert(shape.texts.begin() + static_cast<long>(at), text(rng));
        break;
    }
    case 3: // a file removed
        if (count) {
            size_t at = rng() % count;
            shape.modules.erase(shape.modules.begin() + static_cast<long>(at));
            shape.symbols.erase(shape.symbols.begin() + static_cast<long>(at));
            shape.texts.erase(shape.texts.begin() + static_cast<long>(at));
        }
        break;
    case 4: // symbols added or lost at the end of a file
        if (count) shape.symbols[rng() % count] = static_cast<int>(rng() % 4);
        break;
    case 5: // a new import
        shape.imports.emplace_back(static_cast<int>(rng() % 8), static_cast<int>(rng() % 8));
        break;
    case 6: shape.weight = shape.weight == 1.1 ? 1.2 : 1.1; break;
    default: // a new file at the end
        shape.modules.push_back("m" + std::to_string(nextModule++));
        shape.symbols.push_back(static_cast<int>(rng() % 4));
        shape.texts.push_back(text(rng));
        break;
    }
}

// Everything the store holds, row ids included, and what searches see.
std::vector<std::vector<std::string>> dump(RawDB& raw) {
    std::vector<std::vector<std::string>> out;
    auto add = [&](const std::string& sql) {
        out.push_back({sql});
        for (auto& row : raw.rows(sql)) out.push_back(row);
    };
    add("SELECT rowid, * FROM nodes ORDER BY rowid;");
    add("SELECT id, c0, c1, c2, c3, c4, c5 FROM nodes_fts_content ORDER BY id;");
    add("SELECT * FROM nodes_fts_docsize ORDER BY id;");
    add("SELECT rowid, * FROM edges ORDER BY rowid;");
    add("SELECT * FROM repos ORDER BY id;");
    add("SELECT * FROM activity ORDER BY id;");
    // A large change sets a trigger aside while it writes: it must be there again after.
    add("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name;");
    for (const char* word : kWords)
        add(std::string("SELECT rowid, node_id, printf('%.12f', bm25(nodes_fts, 0.0, 4.0, 2.5, 1.0, 2.0, 1.5)) "
                        "FROM nodes_fts WHERE nodes_fts MATCH '") +
            word + "' ORDER BY rowid;");
    return out;
}

struct Side {
    TempDir dir;
    std::shared_ptr<VirerIruzorav> store = std::make_shared<VirerIruzorav>((dir / "memory.sqlite").string());
    RawDB raw{dir / "memory.sqlite"};
};

// What replacing a graph must leave: the purge, then every row upserted, in one transaction.
void purgeAndUpsert(VirerIruzorav& store, const RepoGraph& graph, const ActivityEvent& event) {
    store.inTransaction([&](VirerIruzorav::Batch& batch) {
        batch.purgeIndexedNodesForRepo(graph.repo.id);
        for (const auto& row : graph.rows) {
            if (const auto* node = std::get_if<MemoryNode>(&row)) batch.upsertNode(*node);
            else batch.upsertEdge(std::get<MemoryEdge>(row));
        }
        batch.upsertRepo(graph.repo);
        batch.logActivity(event);
    });
}

} // namespace

TEST(VirerIruzoravRepoGraph, ReplacingAGraphLeavesWhatThePurgeAndTheUpsertsLeave) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        Side fast, reference;
        const std::string repos[] = {"repo-a", "repo-b"};
        Shape shapes[2];
        int nextModule = 0;
        for (Shape& shape : shapes) {
            for (int i = 0; i < 4; ++i) {
                shape.modules.push_back("m" + std::to_string(nextModule++));
                shape.symbols.push_back(static_cast<int>(rng() % 4));
                shape.texts.push_back(text(rng));
            }
            shape.imports = {{0, 1}, {2, 3}, {3, 0}};
        }

        for (int step = 0; step < 40; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const double now = 1000 + step;
            const int which = static_cast<int>(rng() % 2);
            const std::string& repo = repos[which];
            const unsigned action = rng() % 10;
            if (action < 7) {
                mutate(shapes[which], rng, nextModule);
                RepoGraph graph = buildGraph(repo, shapes[which], now);
                ActivityEvent event{
                    "event-" + std::to_string(step), now, "indexer", "index", "Indexed", 1.0, 0, {repo + "-arch"}};
                fast.store->replaceRepoGraph(graph, [&] { return event; });
                reference.store->inTransaction([&](VirerIruzorav::Batch& batch) {
                    batch.purgeIndexedNodesForRepo(repo);
                    for (const auto& row : graph.rows) {
                        if (const auto* node = std::get_if<MemoryNode>(&row)) batch.upsertNode(*node);
                        else batch.upsertEdge(std::get<MemoryEdge>(row));
                    }
                    batch.upsertRepo(graph.repo);
                    batch.logActivity(event);
                });
            } else {
                // Written by hand between runs: a decision that governs a module and survives
                // the purge, or a node of another repository that takes an id the next graph
                // may use (the graph's upsert then updates it in place).
                std::vector<std::pair<MemoryNode, std::optional<MemoryEdge>>> writes;
                if (action == 7) {
                    MemoryNode decision = makeNode(repo, "decision" + std::to_string(step), MemoryLayer::l4, "decision",
                                                   std::nullopt, text(rng), now);
                    MemoryEdge governs{"gov-" + std::to_string(step), decision.id,
                                       repo + "-m" + std::to_string(rng() % 6), "governs", 1.0};
                    writes.emplace_back(decision, governs);
                } else if (action == 8) {
                    MemoryNode stray = makeNode(repo, "m" + std::to_string(nextModule), MemoryLayer::l2, "module",
                                                std::nullopt, text(rng), now);
                    stray.repoId = "elsewhere";
                    writes.emplace_back(stray, std::nullopt);
                } else {
                    MemoryNode other = makeNode("repo-c", "note" + std::to_string(step), MemoryLayer::l2, "module",
                                                std::nullopt, text(rng), now);
                    writes.emplace_back(other, MemoryEdge{"link-" + std::to_string(step), other.id,
                                                          repo + "-m" + std::to_string(rng() % 6), "links", 1.0});
                }
                for (Side* side : {&fast, &reference})
                    for (const auto& [node, edge] : writes) {
                        side->store->upsertNode(node);
                        if (edge) side->store->upsertEdge(*edge);
                    }
            }
            ASSERT_EQ(dump(fast.raw), dump(reference.raw));
        }
        fast.raw.exec("INSERT INTO nodes_fts(nodes_fts) VALUES('integrity-check');");
    }
}

// Files added, removed or reordered in the middle of the tree shift every later row to
// another id: the rows move there, in an order in which no two meet, also when rows trade
// places. The full-text rows move with them when the repository is most of the table, and
// are deleted and inserted again beside a larger repository.
TEST(VirerIruzoravRepoGraph, RowsThatShiftLeaveWhatThePurgeAndTheUpsertsLeave) {
    struct Case {
        const char* name;
        std::vector<std::string> before, after; // modules in write order
        bool besideLargerRepository;
    };
    const std::vector<std::string> six = {"m0", "m1", "m2", "m3", "m4", "m5"};
    const std::vector<Case> cases = {
        {"a file added near the front", six, {"m0", "new", "m1", "m2", "m3", "m4", "m5"}, false},
        {"a file removed near the front", six, {"m1", "m2", "m3", "m4", "m5"}, false},
        {"two files trade places", six, {"m0", "m1", "m3", "m2", "m4", "m5"}, false},
        {"every file moves one place round", six, {"m1", "m2", "m3", "m4", "m5", "m0"}, false},
        {"a file added beside a larger repository", six, {"m0", "new", "m1", "m2", "m3", "m4", "m5"}, true},
        {"every file moves one place round beside a larger repository",
         six,
         {"m1", "m2", "m3", "m4", "m5", "m0"},
         true},
    };
    auto shapeOf = [](const std::vector<std::string>& modules) {
        Shape shape;
        shape.modules = modules;
        shape.symbols.assign(modules.size(), 2);
        for (const std::string& module : modules) shape.texts.push_back("ledger text of " + module);
        shape.imports = {{0, 1}, {1, 2}};
        return shape;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Side fast, reference;
        std::vector<RepoGraph> graphs;
        if (c.besideLargerRepository) {
            std::vector<std::string> many;
            for (int m = 0; m < 20; ++m) many.push_back("big" + std::to_string(m));
            graphs.push_back(buildGraph("repo-b", shapeOf(many), 900));
        }
        graphs.push_back(buildGraph("repo-a", shapeOf(c.before), 1000));
        graphs.push_back(buildGraph("repo-a", shapeOf(c.after), 2000));
        for (const RepoGraph& graph : graphs) {
            ActivityEvent event{"event-" + std::to_string(graph.repo.lastIndexedAt),
                                graph.repo.lastIndexedAt,
                                "indexer",
                                "index",
                                "Indexed",
                                1.0,
                                0,
                                {}};
            fast.store->replaceRepoGraph(graph, [&] { return event; });
            purgeAndUpsert(*reference.store, graph, event);
            ASSERT_EQ(dump(fast.raw), dump(reference.raw));
        }
        fast.raw.exec("INSERT INTO nodes_fts(nodes_fts) VALUES('integrity-check');");
    }
}

// The replacement is one unit: a failure at its end leaves the previous graph whole.
TEST(VirerIruzoravRepoGraph, FailureLeavesThePreviousGraph) {
    Side side;
    Shape shape{{"m0", "m1", "m2"}, {2, 1, 3}, {"ledger", "graph", "token"}, {{0, 1}}, 1.1};
    side.store->replaceRepoGraph(buildGraph("repo-a", shape, 1000), [] {
        return ActivityEvent{"first", 1000, "indexer", "index", "Indexed", 1.0, 0, {}};
    });
    const auto before = dump(side.raw);

    shape.texts[0] = "cache route";
    shape.modules.push_back("m3");
    shape.symbols.push_back(1);
    shape.texts.push_back("query");
    EXPECT_THROW(side.store->replaceRepoGraph(buildGraph("repo-a", shape, 2000),
                                              []() -> ActivityEvent { throw std::runtime_error("interrupted"); }),
                 std::runtime_error);
    EXPECT_EQ(dump(side.raw), before);
}

// When the repository is most of the graph, its full-text rows and edges are found by
// reading those tables through and looking their node ids up. A value written by hand
// that is not text never equals a node id in SQL, even with the same bytes: such a row
// stays, exactly as the purge leaves it.
TEST(VirerIruzoravRepoGraph, NodeIdsWrittenByHandAsBytesAreNotTheNodes) {
    struct Case {
        const char* name;
        const char* write;
    };
    const std::vector<Case> cases = {
        {"a full-text row whose node id is bytes",
         "INSERT INTO nodes_fts (node_id, label, summary, content, path, kind) "
         "VALUES (CAST('repo-a-m1' AS BLOB), 'hand', 'ledger', 'ledger', 'src/hand', 'note');"},
        {"an edge whose source is bytes",
         "INSERT INTO edges (id, source, target, kind, weight) "
         "VALUES ('hand-edge', CAST('repo-a-m1' AS BLOB), 'elsewhere', 'links', 1.0);"},
        {"an edge whose target is bytes",
         "INSERT INTO edges (id, source, target, kind, weight) "
         "VALUES ('hand-edge', 'elsewhere', CAST('repo-a-m1' AS BLOB), 'links', 1.0);"},
    };
    Shape before{{"m0", "m1", "m2", "m3"}, {2, 1, 3, 1}, {"ledger", "graph", "token", "cache"}, {{0, 1}}, 1.1};
    Shape after = before;
    after.modules.insert(after.modules.begin() + 1, "new");
    after.symbols.insert(after.symbols.begin() + 1, 2);
    after.texts.insert(after.texts.begin() + 1, "route");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Side fast, reference;
        int step = 0;
        for (const Shape* shape : {&before, &after}) {
            const RepoGraph graph = buildGraph("repo-a", *shape, 1000 + step);
            const ActivityEvent event{
                "event-" + std::to_string(step), 1000.0 + step, "indexer", "index", "Indexed", 1.0, 0, {}};
            fast.store->replaceRepoGraph(graph, [&] { return event; });
            purgeAndUpsert(*reference.store, graph, event);
            if (step++ == 0) {
                fast.raw.exec(c.write);
                reference.raw.exec(c.write);
            }
            ASSERT_EQ(dump(fast.raw), dump(reference.raw));
        }
    }
}
