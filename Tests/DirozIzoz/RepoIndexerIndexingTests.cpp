// Indexing folders into a store: ids, node texts, edges, import resolution, the
// repository row and event, re-indexing, links, skipped files and redaction.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "DirozIzoz/RepoIndexer.hpp"
#include "RepoIndexer/Internal.hpp"
#include "RawDB.hpp"
#include "TempDir.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

namespace fs = std::filesystem;
using namespace zavri;
using zavri::Testing::RawDB;
using zavri::Testing::TempDir;

namespace {

struct Fixture {
    TempDir storeDir;
    TempDir repoDir;
    std::shared_ptr<VirerIruzorav> store = std::make_shared<VirerIruzorav>(
        (storeDir.path() / "memory.sqlite").string());

    std::string root() const { return repoDir.path().string(); }
    std::string repoId() const { return "repo-" + RepoIndexer::shortHash(root()); }
    std::string moduleId(const std::string& rel) const { return repoId() + "-mod-" + RepoIndexer::shortHash(rel); }
    std::string subsystemId(const std::string& name) const { return repoId() + "-sub-" + RepoIndexer::shortHash(name); }

    std::map<std::string, MemoryNode> nodes() const {
        std::map<std::string, MemoryNode> out;
        for (auto& n : store->allNodes(std::nullopt, true)) out[n.id] = n;
        return out;
    }
    std::map<std::string, MemoryEdge> edges() const {
        std::map<std::string, MemoryEdge> out;
        for (auto& e : store->allEdges(std::nullopt)) out[e.id] = e;
        return out;
    }
    std::vector<ActivityEvent> indexEvents() const {
        std::vector<ActivityEvent> out;
        for (auto& e : store->recentActivity(500))
            if (e.action == "index") out.push_back(e);
        return out;
    }
    std::vector<MemoryNode> layer(MemoryLayer l) const {
        std::vector<MemoryNode> out;
        for (auto& [id, n] : nodes())
            if (n.layer == l) out.push_back(n);
        return out;
    }
};

bool hasEdge(const std::map<std::string, MemoryEdge>& edges, const std::string& source, const std::string& target,
             const std::string& kind) {
    return std::any_of(edges.begin(), edges.end(), [&](const auto& entry) {
        return entry.second.source == source && entry.second.target == target && entry.second.kind == kind;
    });
}

} // namespace

TEST(RepoIndexerIndexing, InvalidDirectoryWritesNothing) {
    Fixture f;
    f.repoDir.write("file.ts", "export const A = 1;");
    for (const auto& bad : {f.repoDir.path() / "file.ts", f.repoDir.path() / "missing"}) {
        try {
            RepoIndexer::indexDirectory(bad, *f.store);
            FAIL() << "expected invalidDirectory for " << bad;
        } catch (const ZodezAzuzu& e) {
            EXPECT_EQ(e.kind(), ZodezAzuzu::Case::invalidDirectory);
            EXPECT_EQ(e.errorDescription(), "Invalid directory: " + bad.string());
        }
    }
    // A relative location is resolved against the current folder before the check.
    try {
        RepoIndexer::indexDirectory("zavri-no-such-folder/../missing-too", *f.store);
        FAIL() << "expected invalidDirectory";
    } catch (const ZodezAzuzu& e) {
        EXPECT_EQ(e.errorDescription(), "Invalid directory: " + (fs::current_path() / "missing-too").string());
    }
    EXPECT_TRUE(f.store->allNodes(std::nullopt, true).empty());
    EXPECT_TRUE(f.store->listRepos().empty());
    EXPECT_TRUE(f.indexEvents().empty());
}

