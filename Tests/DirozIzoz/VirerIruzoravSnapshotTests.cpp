// The starter workspace and the AGENTS.md snapshot.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "RawDB.hpp"
#include "TempDir.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"
#include "DirozIzoz/WebStudio.hpp"

using namespace zavri;
using zavri::Testing::TempDir;

namespace {

// Builds a node whose label, path, summary and content all derive from its id, so expected text
// can be written by hand: id "sym" gives "Label sym", "path/sym" and "Summary sym". The defaults
// are accepted, revision 1 and repoId "repo"; tests change single fields on the result before
// storing it. Only updatedAt is asked for, since it decides the order in the export tests.
MemoryNode makeNode(std::string id, MemoryLayer layer, std::string kind, double updatedAt,
                    MemoryStatus status = MemoryStatus::accepted) {
    MemoryNode n;
    // The parameter is moved from here, so the lines below build their texts from n.id and not
    // from id, which no longer has a dependable value.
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

// Keeps the order and any duplicates of the nodes, so comparing the result with a literal list
// checks order and count as well as membership.
std::vector<std::string> ids(const std::vector<MemoryNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.id);
    return out;
}

// Gives each test its own directory and its own database file, so each test starts from a store
// without rows. The members depend on their order of declaration: dbPath is built from dir, and
// store opens dbPath. Destruction runs the other way, so the fixture drops its hold on the store
// before the directory object goes away.
class SnapshotTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string dbPath = (dir / "memory.sqlite").string();
    std::shared_ptr<VirerIruzorav> store = std::make_shared<VirerIruzorav>(dbPath);
};

// The "Generated: `...`" line replaced by a fixed text, after checking its form.
std::string withoutGeneratedTime(std::string document) {
    // Static, so the pattern is compiled once. The newlines at both ends make it match a whole
    // line only, and the trailing Z requires the UTC form with whole seconds.
    static const std::regex generated("\nGenerated: `\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z`\n");
    std::smatch match;
    // EXPECT and not ASSERT, because the fatal form can only be used in functions returning void.
    // Without a match the document goes back unchanged, and the caller's own comparison then fails
    // as well.
    EXPECT_TRUE(std::regex_search(document, match, generated)) << document;
    // The match holds iterators into document, which replace invalidates. Position and length are
    // read as arguments before the change, and match is not used afterwards.
    if (!match.empty()) document.replace(match.position(0), match.length(0), "\nGenerated: `<now>`\n");
    return document;
}

} // namespace

// ---------------------------------------------------------------------------
// Starter workspace

TEST_F(SnapshotTest, StarterWorkspaceStatistics) {
    store->seedDefaultMemoriesIfEmpty();
    // Superseded nodes are part of these totals: the 4 decisions are both revisions of ADR-001
    // plus ADR-002 and ADR-003. The average latency covers query events alone. The three seeded
    // events took 11.4, 2.1 and 4.8 ms, whose mean would be 6.1, while the expected 4.8 is that of
    // the single query.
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
    // Read before seeding, so it can't be later than the time the seeding takes as its "now". That
    // makes the lower bound on createdAt below hold however slowly the test runs.
    const Date before = currentDate();
    store->seedDefaultMemoriesIfEmpty();

    // With false as second argument superseded nodes are left out: 15 nodes less
    // dec-001-storage-v1 gives 14. The architecture node is expected first although it was updated
    // 4 hours ago and others, such as sym-hybrid-rank, only 1 hour ago, so the list isn't ordered
    // by update time alone.
    auto active = store->allNodes(std::nullopt, false);
    EXPECT_EQ(active.size(), 14u);
    for (const auto& n : active) EXPECT_NE(n.id, "dec-001-storage-v1");
    EXPECT_EQ(active.front().id, "arch-zavri-system");

    auto arch = store->node("arch-zavri-system");
    ASSERT_TRUE(arch);
    EXPECT_FALSE(arch->parentId.has_value());
    EXPECT_GE(arch->createdAt, before - 7 * 86400);
    // Both times are offsets from one "now", so their difference doesn't depend on the clock:
    // 604800 - 14400 = 590400 seconds. The tolerance absorbs the rounding of large doubles.
    EXPECT_NEAR(arch->updatedAt - arch->createdAt, 7 * 86400 - 4 * 3600, 1e-3);
    EXPECT_EQ(arch->citations, (std::vector<std::string>{"docs/ARCHITECTURE.md", "Sources/DirozIzoz/VirerIruzorav"}));

    // Looking a node up by id finds it even when it is superseded, unlike the filtered list above.
    // The old revision therefore stays readable next to the one that replaced it.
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
    // The newlines at both ends of the searched text prove that this is one complete line of the
    // content, with nothing before "Context:" and nothing after the last full stop.
    EXPECT_NE(loopback->content.find("\nContext: Browser dashboards such as `" + WebStudio::appAddress() +
                                     "` need live access to local Zavri memory without exposing private "
                                     "repository context to the local network.\n"),
              std::string::npos);
    auto bridge = store->node("sub-mcp-bridge");
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->summary,
              "Loopback-only HTTP/1.1 API on 127.0.0.1:7370 with CORS plus newline-delimited "
              "JSON-RPC 2.0 stdio MCP server for coding agents.");
    EXPECT_NE(bridge->content.find("browser apps (`" + WebStudio::host() + "/app/`) and local tooling"),
              std::string::npos);

    // The newest event comes first, so index 0 is the query from half an hour ago and index 2 the
    // indexing from three hours ago, the reverse of the order in which they were written.
    auto events = store->recentActivity(10);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].id, "evt-seed-query");
    EXPECT_EQ(events[0].targetNodeIds,
              (std::vector<std::string>{"arch-zavri-system", "sub-hybrid-retrieval", "dec-001-storage-v2"}));
    EXPECT_EQ(events[2].detail, "Seeded starter workspace Zavri Memory Platform (15 nodes, 18 edges)");

    auto edges = store->allEdges(std::string("zavri-platform"));
    EXPECT_EQ(edges.size(), 18u);
}

