// The starter workspace and the AGENTS.md snapshot.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "TempDir.hpp"
#include "VirerIruzorav.hpp"
#include "WebStudio.hpp"

using namespace zavri;
using zavri::testing::TempDir;

namespace {

MemoryNode makeNode(std::string id, MemoryLayer layer, std::string kind, double updatedAt,
                    MemoryStatus status = MemoryStatus::accepted) {
    MemoryNode n;
    n.id = std::move(id);
    n.label = "Label " + n.id;
    n.layer = layer;
    n.kind = std::move(kind);
    n.repoId = "repo";
    n.path = "path/" + n.id;
    n.summary = "Summary " + n.id;
    n.content = "Content " + n.id;
    n.status = status;
    n.revision = 1;
    n.createdAt = 1;
    n.updatedAt = updatedAt;
    return n;
}

std::vector<std::string> ids(const std::vector<MemoryNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.id);
    return out;
}

class SnapshotTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string dbPath = (dir / "memory.sqlite").string();
    std::shared_ptr<VirerIruzorav> store = std::make_shared<VirerIruzorav>(dbPath);
};

// The "Generated: `...`" line replaced by a fixed text, after checking its form.
std::string withoutGeneratedTime(std::string document) {
    static const std::regex generated("\nGenerated: `\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z`\n");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(document, match, generated)) << document;
    if (!match.empty()) document.replace(match.position(0), match.length(0), "\nGenerated: `<now>`\n");
    return document;
}

} // namespace

// ---------------------------------------------------------------------------
// Starter workspace

TEST_F(SnapshotTest, StarterWorkspaceStatistics) {
    store->seedDefaultMemoriesIfEmpty();
    DodovArovu s = store->stats(7370);
    EXPECT_EQ(s.nodeCount, 15);
    EXPECT_EQ(s.edgeCount, 18);
    EXPECT_EQ(s.decisionCount, 4);
    EXPECT_EQ(s.repoCount, 1);
    EXPECT_EQ(s.totalQueries, 1);
    EXPECT_DOUBLE_EQ(s.avgLatencyMs, 4.8);
    EXPECT_EQ(s.totalTokensSaved, 980);
    EXPECT_EQ(s.secretsBlocked, 0);
}

TEST_F(SnapshotTest, StarterWorkspaceContents) {
    const Date before = currentDate();
    store->seedDefaultMemoriesIfEmpty();

    auto active = store->allNodes(std::nullopt, false);
    EXPECT_EQ(active.size(), 14u);
    for (const auto& n : active) EXPECT_NE(n.id, "dec-001-storage-v1");
    EXPECT_EQ(active.front().id, "arch-zavri-system");

    auto arch = store->node("arch-zavri-system");
    ASSERT_TRUE(arch);
    EXPECT_FALSE(arch->parentId.has_value());
    EXPECT_GE(arch->createdAt, before - 7 * 86400);
    EXPECT_NEAR(arch->updatedAt - arch->createdAt, 7 * 86400 - 4 * 3600, 1e-3);
    EXPECT_EQ(arch->citations, (std::vector<std::string>{"docs/ARCHITECTURE.md", "Sources/DirozIzoz/VirerIruzorav"}));

    auto v1 = store->node("dec-001-storage-v1");
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->status, MemoryStatus::superseded);
    auto v2 = store->node("dec-001-storage-v2");
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->revision, 2);
    EXPECT_EQ(v2->parentId, std::optional<std::string>("sub-storage-engine"));

    // The texts naming the hosted web studio page read it from the one build setting.
    auto loopback = store->node("dec-002-loopback-http");
    ASSERT_TRUE(loopback);
    EXPECT_NE(loopback->content.find("\nContext: Browser dashboards such as `" + WebStudio::appAddress() +
                                     "` need live access to local Zavri memory without exposing private "
                                     "repository context to the local network.\n"),
              std::string::npos);
    auto bridge = store->node("sub-mcp-bridge");
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->summary, "Loopback-only HTTP/1.1 API on 127.0.0.1:7370 with CORS plus newline-delimited "
                               "JSON-RPC 2.0 stdio MCP server for coding agents.");
    EXPECT_NE(bridge->content.find("browser apps (`" + WebStudio::host() + "/app/`) and local tooling"),
              std::string::npos);

    auto events = store->recentActivity(10);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].id, "evt-seed-query");
    EXPECT_EQ(events[0].targetNodeIds,
              (std::vector<std::string>{"arch-zavri-system", "sub-hybrid-retrieval", "dec-001-storage-v2"}));
    EXPECT_EQ(events[2].detail, "Seeded starter workspace Zavri Memory Platform (15 nodes, 18 edges)");

    auto edges = store->allEdges(std::string("zavri-platform"));
    EXPECT_EQ(edges.size(), 18u);
}