TEST(RepoIndexerIndexing, EmptyFolder) {
    Fixture f;
    WatchedRepository repo = RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);
    std::string name = f.repoDir.path().filename().string();
    EXPECT_EQ(repo.id, f.repoId());
    EXPECT_EQ(repo.name, name);
    EXPECT_EQ(repo.path, f.root());
    EXPECT_EQ(repo.fileCount, 0);
    EXPECT_EQ(repo.nodeCount, 1);

    auto nodes = f.nodes();
    ASSERT_EQ(nodes.size(), 1u);
    const MemoryNode& arch = nodes.at(f.repoId() + "-arch");
    EXPECT_EQ(arch.label, name + " Architecture");
    EXPECT_EQ(arch.layer, MemoryLayer::l0);
    EXPECT_EQ(arch.kind, "architecture");
    EXPECT_EQ(arch.path, f.root());
    EXPECT_FALSE(arch.parentId);
    EXPECT_EQ(arch.status, MemoryStatus::recorded);
    EXPECT_EQ(arch.revision, 1);
    EXPECT_EQ(arch.citations, std::vector<std::string>{f.root()});
    EXPECT_EQ(arch.summary,
              "Repository " + name + " at " + f.root() + " \u2014 0 indexed files across 0 subsystems (docs/config).");
    EXPECT_EQ(arch.content,
              "Repository: " + name + "\nPath: " + f.root() + "\nFiles indexed: 0\nLanguages: N/A\nSubsystems: ");

    auto repos = f.store->listRepos();
    ASSERT_EQ(repos.size(), 1u);
    EXPECT_EQ(repos[0], repo);
    auto events = f.indexEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].agent, "indexer");
    EXPECT_EQ(events[0].detail, "Indexed " + name + ": 0 files, 1 nodes");
    EXPECT_EQ(events[0].targetNodeIds, std::vector<std::string>{f.repoId() + "-arch"});
    EXPECT_EQ(events[0].tokensUsed, 0);
    EXPECT_GE(events[0].elapsedMs, 0.01);
    EXPECT_DOUBLE_EQ(std::round(events[0].elapsedMs * 100) / 100, events[0].elapsedMs); // two decimals
    EXPECT_EQ(events[0].id.size(), 36u);
    EXPECT_EQ(events[0].id.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(events[0].id[14], '4');
    EXPECT_EQ(events[0].timestamp, repo.lastIndexedAt);
}