namespace {

// The starter workspace as it must be written: rows in the order of their writes.
// "@HOST@" and "@APP@" stand for the hosted web studio's host and page address.
struct StarterNodeRow {
    // Layer, kind and status are given in the spelling stored in the database, so rows read with
    // plain SQL can be compared with them directly, without going through the enums.
    const char* id;
    const char* layer;
    const char* kind;
    const char* label;
    const char* status;
    int64_t revision;
    const char* path;
    const char* parentId; // nullptr: no parent
    // Both ages are seconds before the "now" of seeding, so a larger number is an earlier time. In
    // each row createdAgo is larger than updatedAgo, which keeps the update after the creation.
    double createdAgo;
    double updatedAgo;
    // Compared as an ordered list: the same citations in another order fail the test.
    std::vector<std::string> citations;
    std::string summary;
    // Joined with a newline between entries before comparison. In the rows below, the comma
    // decides what a line is: neighbouring literals without a comma form one long line, and a
    // comma starts the next. A lost or added comma therefore changes the expected content.
    std::vector<std::string> contentLines;
};

constexpr double kHour = 3600;
constexpr double kDay = 86400;

// The position of a row is part of the expectation, since the test compares it with the rowid
// order of the table. Parents stand before their children. Adding or removing a row also touches
// the numbers that depend on it: the node counts in the tests, the node count of the repository
// row and the "15 nodes" in the indexing event.
const std::vector<StarterNodeRow>& starterNodeRows() {
    static const std::vector<StarterNodeRow> kRows = {
        {"arch-zavri-system",
         "L0",
         "architecture",
         "Zavri Local-First Memory Architecture",
         "accepted",
         1,
         "docs/ARCHITECTURE.md",
         nullptr,
         7 * kDay,
         4 * kHour,
         {"docs/ARCHITECTURE.md", "Sources/DirozIzoz/VirerIruzorav"},
         "Local-first macOS persistent memory engine backed by SQLite3 WAL + FTS5, hybrid retrieval (BM25 + "
         "trigram vectors + Personalized PageRank + RRF), and dual HTTP/stdio MCP bridges.",
         {"Zavri operates as a local-first repository and decision memory engine for coding agents.",
          "Core invariants:",
          "1. Single source of truth in SQLite3 WAL mode (`~/Library/Application Support/Zavri/memory.sqlite`) "
          "shared concurrently between Zavri.app and `zavri-mcp`.",
          "2. Five-layer memory hierarchy: L0 Architecture -> L1 Subsystems -> L2 Modules -> L3 Symbols -> L4 "
          "Decisions.",
          "3. Strict SecretGuard redaction before any persistence so API keys, tokens, PEM blocks, and DB "
          "credentials never hit disk.",
          "4. Sub-15ms hybrid retrieval combining FTS5 BM25, character-trigram cosine similarity, and 10-iteration "
          "Personalized PageRank fused with RRF (k=60).",
          "5. Progressive token budget assembly (FULL / SUMMARY / TRIMMED) enforcing strict token ceilings for "
          "Claude Code, Cursor, Codex, and Grumol."}},
        {"sub-storage-engine",
         "L1",
         "subsystem",
         "SQLite WAL & FTS5 Storage Subsystem",
         "accepted",
         1,
         "Sources/DirozIzoz/VirerIruzorav",
         "arch-zavri-system",
         6 * kDay,
         5 * kHour,
         {"Sources/DirozIzoz/VirerIruzorav"},
         "Thread-safe SQLite3 persistence layer with WAL concurrency, FTS5 porter-tokenized full-text indexing, "
         "and transactional repo synchronization.",
         {"The storage subsystem manages five normalized tables (`nodes`, `nodes_fts`, `edges`, `repos`, "
          "`activity`).",
          "WAL journal mode paired with `busy_timeout = 5000` allows simultaneous reads from the Studio dashboard, "
          "the loopback HTTP API on port 7370, and multiple agent stdio `zavri-mcp` processes without lock "
          "contention.",
          "Every node write atomically updates both `nodes` and the FTS5 virtual table `nodes_fts`."}},
        {"sub-hybrid-retrieval",
         "L1",
         "subsystem",
         "Hybrid Retrieval & Token Budget Engine",
         "accepted",
         1,
         "Sources/DirozIzoz/HybridRetrieval",
         "arch-zavri-system",
         6 * kDay,
         3 * kHour,
         {"Sources/DirozIzoz/HybridRetrieval"},
         "Fuses FTS5 BM25, character-trigram vector cosine, and 10-iteration Personalized PageRank via RRF "
         "(k=60), then packs context into FULL/SUMMARY/TRIMMED tiers.",
         {"HybridRetrieval executes a three-signal retrieval pipeline completely offline with zero external API "
          "latency:",
          "- Signal 1: SQLite FTS5 BM25 weighted across label (4.0x), summary (2.5x), path (2.0x), kind (1.5x), "
          "and content (1.0x).",
          "- Signal 2: Character-trigram TF cosine similarity resilient to camelCase, snake_case, and partial "
          "symbol names.",
          "- Signal 3: 10-iteration Personalized PageRank (d=0.85) over `contains`, `imports`, `calls`, `governs`, "
          "and `supersedes` edges.",
          "Signals combine through Reciprocal Rank Fusion (k=60) and assemble into L0-L4 markdown strictly within "
          "`maxTokens`."}},
        {"sub-security-guard",
         "L1",
         "subsystem",
         "SecretGuard Redaction Pipeline",
         "accepted",
         1,
         "Sources/DirozIzoz/SecretGuard",
         "arch-zavri-system",
         5 * kDay,
         2 * kHour,
         {"Sources/DirozIzoz/SecretGuard"},
         "Pre-storage scanner that detects and redacts OpenAI, Anthropic, Stripe, GitHub, AWS, JWT, PEM, and "
         "database credentials into [REDACTED:<TYPE>].",
         {"All writes entering `remember()` or `supersede()` pass through `SecretGuard.scan(_:)`.",
          "Matched credentials are masked in diagnostic previews and replaced with `[REDACTED:<TYPE>]` prior to "
          "SQLite insertion or FTS5 indexing.",
          "Every blocked secret emits a `secret_blocked` ActivityEvent so operators can audit which agent "
          "attempted to store sensitive material."}},
        {"sub-mcp-bridge",
         "L1",
         "subsystem",
         "Local HTTP & Stdio MCP Bridge",
         "accepted",
         1,
         "Sources/DirozIzoz/LocalHTTPServer",
         "arch-zavri-system",
         5 * kDay,
         2 * kHour,
         {"Sources/DirozIzoz/LocalHTTPServer", "Sources/ZovizIRA/main"},
         "Loopback-only HTTP/1.1 API on 127.0.0.1:7370 with CORS plus newline-delimited JSON-RPC 2.0 stdio MCP "
         "server for coding agents.",
         {"Exposes Zavri memory over two zero-dependency local transports:",
          "1. Loopback HTTP/1.1 (`127.0.0.1:7370`) with full CORS headers so browser apps (`@HOST@/app/`) and "
          "local tooling inspect graphs, run queries, and invoke JSON-RPC `/api/mcp`.",
          "2. Native `zavri-mcp` stdio binary implementing MCP `initialize`, `tools/list`, and `tools/call` for "
          "Claude Code, Cursor, Codex, and Grumol."}},
        {"mod-repo-indexer",
         "L2",
         "module",
         "RepoIndexer",
         "recorded",
         1,
         "Sources/DirozIzoz/RepoIndexer",
         "sub-storage-engine",
         4 * kDay,
         6 * kHour,
         {"Sources/DirozIzoz/RepoIndexer"},
         "Walks local repositories skipping build artifacts, extracts symbols and import edges across Swift, "
         "Rust, TS/JS, Python, and Go, and constructs L0-L3 graphs.",
         {"`RepoIndexer.indexDirectory(at:into:)` scans up to 250 source and documentation files while excluding "
          "`.git`, `node_modules`, `target`, `.build`, and `dist`.",
          "It derives L0 repository architecture, L1 top-level directory subsystems, L2 file modules, and L3 "
          "regex-extracted declarations, linking `contains` and `imports` edges for PageRank traversal."}},
        {"mod-mcp-protocol",
         "L2",
         "module",
         "MCPProtocol",
         "recorded",
         1,
         "Sources/DirozIzoz/MCPProtocol",
         "sub-mcp-bridge",
         4 * kDay,
         3 * kHour,
         {"Sources/DirozIzoz/MCPProtocol"},
         "Shared JSON-RPC 2.0 dispatcher implementing zavri_query, zavri_remember, zavri_supersede, zavri_node, "
         "and zavri_stats across HTTP and stdio.",
         {"`MCPHandler` centralizes MCP tool schemas and JSON-RPC 2.0 request execution so both `POST /api/mcp` "
          "and `zavri-mcp` stdio return identical tool descriptors and structured payloads.",
          "Notifications such as `notifications/initialized` return no response body per JSON-RPC 2.0 "
          "specification."}},
        {"mod-config-installer",
         "L2",
         "module",
         "MCPConfigInstaller",
         "recorded",
         1,
         "Sources/DirozIzoz/MCPConfigInstaller",
         "sub-mcp-bridge",
         3 * kDay,
         2 * kHour,
         {"Sources/DirozIzoz/MCPConfigInstaller"},
         "Generates and merges MCP client configurations for Claude Code, Cursor, Codex, and Grumol without "
         "overwriting unrelated servers.",
         {"Provides ready-to-copy snippets and one-click atomic installation into `~/.claude.json`, "
          "`~/.cursor/mcp.json`, `~/.codex/config.toml`, and `~/.grumol/agent/mcp.json`."}},
        {"sym-hybrid-rank",
         "L3",
         "symbol",
         "HybridRetrieval.rankAndAssemble",
         "recorded",
         1,
         "Sources/DirozIzoz/HybridRetrieval",
         "sub-hybrid-retrieval",
         3 * kDay,
         1 * kHour,
         {"Sources/DirozIzoz/HybridRetrieval"},
         "Combines FTS5 BM25, trigram cosine, and 10-iteration Personalized PageRank using RRF (k=60) and "
         "strictly enforces maxTokens budget.",
         {"`HybridRetrieval.rankAndAssemble(query:candidates:edges:bm25Scores:maxTokens:elapsedMsProvider:)`",
          "Computes trigram vectors, runs 10 iterations of Personalized PageRank seeded by lexical relevance, "
          "fuses ranks with RRF k=60, and greedily allocates FULL, SUMMARY, or TRIMMED excerpts while guaranteeing "
          "`tokensUsed <= maxTokens`."}},
        {"sym-secret-scan",
         "L3",
         "symbol",
         "SecretGuard.scan",
         "recorded",
         1,
         "Sources/DirozIzoz/SecretGuard",
         "sub-security-guard",
         3 * kDay,
         1 * kHour,
         {"Sources/DirozIzoz/SecretGuard"},
         "Regex scanner returning SecretScanResult(clean, findings, redacted) across 8 credential families.",
         {"`SecretGuard.scan(_ text: String) -> SecretScanResult`",
          "Evaluates ordered rules for PEM private keys, Anthropic keys, Stripe keys, OpenAI keys, GitHub tokens, "
          "AWS access keys, database URLs with credentials, and JWTs. Replaces each finding with "
          "`[REDACTED:<TYPE>]` and masks previews."}},
        {"sym-db-supersede",
         "L3",
         "symbol",
         "VirerIruzorav.supersede",
         "recorded",
         1,
         "Sources/DirozIzoz/VirerIruzorav",
         "sub-storage-engine",
         2 * kDay,
         1 * kHour,
         {"Sources/DirozIzoz/VirerIruzorav"},
         "Monotonically replaces an architectural decision by marking the prior node superseded, incrementing "
         "revision, and adding a supersedes edge.",
         {"`VirerIruzorav.supersede(oldId:label:summary:content:citations:agent:)`",
          "Preserves full audit history without deleting superseded decisions. Default queries exclude "
          "`superseded` nodes unless `includeSuperseded: true` is passed explicitly."}},
        {"dec-001-storage-v1",
         "L4",
         "decision",
         "ADR-001: JSON Flat-File Memory Store",
         "superseded",
         1,
         "docs/decisions/ADR-001-storage.md",
         "sub-storage-engine",
         10 * kDay,
         6 * kDay,
         {"docs/decisions/ADR-001-storage.md"},
         "Initial prototype stored memories in a single JSON file rewritten on every mutation.",
         {"Context: Early prototype needed zero-config persistence for a single CLI process.",
          "Decision: Store all nodes and edges in a JSON file on disk.",
          "Consequences: Concurrent writes from Zavri.app and MCP subprocesses risked race conditions and lacked "
          "native BM25 full-text search. Superseded by ADR-001 Rev 2 (SQLite3 WAL + FTS5)."}},
        {"dec-001-storage-v2",
         "L4",
         "decision",
         "ADR-001: SQLite3 WAL + FTS5 Shared Memory Store",
         "accepted",
         2,
         "docs/decisions/ADR-001-storage.md",
         "sub-storage-engine",
         6 * kDay,
         4 * kHour,
         {"Sources/DirozIzoz/VirerIruzorav", "docs/decisions/ADR-001-storage.md"},
         "Use system SQLite3 in WAL mode with FTS5 porter indexing and 5s busy_timeout so Zavri.app and zavri-mcp "
         "share one ACID database cleanly.",
         {"Status: Accepted (supersedes ADR-001 Rev 1).",
          "Context: Zavri.app (GUI + HTTP server) and multiple `zavri-mcp` agent stdio servers must read and write "
          "the same memory store concurrently on macOS with zero third-party dependencies.",
          "Decision: Link macOS system `libsqlite3` directly, enable `PRAGMA journal_mode = WAL`, `PRAGMA "
          "busy_timeout = 5000`, and maintain a dedicated `nodes_fts` FTS5 table using `porter unicode61` "
          "tokenization.",
          "Consequences: Zero remote dependencies, instant offline builds, ACID durability, and sub-millisecond "
          "BM25 full-text retrieval."}},
        {"dec-002-loopback-http",
         "L4",
         "decision",
         "ADR-002: Loopback-Only HTTP Bridge on 127.0.0.1:7370",
         "accepted",
         1,
         "docs/decisions/ADR-002-loopback-http.md",
         "sub-mcp-bridge",
         5 * kDay,
         2 * kHour,
         {"Sources/DirozIzoz/LocalHTTPServer"},
         "Bind strictly to IPv4 loopback (127.0.0.1:7370) with explicit CORS headers so remote LAN hosts cannot "
         "access local memory.",
         {"Status: Accepted.",
          "Context: Browser dashboards such as `@APP@` need live access to local Zavri memory without exposing "
          "private repository context to the local network.",
          "Decision: Configure `asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 7370)` and return "
          "permissive CORS headers on GET/POST/OPTIONS.",
          "Consequences: Memory never leaves localhost except when explicitly queried by local browser tabs or "
          "local agents."}},
        {"dec-003-secret-guard",
         "L4",
         "decision",
         "ADR-003: Mandatory Secret Redaction Before Persistence",
         "accepted",
         1,
         "docs/decisions/ADR-003-secret-guard.md",
         "sub-security-guard",
         4 * kDay,
         1 * kHour,
         {"Sources/DirozIzoz/SecretGuard", "Sources/DirozIzoz/VirerIruzorav"},
         "Every remember/supersede write must pass through SecretGuard before hitting SQLite or FTS5, logging a "
         "secret_blocked audit event on detection.",
         {"Status: Accepted.",
          "Context: Coding agents occasionally paste `.env` snippets, bearer JWTs, or database connection strings "
          "into memory notes.",
          "Decision: Automatically redact matched secrets into `[REDACTED:<TYPE>]` inside `VirerIruzorav.remember` "
          "and `supersede`, returning `SecretScanResult` to callers and recording a `secret_blocked` activity "
          "entry.",
          "Consequences: Prevents accidental secret exfiltration into AGENTS.md exports or cross-session agent "
          "retrieval."}},

    };
    return kRows;
}

// Replaces every occurrence of both placeholders, so "(`@HOST@/app/`)" becomes the configured host
// followed by "/app/". The search resumes where the value was inserted and not behind it, so a
// value must not contain its own placeholder or the loop would not end. Text without placeholders
// comes back unchanged.
std::string withStudioAddress(std::string text) {
    for (const auto& [placeholder, value] :
         {std::pair<std::string, std::string>{"@HOST@", WebStudio::host()}, {"@APP@", WebStudio::appAddress()}})
        for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
            text.replace(at, placeholder.size(), value);
    return text;
}

// All rows of a query on a plain connection, each column as text (NULL as "<null>").
std::vector<std::vector<std::string>> rawRows(const std::string& dbPath, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(dbPath.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    std::vector<std::vector<std::string>> rows;
    // A statement that can't be prepared is reported as a test failure with SQLite's message, and
    // an empty result is returned, so the caller's comparison still runs.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                // The text is fetched before its byte count, because the conversion to text can
                // change the length. The pointer belongs to the statement and is valid only until
                // the next step, so the bytes are copied at once. Numbers arrive in SQLite's text
                // form, which is why a weight of 1 is expected as "1.0" and a revision of 1 as
                // "1".
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                row.push_back(text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(s, i)))
                                   : std::string("<null>"));
            }
            rows.push_back(std::move(row));
        }
    } else {
        ADD_FAILURE() << sqlite3_errmsg(db);
    }
    // The statement has to be finalized before the connection is closed, since sqlite3_close
    // refuses to close while a statement is open. After a failed prepare the pointer is null and
    // finalizing it does nothing.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

} // namespace