TEST_F(SnapshotTest, StoreWithAnyNodeIsLeftAlone) {
    MemoryNode foreign = makeNode("foreign", MemoryLayer::l2, "module", 5);
    foreign.repoId = "another-repo";
    store->upsertNode(foreign);
    store->seedDefaultMemoriesIfEmpty();
    DodovArovu s = store->stats(0);
    EXPECT_EQ(s.nodeCount, 1);
    EXPECT_EQ(s.edgeCount, 0);
    EXPECT_EQ(s.repoCount, 0);
    EXPECT_TRUE(store->recentActivity(10).empty());
}

TEST_F(SnapshotTest, SeedingASeededStoreWritesNothing) {
    store->seedDefaultMemoriesIfEmpty();
    store->removeRepo("zavri-platform");
    store->upsertNode(makeNode("kept", MemoryLayer::l1, "subsystem", 5));
    store->seedDefaultMemoriesIfEmpty();
    EXPECT_EQ(ids(store->allNodes(std::nullopt, true)), std::vector<std::string>{"kept"});
}

TEST_F(SnapshotTest, RowsWithoutNodesAreKeptOrReplacedById) {
    store->upsertEdge(MemoryEdge{"unrelated", "x", "y", "calls", 1});
    store->logActivity(ActivityEvent{"evt-seed-query", 1, "someone", "query", "old detail", 99, 1, {}});
    store->upsertRepo(WatchedRepository{"zavri-platform", "Old", "/old", 1, 1, 1});
    store->seedDefaultMemoriesIfEmpty();

    DodovArovu s = store->stats(0);
    EXPECT_EQ(s.edgeCount, 19);
    EXPECT_EQ(s.repoCount, 1);
    EXPECT_DOUBLE_EQ(s.avgLatencyMs, 4.8);
    auto events = store->recentActivity(10);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].detail, "hybrid retrieval token budget and WAL storage architecture");
    EXPECT_EQ(store->listRepos()[0].name, "Zavri Memory Platform");
}

TEST_F(SnapshotTest, RemovedStarterRepositoryIsSeededAgainWithItsEventsReplaced) {
    store->seedDefaultMemoriesIfEmpty();
    store->removeRepo("zavri-platform");
    EXPECT_EQ(store->stats(0).nodeCount, 0);
    EXPECT_EQ(store->stats(0).edgeCount, 0);
    store->seedDefaultMemoriesIfEmpty();
    DodovArovu s = store->stats(0);
    EXPECT_EQ(s.nodeCount, 15);
    EXPECT_EQ(s.edgeCount, 18);
    EXPECT_EQ(s.totalQueries, 1);
    EXPECT_EQ(s.totalTokensSaved, 980);
    EXPECT_EQ(store->recentActivity(100).size(), 3u);
}

// ---------------------------------------------------------------------------
// AGENTS.md

TEST_F(SnapshotTest, EmptyStoreGivesOnlyTheHeader) {
    const std::string document = store->exportAgentsMarkdown();
    EXPECT_EQ(withoutGeneratedTime(document),
              "# AGENTS.md \u2014 Zavri Persistent Memory Snapshot\n\nGenerated: `<now>`\nDatabase: `" + dbPath +
                  "`\n");
}

TEST_F(SnapshotTest, GeneratedTimeIsTheCurrentUTCTime) {
    const Date before = currentDate();
    const std::string document = store->exportAgentsMarkdown();
    const Date after = currentDate();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(document, match, std::regex("Generated: `([^`]*)`")));
    auto parsed = RidovUVOZ::parseDate(match[1].str());
    ASSERT_TRUE(parsed);
    EXPECT_GE(*parsed, std::floor(before));
    EXPECT_LE(*parsed, after);
}