TEST(RepoIndexerIndexing, GraphOfASmallRepository) {
    Fixture f;
    f.repoDir.write("main.go", "package main\n\nfunc main() {}\n");
    f.repoDir.write("src/store.ts",
                    "// Persistent key-value store backed by SQLite\n"
                    "import { join } from './util';\n"
                    "import { join as j2 } from \"../src/util.js\";\n"
                    "import { store } from './store';\n"
                    "export class Store {}\n"
                    "export function openStore() {}\n");
    f.repoDir.write("src/util.ts", "export function join() {}\n");
    f.repoDir.write("src/b/c.ts", "export const C = 1;\n");
    f.repoDir.write("root/extra.md", "# Root folder notes file\n");
    f.repoDir.write("Sources/app.swift", "import Foundation\nstruct App {}\n");
    WatchedRepository repo = RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);
    const std::string name = f.repoDir.path().filename().string();
    const std::string archId = f.repoId() + "-arch";

    EXPECT_EQ(repo.fileCount, 6);
    // 1 architecture + 3 subsystems (Sources, root, src) + 6 modules + 6 symbols.
    EXPECT_EQ(repo.nodeCount, 1 + 3 + 6 + 6);
    auto nodes = f.nodes();
    EXPECT_EQ(static_cast<int64_t>(nodes.size()), repo.nodeCount);

    const MemoryNode& arch = nodes.at(archId);
    EXPECT_EQ(arch.summary,
              "Repository " + name + " at " + f.root() +
                  " \u2014 6 indexed files across 3 subsystems (TypeScript: 3, Go: 1, Markdown: 1, Swift: 1).");
    EXPECT_NE(arch.content.find("\nSubsystems: Sources, root, src"), std::string::npos) << arch.content;

    // The top-level file and the folder named "root" share one subsystem.
    const MemoryNode& rootSub = nodes.at(f.subsystemId("root"));
    EXPECT_EQ(rootSub.label, name + " Root");
    EXPECT_EQ(rootSub.path, ".");
    EXPECT_EQ(rootSub.citations, std::vector<std::string>{"."});
    EXPECT_EQ(rootSub.parentId, archId);
    EXPECT_EQ(rootSub.summary, "Subsystem `root` containing 2 file(s): main.go, root/extra.md");
    EXPECT_EQ(rootSub.content,
              "Subsystem: root\nFiles (2):\n- main.go: Source module `main.go` \u2014 Defines: main\n"
              "- root/extra.md: Root folder notes file");

    const MemoryNode& srcSub = nodes.at(f.subsystemId("src"));
    EXPECT_EQ(srcSub.label, "src");
    EXPECT_EQ(srcSub.summary, "Subsystem `src` containing 3 file(s): src/b/c.ts, src/store.ts, src/util.ts");

    const MemoryNode& storeModule = nodes.at(f.moduleId("src/store.ts"));
    EXPECT_EQ(storeModule.label, "store.ts");
    EXPECT_EQ(storeModule.kind, "module");
    EXPECT_EQ(storeModule.path, "src/store.ts");
    EXPECT_EQ(storeModule.parentId, f.subsystemId("src"));
    EXPECT_EQ(storeModule.summary, "Persistent key-value store backed by SQLite \u2014 Defines: Store, openStore");
    EXPECT_EQ(storeModule.content.substr(0, 47), "// Persistent key-value store backed by SQLite\n");

    const std::string symbolId = f.repoId() + "-sym-" + RepoIndexer::shortHash("src/store.ts#openStore#6");
    const MemoryNode& symbol = nodes.at(symbolId);
    EXPECT_EQ(symbol.label, "openStore");
    EXPECT_EQ(symbol.layer, MemoryLayer::l3);
    EXPECT_EQ(symbol.kind, "symbol");
    EXPECT_EQ(symbol.path, "src/store.ts:6");
    EXPECT_EQ(symbol.parentId, storeModule.id);
    EXPECT_EQ(symbol.summary, "func `openStore` in `src/store.ts:6`");
    EXPECT_EQ(symbol.content, "func `openStore` in `src/store.ts:6`\nexport function openStore() {}");
    EXPECT_EQ(symbol.citations, std::vector<std::string>{"src/store.ts:6"});

    auto edges = f.edges();
    const auto& l0l1 = edges.at("edge-c-" + archId + "-" + f.subsystemId("src"));
    EXPECT_EQ(l0l1.kind, "contains");
    EXPECT_EQ(l0l1.weight, 1.0);
    EXPECT_EQ(edges.at("edge-c-" + f.subsystemId("src") + "-" + storeModule.id).weight, 1.0);
    EXPECT_EQ(edges.at("edge-c-" + storeModule.id + "-" + symbolId).weight, 0.9);
    EXPECT_TRUE(hasEdge(edges, f.subsystemId("root"), f.moduleId("root/extra.md"), "contains"));

    // Two imports resolving to util give one edge; the import of its own stem none.
    const std::string importId = "edge-imp-" + storeModule.id + "-" + f.moduleId("src/util.ts");
    ASSERT_TRUE(edges.count(importId));
    EXPECT_EQ(edges.at(importId).kind, "imports");
    EXPECT_EQ(edges.at(importId).weight, 1.1);
    size_t importEdges = 0;
    for (const auto& [id, e] : edges) importEdges += e.kind == "imports";
    EXPECT_EQ(importEdges, 1u);
    // 3 L0->L1 + 6 L1->L2 + 6 L2->L3 + 1 import.
    EXPECT_EQ(edges.size(), 3u + 6u + 6u + 1u);
}