TEST_F(SnapshotTest, StarterWorkspaceIsWrittenExactlyInItsOrder) {
    store->seedDefaultMemoriesIfEmpty();
    auto repos = store->listRepos();
    ASSERT_EQ(repos.size(), 1u);
    const Date now = repos[0].lastIndexedAt; // the one "now" of seeding
    // The numbers are the file count, the node count and the time of indexing. The last was just
    // read from this same row, so it matches by itself here; its use is as the base for the node
    // and event times checked further down.
    EXPECT_EQ(repos[0], (WatchedRepository{"zavri-platform", "Zavri Memory Platform", "~/Workspace/zavri-platform", 42,
                                           15, now}));

    // Nodes: every column, in the order written (rowid), with exactly one matching full-text row each.
    auto rows = rawRows(dbPath,
                        "SELECT id, layer, kind, label, status, revision, path, parent_id, repo_id "
                        "FROM nodes ORDER BY rowid;");
    const auto& expected = starterNodeRows();
    // Fatal on purpose: the loop indexes rows with the positions of expected, so a shorter result
    // would be read past its end.
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const StarterNodeRow& e = expected[i];
        // Adds the node's id to each failure message raised during this pass, which otherwise
        // would not tell which of the rows differs.
        SCOPED_TRACE(e.id);
        // The short columns are checked on the raw row, in the order of the SELECT above. A
        // missing parent must be a real NULL and not an empty text, because rawRows turns only
        // NULL into "<null>".
        EXPECT_EQ(rows[i],
                  (std::vector<std::string>{e.id, e.layer, e.kind, e.label, e.status, std::to_string(e.revision),
                                            e.path, e.parentId ? e.parentId : "<null>", "zavri-platform"}));
        auto node = store->node(e.id);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->citations, e.citations);
        // Compared as written in the table: only the content lines pass through withStudioAddress,
        // so a placeholder placed in a summary would not be replaced.
        EXPECT_EQ(node->summary, e.summary);
        std::string content;
        // The separator goes in front of each line except the first, when content is still empty.
        // Lines a, b and c give "a\nb\nc", without a newline at the end.
        for (const auto& line : e.contentLines) content += (content.empty() ? "" : "\n") + withStudioAddress(line);
        EXPECT_EQ(node->content, content);
        // The same subtraction from the same "now" should give the same double, so no wide
        // tolerance is needed. For sub-storage-engine the expected values are now - 518400 for the
        // creation and now - 18000 for the update.
        EXPECT_DOUBLE_EQ(node->createdAt, now - e.createdAgo);
        EXPECT_DOUBLE_EQ(node->updatedAt, now - e.updatedAgo);
        // The expected value is a list holding one row, so a missing full-text row fails and so
        // does a duplicate. The id is pasted into the SQL between quotes, which works because no
        // id in the table contains a quote.
        EXPECT_EQ(rawRows(dbPath, "SELECT label, summary, content, path, kind FROM nodes_fts WHERE node_id = '" +
                                      std::string(e.id) + "';"),
                  (std::vector<std::vector<std::string>>{
                      {node->label, node->summary, node->content, node->path, node->kind}}));
    }

    // Columns are id, source, target, kind and weight. Each subsystem, module and symbol has a
    // "contains" edge from the node named as its parentId, 10 in all. The decisions have none: the
    // accepted ones point at their parent with "governs", and the superseded one is reached by the
    // "supersedes" edge, which runs from the new revision to the old. With 2 calls and 2 imports
    // this makes 18.
    const std::vector<std::vector<std::string>> expectedEdges = {
        {"e-arch-storage", "arch-zavri-system", "sub-storage-engine", "contains", "1.0"},
        {"e-arch-retrieval", "arch-zavri-system", "sub-hybrid-retrieval", "contains", "1.0"},
        {"e-arch-security", "arch-zavri-system", "sub-security-guard", "contains", "1.0"},
        {"e-arch-mcp", "arch-zavri-system", "sub-mcp-bridge", "contains", "1.0"},
        {"e-storage-indexer", "sub-storage-engine", "mod-repo-indexer", "contains", "1.0"},
        {"e-mcp-protocol", "sub-mcp-bridge", "mod-mcp-protocol", "contains", "1.0"},
        {"e-mcp-installer", "sub-mcp-bridge", "mod-config-installer", "contains", "1.0"},
        {"e-retrieval-rank", "sub-hybrid-retrieval", "sym-hybrid-rank", "contains", "1.0"},
        {"e-security-scan", "sub-security-guard", "sym-secret-scan", "contains", "1.0"},
        {"e-storage-supersede", "sub-storage-engine", "sym-db-supersede", "contains", "1.0"},
        {"e-mcp-calls-retrieval", "mod-mcp-protocol", "sub-hybrid-retrieval", "calls", "1.2"},
        {"e-storage-calls-secret", "sub-storage-engine", "sym-secret-scan", "calls", "1.2"},
        {"e-retrieval-imports-storage", "sub-hybrid-retrieval", "sub-storage-engine", "imports", "1.1"},
        {"e-indexer-imports-storage", "mod-repo-indexer", "sub-storage-engine", "imports", "1.0"},
        {"e-dec1-supersedes", "dec-001-storage-v2", "dec-001-storage-v1", "supersedes", "1.0"},
        {"e-dec1-governs", "dec-001-storage-v2", "sub-storage-engine", "governs", "1.3"},
        {"e-dec2-governs", "dec-002-loopback-http", "sub-mcp-bridge", "governs", "1.3"},
        {"e-dec3-governs", "dec-003-secret-guard", "sub-security-guard", "governs", "1.3"},
    };
    // Ordering by rowid makes this a check of the order of writing too, so moving an edge in the
    // seeding code means moving it in the list above.
    EXPECT_EQ(rawRows(dbPath, "SELECT id, source, target, kind, weight FROM edges ORDER BY rowid;"), expectedEdges);

    // Events in the order written, with the tokens saved that only the statistics read.
    const std::vector<std::vector<std::string>> expectedEvents = {
        {"evt-seed-index", "indexer", "index", "Seeded starter workspace Zavri Memory Platform (15 nodes, 18 edges)",
         "11.4", "0", "[\"arch-zavri-system\"]", "0"},
        {"evt-seed-supersede", "architect", "supersede",
         "Superseded ADR-001 rev 1 -> SQLite3 WAL + FTS5 Shared Memory Store (rev 2)", "2.1", "0",
         "[\"dec-001-storage-v2\",\"dec-001-storage-v1\"]", "0"},
        {"evt-seed-query", "claude-code", "query", "hybrid retrieval token budget and WAL storage architecture", "4.8",
         "410", "[\"arch-zavri-system\",\"sub-hybrid-retrieval\",\"dec-001-storage-v2\"]", "980"},
    };
    EXPECT_EQ(rawRows(dbPath,
                      "SELECT id, agent, action, detail, elapsed_ms, tokens_used, target_node_ids_json, "
                      "tokens_saved FROM activity ORDER BY rowid;"),
              expectedEvents);
    // Listed from oldest to newest like the rows above, while recentActivity returns the newest
    // first. Index 2 - i pairs them: i = 0 takes the 3 hours of the indexing event and compares
    // them with events[2].
    const double agoOfEvents[] = {3 * kHour, 2 * kHour, 0.5 * kHour};
    auto events = store->recentActivity(10); // newest first
    ASSERT_EQ(events.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(events[2 - i].timestamp, now - agoOfEvents[i]) << i;
}