TEST_F(SnapshotTest, SectionsListTheRightNodesInOrder) {
    store->upsertRepo(WatchedRepository{"r1", "Alpha", "/src/alpha", 0, 3, 200});
    store->upsertRepo(WatchedRepository{"r2", "Beta", "/src/beta", 5, 7, 300});

    MemoryNode arch = makeNode("arch", MemoryLayer::l0, "architecture", 90);
    arch.label = "System";
    arch.path = "";
    arch.summary = "line one\nline two";
    store->upsertNode(arch);
    MemoryNode archDecision = makeNode("arch-dec", MemoryLayer::l0, "decision", 80);
    archDecision.citations = {"docs/a.md"};
    store->upsertNode(archDecision);

    MemoryNode sub = makeNode("sub", MemoryLayer::l1, "subsystem", 70);
    sub.path = "";
    store->upsertNode(sub);

    MemoryNode moduleDecision = makeNode("mod-dec", MemoryLayer::l2, "decision", 60, MemoryStatus::proposed);
    moduleDecision.citations = {"a", "b"};
    store->upsertNode(moduleDecision);
    store->upsertNode(makeNode("mod-cap", MemoryLayer::l2, "Decision", 61));
    store->upsertNode(makeNode("sym", MemoryLayer::l3, "symbol", 50));

    store->upsertNode(makeNode("dec-old", MemoryLayer::l4, "decision", 40, MemoryStatus::superseded));
    MemoryNode newer = makeNode("dec-new", MemoryLayer::l4, "note", 30, MemoryStatus::recorded);
    newer.revision = 2;
    store->upsertNode(newer);

    const std::string expected =
        "# AGENTS.md \u2014 Zavri Persistent Memory Snapshot\n"
        "\n"
        "Generated: `<now>`\n"
        "Database: `" + dbPath + "`\n"
        "\n"
        "## Indexed Repositories\n"
        "\n"
        "- **Beta** (`/src/beta`) \u2014 5 files, 7 nodes\n"
        "- **Alpha** (`/src/alpha`) \u2014 0 files, 3 nodes\n"
        "\n"
        "## L0 Architecture\n"
        "\n"
        "### System\n"
        "\n"
        "line one\nline two\n"
        "\n"
        "### Label arch-dec\n"
        "- Path: `path/arch-dec`\n"
        "\n"
        "Summary arch-dec\n"
        "\n"
        "## L4 Active Decisions\n"
        "\n"
        "### Label arch-dec (`accepted`, rev 1)\n"
        "\n"
        "Summary arch-dec\n"
        "\n"
        "Citations: `docs/a.md`\n"
        "\n"
        "### Label mod-dec (`proposed`, rev 1)\n"
        "\n"
        "Summary mod-dec\n"
        "\n"
        "Citations: `a`, `b`\n"
        "\n"
        "### Label dec-new (`recorded`, rev 2)\n"
        "\n"
        "Summary dec-new\n"
        "\n"
        "## L1 Subsystems\n"
        "\n"
        "- **Label sub** (``): Summary sub\n";
    EXPECT_EQ(withoutGeneratedTime(store->exportAgentsMarkdown()), expected);
}

TEST_F(SnapshotTest, StarterWorkspaceExportListsActiveDecisionsNewestFirst) {
    store->seedDefaultMemoriesIfEmpty();
    const std::string document = store->exportAgentsMarkdown();
    EXPECT_EQ(document.find("JSON Flat-File"), std::string::npos);
    const auto dec3 = document.find("### ADR-003: Mandatory Secret Redaction Before Persistence (`accepted`, rev 1)");
    const auto dec2 = document.find("### ADR-002: Loopback-Only HTTP Bridge on 127.0.0.1:7370 (`accepted`, rev 1)");
    const auto dec1 = document.find("### ADR-001: SQLite3 WAL + FTS5 Shared Memory Store (`accepted`, rev 2)");
    ASSERT_NE(dec3, std::string::npos);
    ASSERT_NE(dec2, std::string::npos);
    ASSERT_NE(dec1, std::string::npos);
    EXPECT_LT(dec3, dec2);
    EXPECT_LT(dec2, dec1);
    EXPECT_NE(document.find("- **Zavri Memory Platform** (`~/Workspace/zavri-platform`) \u2014 42 files, 15 nodes\n"),
              std::string::npos);
    EXPECT_NE(document.find("Citations: `Sources/DirozIzoz/VirerIruzorav`, `docs/decisions/ADR-001-storage.md`\n"),
              std::string::npos);
    EXPECT_EQ(document.substr(document.size() - 2), ".\n");
}