TEST(RepoIndexerIndexing, ImportResolutionByStem) {
    Fixture f;
    f.repoDir.write("api/util.ts", "export function a() {}\n");
    f.repoDir.write("web/util.js", "export function b() {}\n");
    f.repoDir.write("app.py", "x = 1\n");
    f.repoDir.write("models.py", "y = 2\n");
    f.repoDir.write("crate::store.rs", "fn s() {}\n");
    f.repoDir.write("main/client.ts",
                    "import u from '../web/util';\nimport q from \"<util>\";\nconst x = require('./nothing');\n");
    f.repoDir.write("main/job.py", "from app.models import User\n");
    f.repoDir.write("main/lib.rs", "use crate::store;\nmod models;\n");
    RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);

    std::set<std::pair<std::string, std::string>> imports;
    for (const auto& [id, e] : f.edges())
        if (e.kind == "imports") imports.insert({e.source, e.target});
    EXPECT_EQ(imports, (std::set<std::pair<std::string, std::string>>{
                           // "util" resolves to the first file in path order with that stem.
                           {f.moduleId("main/client.ts"), f.moduleId("api/util.ts")},
                           // "app.models" loses ".models": stem "app".
                           {f.moduleId("main/job.py"), f.moduleId("app.py")},
                           {f.moduleId("main/lib.rs"), f.moduleId("crate::store.rs")},
                           {f.moduleId("main/lib.rs"), f.moduleId("models.py")},
                       }));
}

TEST(RepoIndexerIndexing, ReadmeChoiceAndExcerpt) {
    Fixture f;
    f.repoDir.write("Docs/README.md", "\n\n   Docs readme wins   \n\n");
    f.repoDir.write("README.md", "# The top readme\n");
    RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);
    const MemoryNode arch = f.nodes().at(f.repoId() + "-arch");
    EXPECT_EQ(arch.content.substr(arch.content.find("\n\nREADME Excerpt:\n")), "\n\nREADME Excerpt:\nDocs readme wins");

    // The first readme decides even when its excerpt is empty: then no excerpt.
    Fixture g;
    g.repoDir.write("Docs/readme.txt.md", " \n\t\n");
    g.repoDir.write("README.md", "# The top readme\n");
    RepoIndexer::indexDirectory(g.repoDir.path(), *g.store);
    EXPECT_EQ(g.nodes().at(g.repoId() + "-arch").content.find("README Excerpt"), std::string::npos);

    // 1200 characters at most.
    Fixture h;
    h.repoDir.write("readme.markdown", std::string(1500, 'r'));
    RepoIndexer::indexDirectory(h.repoDir.path(), *h.store);
    const std::string content = h.nodes().at(h.repoId() + "-arch").content;
    EXPECT_EQ(content.substr(content.find("README Excerpt:\n") + 16), std::string(1200, 'r'));
}

TEST(RepoIndexerIndexing, SubsystemTextsAndCuts) {
    Fixture f;
    for (int i = 0; i < 30; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "lib/f%02d.json", i);
        f.repoDir.write(name, "{}");
    }
    f.repoDir.write("big.md", std::string(5000, 'b'));
    RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);
    auto nodes = f.nodes();
    const MemoryNode& lib = nodes.at(f.subsystemId("lib"));
    std::string expectedSummary = "Subsystem `lib` containing 30 file(s): ";
    for (int i = 0; i < 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "lib/f%02d.json", i);
        expectedSummary += (i ? ", " : "") + std::string(name);
    }
    EXPECT_EQ(lib.summary, expectedSummary);
    EXPECT_EQ(std::count(lib.content.begin(), lib.content.end(), '\n'), 2 + 29);
    EXPECT_NE(lib.content.find("- lib/f29.json: Source module `lib/f29.json`"), std::string::npos);
    EXPECT_EQ(nodes.at(f.moduleId("big.md")).content, std::string(4000, 'b'));
    EXPECT_EQ(nodes.at(f.repoId() + "-arch").summary.find("(JSON: 30, Markdown: 1)") != std::string::npos, true);
}