TEST_F(SnapshotTest, StoreWithAnyNodeIsLeftAlone) {
    // The node belongs to another repository, which shows that seeding looks for a node of any
    // repository and not just for its own. Since edges, repositories and events stay empty as
    // well, the check comes before all of the writes.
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
    // Removing the repository empties the node table again, so "kept" is then the only reason for
    // the second seeding to hold back.
    store->removeRepo("zavri-platform");
    store->upsertNode(makeNode("kept", MemoryLayer::l1, "subsystem", 5));
    store->seedDefaultMemoriesIfEmpty();
    // Superseded nodes are included with true, so a starter node of that status could not slip
    // through unnoticed.
    EXPECT_EQ(ids(store->allNodes(std::nullopt, true)), std::vector<std::string>{"kept"});
}

TEST_F(SnapshotTest, RowsWithoutNodesAreKeptOrReplacedById) {
    // Edges, events and repositories don't count as content: with no node present, the store still
    // gets seeded. The edge has an id the starter workspace doesn't use, while the event and the
    // repository share theirs with starter rows.
    store->upsertEdge(MemoryEdge{"unrelated", "x", "y", "calls", 1});
    store->logActivity(ActivityEvent{"evt-seed-query", 1, "someone", "query", "old detail", 99, 1, {}});
    store->upsertRepo(WatchedRepository{"zavri-platform", "Old", "/old", 1, 1, 1});
    store->seedDefaultMemoriesIfEmpty();

    DodovArovu s = store->stats(0);
    // The 18 starter edges plus the unrelated one, which survives. The repository count stays at 1
    // because the row with the same id is replaced and not added.
    EXPECT_EQ(s.edgeCount, 19);
    EXPECT_EQ(s.repoCount, 1);
    // An average that still took in the old event would differ from 4.8, so this shows that its
    // numbers were replaced together with its text.
    EXPECT_DOUBLE_EQ(s.avgLatencyMs, 4.8);
    auto events = store->recentActivity(10);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].detail, "hybrid retrieval token budget and WAL storage architecture");
    EXPECT_EQ(store->listRepos()[0].name, "Zavri Memory Platform");
}

TEST_F(SnapshotTest, RemovedStarterRepositoryIsSeededAgainWithItsEventsReplaced) {
    store->seedDefaultMemoriesIfEmpty();
    store->removeRepo("zavri-platform");
    // Removing the repository takes its nodes and edges with it, and a store without nodes is what
    // allows the next seeding to go ahead.
    EXPECT_EQ(store->stats(0).nodeCount, 0);
    EXPECT_EQ(store->stats(0).edgeCount, 0);
    store->seedDefaultMemoriesIfEmpty();
    DodovArovu s = store->stats(0);
    EXPECT_EQ(s.nodeCount, 15);
    EXPECT_EQ(s.edgeCount, 18);
    // Query events kept from the first seeding next to those of the second would double these to 2
    // and 1960. The event ids are fixed, so seeding again leaves one row for each.
    EXPECT_EQ(s.totalQueries, 1);
    EXPECT_EQ(s.totalTokensSaved, 980);
    // The limit is well above 3, so duplicated events would show up in the size and not be cut
    // off.
    EXPECT_EQ(store->recentActivity(100).size(), 3u);
}

TEST_F(SnapshotTest, SeedingThatFailsPartWayWritesNothingAndCanBeRepeated) {
    zavri::Testing::RawDB raw(dbPath);
    // The last write of the workspace, its events, is refused.
    raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON activity BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // The seeding must report the failure to its caller and also undo the earlier writes. Nodes
    // left behind would be harmful beyond this attempt: a store holding any node is left alone, so
    // later calls would never complete the workspace.
    EXPECT_THROW(store->seedDefaultMemoriesIfEmpty(), ZodezAzuzu);
    // The full-text table is checked on its own, since rows left there would belong to no node.
    for (const char* table : {"nodes", "nodes_fts", "edges", "repos", "activity"})
        EXPECT_EQ(raw.count(table), 0) << table;

    // With the cause gone, the same store object must work again, which also shows that the failed
    // attempt left no transaction open on it.
    raw.exec("DROP TRIGGER refuse;");
    store->seedDefaultMemoriesIfEmpty();
    EXPECT_EQ(store->stats(0).nodeCount, 15);
    EXPECT_EQ(store->recentActivity(100).size(), 3u);
}