TEST(RepoIndexerIndexing, BadFilesLeaveNoTrace) {
    Fixture f;
    std::string zeroAt600(700, 'a');
    zeroAt600[600] = '\0';
    std::string zeroAt511(700, 'a');
    zeroAt511[511] = '\0';
    f.repoDir.write("ok.md", "fine");
    f.repoDir.write("z600.md", zeroAt600);
    f.repoDir.write("z511.md", zeroAt511);
    f.repoDir.write("latin1.md", "caf\xe9");
    f.repoDir.write("empty.md", "");
    WatchedRepository repo = RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);
    EXPECT_EQ(repo.fileCount, 2);
    auto modules = f.layer(MemoryLayer::l2);
    std::set<std::string> labels;
    for (auto& m : modules) labels.insert(m.label);
    EXPECT_EQ(labels, (std::set<std::string>{"ok.md", "z600.md"}));
    EXPECT_EQ(f.indexEvents().at(0).detail.find(": 2 files, 4 nodes") != std::string::npos, true);
}

TEST(RepoIndexerIndexing, ReindexKeepsIdsAndDecisions) {
    Fixture f;
    f.repoDir.write("src/a.ts", "export class A {}\nexport function b() {}\n");
    f.repoDir.write("README.md", "# Readme of the fixture\n");
    WatchedRepository first = RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);
    auto firstNodes = f.nodes();
    auto firstEdges = f.edges();

    // A decision governing the module, and a successor that supersedes it.
    auto decision = f.store
                        ->remember({"Use A",
                                    MemoryLayer::l4,
                                    "decision",
                                    f.repoId(),
                                    "src/a.ts",
                                    "Keep A small",
                                    "A stays small.",
                                    MemoryStatus::accepted,
                                    {},
                                    "test"})
                        .node;
    const std::string module = f.moduleId("src/a.ts");
    f.store->upsertEdge({"edge-gov-1", decision.id, module, "governs", 1.2});
    MemoryNode successor = f.store->supersede({decision.id, "Use A v2", "Keep A tiny", "A stays tiny.", {}, "test"});

    WatchedRepository second = RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.nodeCount, first.nodeCount);
    auto secondNodes = f.nodes();
    std::set<std::string> before, after;
    for (auto& [id, n] : firstNodes) before.insert(id);
    for (auto& [id, n] : secondNodes)
        if (n.layer != MemoryLayer::l4) after.insert(id);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(secondNodes.count(decision.id));
    EXPECT_TRUE(secondNodes.count(successor.id));

    auto secondEdges = f.edges();
    ASSERT_TRUE(secondEdges.count("edge-gov-1"));
    EXPECT_TRUE(secondNodes.count(secondEdges.at("edge-gov-1").target)); // points at the rewritten module
    EXPECT_TRUE(hasEdge(secondEdges, successor.id, decision.id, "supersedes"));
    for (auto& [id, e] : firstEdges) EXPECT_TRUE(secondEdges.count(id)) << id;
    EXPECT_EQ(f.indexEvents().size(), 2u);
    EXPECT_EQ(f.store->listRepos().size(), 1u);
}

TEST(RepoIndexerIndexing, SymlinkedRootUsesTheTargetPath) {
    Fixture f;
    f.repoDir.write("lib/x.py", "def x():\n    pass\n");
    TempDir links;
    fs::create_directory_symlink(f.repoDir.path(), links.path() / "alias");
    WatchedRepository repo = RepoIndexer::indexDirectory(links.path() / "alias", *f.store);
    EXPECT_EQ(repo.id, f.repoId());
    EXPECT_EQ(repo.path, f.root());
    EXPECT_EQ(repo.name, f.repoDir.path().filename().string());
    EXPECT_TRUE(f.nodes().count(f.moduleId("lib/x.py")));
}