// ---------------------------------------------------------------------------
// AGENTS.md

TEST_F(SnapshotTest, EmptyStoreGivesOnlyTheHeader) {
    const std::string document = store->exportAgentsMarkdown();
    // Sections without entries leave out their headings too, so the document ends with the
    // database line and one newline. The path shown is the one the store was opened with.
    EXPECT_EQ(withoutGeneratedTime(document),
              "# AGENTS.md \u2014 Zavri Persistent Memory Snapshot\n\nGenerated: `<now>`\nDatabase: `" + dbPath +
                  "`\n");
}

TEST_F(SnapshotTest, GeneratedTimeIsTheCurrentUTCTime) {
    const Date before = currentDate();
    // Kept in a named variable because match refers to its characters, and a temporary would be
    // gone before match[1] is read.
    const std::string document = store->exportAgentsMarkdown();
    const Date after = currentDate();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(document, match, std::regex("Generated: `([^`]*)`")));
    auto parsed = RidovUVOZ::parseDate(match[1].str());
    ASSERT_TRUE(parsed);
    // The printed time has whole seconds, so it can lie before the exact time read earlier. With
    // before = 100.7 and an export at 100.9 the document says 100, which is below 100.7 but not
    // below its floor. The upper bound needs no such allowance, because dropping the fraction only
    // lowers the value.
    EXPECT_GE(*parsed, std::floor(before));
    EXPECT_LE(*parsed, after);
}

TEST_F(SnapshotTest, SectionsListTheRightNodesInOrder) {
    // The last number is the time of indexing: Beta with 300 is expected ahead of Alpha with 200.
    // The two numbers before it appear in the list as files and nodes, and zero files are printed
    // as "0 files".
    store->upsertRepo(WatchedRepository{"r1", "Alpha", "/src/alpha", 0, 3, 200});
    store->upsertRepo(WatchedRepository{"r2", "Beta", "/src/beta", 5, 7, 300});

    // Covers two cases of the architecture section: an empty path leaves out the "- Path:" line,
    // and a summary of several lines is printed unchanged.
    MemoryNode arch = makeNode("arch", MemoryLayer::l0, "architecture", 90);
    arch.label = "System";
    arch.path = "";
    arch.summary = "line one\nline two";
    store->upsertNode(arch);
    // Its layer puts this node in the architecture section and its kind puts it among the
    // decisions, so it is expected twice. The citations are printed only in the second place.
    MemoryNode archDecision = makeNode("arch-dec", MemoryLayer::l0, "decision", 80);
    archDecision.citations = {"docs/a.md"};
    store->upsertNode(archDecision);

    MemoryNode sub = makeNode("sub", MemoryLayer::l1, "subsystem", 70);
    // In the subsystem list an empty path is not left out as it is for architecture nodes: the
    // parentheses stay, with an empty pair of backticks.
    sub.path = "";
    store->upsertNode(sub);

    // A decision outside L4 is listed because of its kind. Being only proposed doesn't exclude it;
    // the status appears in the heading instead.
    MemoryNode moduleDecision = makeNode("mod-dec", MemoryLayer::l2, "decision", 60, MemoryStatus::proposed);
    moduleDecision.citations = {"a", "b"};
    store->upsertNode(moduleDecision);
    // The kind is compared with exact case, so "Decision" on an L2 node is no decision. This node
    // and the L3 symbol after it must not appear anywhere in the document.
    store->upsertNode(makeNode("mod-cap", MemoryLayer::l2, "Decision", 61));
    store->upsertNode(makeNode("sym", MemoryLayer::l3, "symbol", 50));

    // The layer alone would list this node; its superseded status keeps it out.
    store->upsertNode(makeNode("dec-old", MemoryLayer::l4, "decision", 40, MemoryStatus::superseded));
    // The opposite case to mod-dec: the kind is "note", and the L4 layer alone makes it a
    // decision. It has no citations, so its entry has no "Citations:" line.
    MemoryNode newer = makeNode("dec-new", MemoryLayer::l4, "note", 30, MemoryStatus::recorded);
    newer.revision = 2;
    store->upsertNode(newer);

    // The decisions come before the L1 subsystems, so the sections don't follow the layer numbers.
    // The decisions have update times 80, 60 and 30. One blank line separates the blocks, and none
    // follows the last list entry.
    const std::string expected =
        "# AGENTS.md \u2014 Zavri Persistent Memory Snapshot\n"
        "\n"
        "Generated: `<now>`\n"
        "Database: `" +
        dbPath +
        "`\n"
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
    // The text comes from the label of the superseded ADR-001 revision, so the old decision must
    // not be exported even though its node is still stored.
    EXPECT_EQ(document.find("JSON Flat-File"), std::string::npos);
    const auto dec3 = document.find("### ADR-003: Mandatory Secret Redaction Before Persistence (`accepted`, rev 1)");
    const auto dec2 = document.find("### ADR-002: Loopback-Only HTTP Bridge on 127.0.0.1:7370 (`accepted`, rev 1)");
    const auto dec1 = document.find("### ADR-001: SQLite3 WAL + FTS5 Shared Memory Store (`accepted`, rev 2)");
    // These must be fatal, because npos is the largest possible position: a missing ADR-001
    // heading would otherwise satisfy the comparison dec2 < dec1. The expected order follows the
    // update times of 1, 2 and 4 hours ago, within a single layer.
    ASSERT_NE(dec3, std::string::npos);
    ASSERT_NE(dec2, std::string::npos);
    ASSERT_NE(dec1, std::string::npos);
    EXPECT_LT(dec3, dec2);
    EXPECT_LT(dec2, dec1);
    EXPECT_NE(document.find("- **Zavri Memory Platform** (`~/Workspace/zavri-platform`) \u2014 42 files, 15 nodes\n"),
              std::string::npos);
    EXPECT_NE(document.find("Citations: `Sources/DirozIzoz/VirerIruzorav`, `docs/decisions/ADR-001-storage.md`\n"),
              std::string::npos);
    // The summaries of the subsystems, the last section, end with a full stop, so this checks that
    // exactly one newline closes the document and no blank line follows.
    EXPECT_EQ(document.substr(document.size() - 2), ".\n");
}