TEST(RepoIndexerIndexing, CredentialIsStoredOnlyRedacted) {
    Fixture f;
    const std::string secret = "postgres://admin:hunter2secret@db.internal:5432/app";
    const std::string marker = "[REDACTED:DATABASE_URL]";
    f.repoDir.write("README.md", "Connect with " + secret + " please.\n");
    f.repoDir.write("config/db.ts",
                    "// Database connection settings here\n"
                    "export const DB_URL = \"" +
                        secret + "\";\n");
    RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);

    bool sawMarker = false;
    for (const auto& [id, n] : f.nodes()) {
        for (const std::string* text : {&n.label, &n.summary, &n.content, &n.path}) {
            EXPECT_EQ(text->find("hunter2secret"), std::string::npos) << id;
            sawMarker |= text->find(marker) != std::string::npos;
        }
    }
    EXPECT_TRUE(sawMarker);
    auto nodes = f.nodes();
    EXPECT_NE(nodes.at(f.moduleId("config/db.ts")).content.find(marker), std::string::npos);
    EXPECT_NE(nodes.at(f.subsystemId("root")).content.find("- README.md:"), std::string::npos);
    EXPECT_NE(nodes.at(f.repoId() + "-arch").content.find("Connect with " + marker), std::string::npos);
    const std::string symbolId = f.repoId() + "-sym-" + RepoIndexer::shortHash("config/db.ts#DB_URL#2");
    EXPECT_EQ(nodes.at(symbolId).content,
              "const `DB_URL` in `config/db.ts:2`\nexport const DB_URL = \"" + marker + "\";");
    for (const auto& e : f.store->recentActivity(500)) EXPECT_NE(e.action, "secret_blocked");
}

// A credential in a name on disk (the repository's folder, a folder, a file) reaches the store
// only redacted, in every text of every node, the repository row and the event; the ids, hashed
// from the raw names, stay what they are.
TEST(RepoIndexerIndexing, CredentialsInFolderAndFileNamesAreStoredOnlyRedacted) {
    Fixture f;
    const std::string aws = "AKIAIOSFODNN7EXAMPLE";
    const std::string github = "ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789";
    const std::string jwt =
        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
    const std::string repoFolder = "keys-" + aws;
    f.repoDir.write(repoFolder + "/" + github + "/util.ts", "export function helper() { return 1; }\n");
    f.repoDir.write(repoFolder + "/src/" + jwt + ".ts", "export const answer = 42;\n");
    const fs::path root = f.repoDir.path() / repoFolder;
    WatchedRepository repo = RepoIndexer::indexDirectory(root, *f.store);
    f.store.reset(); // everything on disk, the write-ahead log included

    const std::string dbFile = (f.storeDir.path() / "memory.sqlite").string();
    for (const std::string& file : {dbFile, dbFile + "-wal"}) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string& secret : {aws, github, jwt}) EXPECT_EQ(bytes.find(secret), std::string::npos) << file;
    }
    EXPECT_EQ(repo.name, "keys-[REDACTED:AWS_ACCESS_KEY]");
    EXPECT_EQ(repo.id, "repo-" + RepoIndexer::shortHash(fs::canonical(root).string()));

    VirerIruzorav reopened(dbFile);
    const std::string moduleId = repo.id + "-mod-" +
                                 RepoIndexer::shortHash("src/" + jwt + ".ts"); // ids from the raw path
    std::optional<MemoryNode> module = reopened.node(moduleId);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->label, "[REDACTED:JWT_TOKEN].ts");
    EXPECT_EQ(module->path, "src/[REDACTED:JWT_TOKEN].ts");
    std::optional<MemoryNode> subsystem = reopened.node(repo.id + "-sub-" + RepoIndexer::shortHash(github));
    ASSERT_TRUE(subsystem);
    EXPECT_EQ(subsystem->label, "[REDACTED:GITHUB_TOKEN]");
}

TEST(RepoIndexerIndexing, StoreFailureStopsTheRunAndLeavesThePreviousGraph) {
    Fixture f;
    f.repoDir.write("src/a.ts", "export class A {}\n");
    RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);
    const auto before = f.nodes();
    const auto reposBefore = f.store->listRepos();
    ASSERT_EQ(f.indexEvents().size(), 1u);

    f.repoDir.write("lib/b.ts", "export class B {}\n");
    {
        // Refuse new module nodes: the purge, the architecture and the subsystem writes come first.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((f.storeDir.path() / "memory.sqlite").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER refuse_modules BEFORE INSERT ON nodes WHEN NEW.layer = 'L2' "
                               "BEGIN SELECT RAISE(ABORT, 'no modules'); END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    try {
        RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);
        FAIL() << "expected the store's error";
    } catch (const ZodezAzuzu& e) {
        EXPECT_EQ(e.kind(), ZodezAzuzu::Case::sqliteError);
    }
    // Nothing of the failed run stays: the graph, the repository row and the log are as before.
    EXPECT_EQ(f.nodes(), before);
    EXPECT_FALSE(f.nodes().count(f.subsystemId("lib")));
    EXPECT_EQ(f.store->listRepos(), reposBefore);
    EXPECT_EQ(f.indexEvents().size(), 1u);
    // And the store takes writes again.
    f.store->remember(
        {"after", MemoryLayer::l4, "decision", f.repoId(), "", "s", "c", MemoryStatus::accepted, {}, "test"});
}