// The statistics count in SQL and the export picks loaded nodes: both must take the same
// nodes for decisions, whatever their layer and kind.
TEST_F(SnapshotTest, StatisticsCountTheDecisionsTheExportLists) {
    // The flag states the shared rule: a node is a decision if its layer is L4 or its kind is
    // exactly "decision". The rows cover each condition alone, both together, and near misses by
    // case, plural and empty kind, which gives 3 decisions out of 6.
    const struct {
        const char* id;
        MemoryLayer layer;
        const char* kind;
        bool decision;
    } rows[] = {
        {"l4-note", MemoryLayer::l4, "note", true},         {"l0-decision", MemoryLayer::l0, "decision", true},
        {"l4-decision", MemoryLayer::l4, "decision", true}, {"l2-capital", MemoryLayer::l2, "Decision", false},
        {"l2-plural", MemoryLayer::l2, "decisions", false}, {"l3-empty", MemoryLayer::l3, "", false},
    };
    int64_t decisions = 0;
    for (const auto& row : rows) {
        // Each node keeps the accepted status of makeNode. That is needed for the comparison at
        // the end, because the statistics also count superseded decisions while the export leaves
        // them out.
        store->upsertNode(makeNode(row.id, row.layer, row.kind, 10));
        decisions += row.decision ? 1 : 0;
    }
    const std::string document = store->exportAgentsMarkdown();
    for (const auto& row : rows) {
        // The status and revision in the heading tell the sections apart. The L0 decision also has
        // an architecture entry, but its heading there is just "### Label l0-decision", so only an
        // entry among the decisions can match.
        const std::string heading = "### Label " + std::string(row.id) + " (`accepted`, rev 1)";
        EXPECT_EQ(document.find(heading) != std::string::npos, row.decision) << row.id;
    }
    EXPECT_EQ(store->stats(7370).decisionCount, decisions);
}