// A failure at any point of the write, up to the event, leaves everything as it was.
TEST(RepoIndexerIndexing, LateWriteFailureKeepsThePreviousGraph) {
    struct Case {
        const char* name;
        const char* trigger;
    };
    const Case cases[] = {
        {"last import edge",
         "CREATE TRIGGER refuse BEFORE INSERT ON edges WHEN NEW.kind = 'imports' "
         "BEGIN SELECT RAISE(ABORT, 'no imports'); END;"},
        {"repository row",
         "CREATE TRIGGER refuse BEFORE UPDATE ON repos BEGIN SELECT RAISE(ABORT, 'no repository row'); END;"},
        {"event",
         "CREATE TRIGGER refuse BEFORE INSERT ON activity WHEN NEW.action = 'index' "
         "BEGIN SELECT RAISE(ABORT, 'no event'); END;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.repoDir.write("src/a.ts", "export class A {}\n");
        RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);
        const auto nodesBefore = f.nodes();
        const auto edgesBefore = f.edges();
        const auto reposBefore = f.store->listRepos();

        f.repoDir.write("lib/b.ts", "import { A } from '../src/a';\nexport class B {}\n");
        RawDB(f.storeDir.path() / "memory.sqlite").exec(c.trigger);
        try {
            RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);
            ADD_FAILURE() << "expected the store's error";
        } catch (const ZodezAzuzu& e) {
            EXPECT_EQ(e.kind(), ZodezAzuzu::Case::sqliteError);
        }
        EXPECT_EQ(f.nodes(), nodesBefore);
        EXPECT_EQ(f.edges(), edgesBefore);
        EXPECT_EQ(f.store->listRepos(), reposBefore);
        EXPECT_EQ(f.indexEvents().size(), 1u);

        // Once the cause is gone the next run writes the new graph.
        RawDB(f.storeDir.path() / "memory.sqlite").exec("DROP TRIGGER refuse;");
        RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);
        EXPECT_TRUE(f.nodes().count(f.moduleId("lib/b.ts")));
        EXPECT_TRUE(hasEdge(f.edges(), f.moduleId("lib/b.ts"), f.moduleId("src/a.ts"), "imports"));
        EXPECT_EQ(f.indexEvents().size(), 2u);
    }
}

// While the folder is read and its graph built, the store is free: another connection
// writes without waiting (it would fail at once on a held write lock) and another thread
// of this process gets the store (it would wait for the run otherwise).
TEST(RepoIndexerIndexing, OtherWritersGoOnWhileTheFolderIsPrepared) {
    Fixture f;
    f.repoDir.write("src/a.ts", "export class A {}\n");
    RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);
    f.repoDir.write("src/b.ts", "export class B {}\n");

    RawDB other(f.storeDir.path() / "memory.sqlite");
    other.exec("PRAGMA busy_timeout = 0;");
    std::string rememberedId;
    bool hookRan = false;
    RepoIndexer::indexDirectoryTimed(f.root(), *f.store, nullptr, [&] {
        hookRan = true;
        other.exec(
            "INSERT INTO edges (id, source, target, kind, weight) VALUES ('other-edge', 'x', 'y', 'links', 1.0);");
        std::thread writer([&] {
            rememberedId = f.store
                               ->remember({"meanwhile",
                                           MemoryLayer::l4,
                                           "decision",
                                           f.repoId(),
                                           "",
                                           "s",
                                           "c",
                                           MemoryStatus::accepted,
                                           {},
                                           "test"})
                               .node.id;
        });
        writer.join();
    });
    ASSERT_TRUE(hookRan);

    // Both writes stay beside the new graph.
    EXPECT_TRUE(f.edges().count("other-edge"));
    ASSERT_FALSE(rememberedId.empty());
    EXPECT_TRUE(f.nodes().count(rememberedId));
    EXPECT_TRUE(f.nodes().count(f.moduleId("src/b.ts")));
    EXPECT_EQ(f.indexEvents().size(), 2u);
}

TEST(RepoIndexerIndexing, IndexedNodesAreFoundByQueries) {
    Fixture f;
    f.repoDir.write("src/ledger.ts", "// Ledger reconciliation engine for payments\nexport class Ledger {}\n");
    RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);
    QueryResponse response = f.store->query("ledger reconciliation", 2000, false, f.repoId(), "test");
    ASSERT_FALSE(response.hits.empty());
    bool foundModule = false;
    for (const auto& hit : response.hits) foundModule |= hit.node.id == f.moduleId("src/ledger.ts");
    EXPECT_TRUE(foundModule);
}

// Re-indexing after a file is added in the middle of the tree (every later row moves) or
// removed again leaves exactly what indexing the same tree into a new store leaves, row
// ids included, and keeps the triggers that record later changes.
TEST(RepoIndexerIndexing, ReindexAfterAddingOrRemovingAFileEqualsAFreshIndex) {
    Fixture f;
    for (const char* name : {"src/a.ts", "src/c.ts", "src/d.ts", "lib/e.ts"})
        f.repoDir.write(name, std::string("import { x } from './a';\nexport function ") + name[4] +
                                  "Helper() { return 1; }\nexport class " + char(name[4] - 32) + "Store {}\n");
    f.repoDir.write("README.md", "# Readme of the fixture\n");
    RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);

    auto dump = [](const fs::path& storePath) {
        RawDB raw(storePath);
        std::vector<std::vector<std::string>> out;
        for (const char* sql :
             {"SELECT rowid, id, label, layer, kind, repo_id, path, parent_id, summary, content, status, revision, "
              "citations_json FROM nodes ORDER BY rowid;",
              "SELECT id, c0, c1, c2, c3, c4, c5 FROM nodes_fts_content ORDER BY id;",
              "SELECT * FROM nodes_fts_docsize ORDER BY id;", "SELECT rowid, * FROM edges ORDER BY rowid;",
              "SELECT rowid, node_id FROM nodes_fts WHERE nodes_fts MATCH 'export' ORDER BY rank;"}) {
            out.push_back({sql});
            for (auto& row : raw.rows(sql)) out.push_back(row);
        }
        return out;
    };
    const std::string triggersSQL = "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name;";
    TempDir openedDir;
    { VirerIruzorav opened((openedDir.path() / "memory.sqlite").string()); }
    const auto triggers = RawDB(openedDir.path() / "memory.sqlite").rows(triggersSQL);
    ASSERT_FALSE(triggers.empty());
    const fs::path added = f.repoDir.path() / "src/b.ts";
    for (bool add : {true, false}) {
        SCOPED_TRACE(add ? "added" : "removed");
        if (add) f.repoDir.write("src/b.ts", "export function bHelper() { return 2; }\n");
        else fs::remove(added);
        RepoIndexer::indexDirectory(f.repoDir.path(), *f.store);
        TempDir freshDir;
        {
            VirerIruzorav fresh((freshDir.path() / "memory.sqlite").string());
            RepoIndexer::indexDirectory(f.repoDir.path(), fresh);
        }
        EXPECT_EQ(dump(f.storeDir.path() / "memory.sqlite"), dump(freshDir.path() / "memory.sqlite"));
        EXPECT_EQ(RawDB(f.storeDir.path() / "memory.sqlite").rows(triggersSQL), triggers);
    }
}
