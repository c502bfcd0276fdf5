// The starter workspace written into a store that holds no node: a small graph of
// this system itself, its edges and three activity events.

#include "VirerIruzorav/StoreImpl.hpp"

#include "DirozIzoz/WebStudio.hpp"

namespace zavri {

namespace {

// Fills a store that has no nodes with fixed demonstration data in one all-or-nothing step. The
// data sits in three tables that refer to one another by plain text ids: the nodes, built afresh
// by a function because two of their texts contain values read at run time, the edges, and the
// activity events. The seeding method takes the store's lock, opens a transaction, checks that the
// node table is empty, and then writes the repository, nodes, edges and events in that order under
// one shared clock reading. Ages in the tables become dates only there. Nothing lasts unless the
// final commit is reached.
constexpr double kHour = 3600;
// Both units are in seconds, because ages are subtracted straight from a Date: 7 * kDay is 604800
// seconds back, and 0.5 * kHour is 1800.
constexpr double kDay = 86400;

// Used both for the repository row and as the repoId of each starter node. The two must stay the
// same text, or the nodes would belong to a repository that has no row.
const char* const kRepoId = "zavri-platform";

// One row of the starter table, filled by position: the order of the members is the order of the
// values in each braced row, so moving a member means reordering the rows too. The char pointers
// refer to string literals, which live as long as the program, so copying a row never leaves them
// dangling.
struct StarterNode {
    // Fixed rather than generated, because parentId, the edges and the events' target lists name
    // nodes by this text. The compiler checks none of those references, so renaming a node means
    // searching for its id in all three tables.
    const char* id;
    // Goes with the id's prefix throughout the table: arch- is l0, sub- l1, mod- l2, sym- l3 and
    // dec- l4.
    MemoryLayer layer;
    const char* kind;
    const char* label;
    // Modules and symbols are recorded; the architecture, the subsystems and the decisions are
    // accepted, except dec-001-storage-v1, which is superseded and so matches the supersedes edge
    // that points at it.
    MemoryStatus status;
    // 1 for each node but dec-001-storage-v2, which has 2 because it replaces a node of revision
    // 1. Raise it along with the supersedes edge if another replacement is added.
    int64_t revision;
    // Assigned to a string without a null check, so unlike parentId it must never be nullptr.
    const char* path;
    // The id of another row. Rows are ordered so that a parent comes before its children, which
    // means the parent is already written when the child that names it is.
    const char* parentId; // nullptr: no parent
    // Seconds before the moment of seeding, not a date, so that the workspace looks equally recent
    // whenever it is written.
    double createdAgo;
    // Must not exceed createdAgo, or the node would seem updated before it existed. The two
    // storage decisions fit together: the first was last updated 6 days ago, which is exactly when
    // the second was created.
    double updatedAgo;
    std::vector<std::string> citations;
    std::string summary;
    // An owned string rather than a literal pointer, since most contents are joined from several
    // lines and two of them include the studio's host or address.
    std::string content;
};

// Joins the parts with single newlines and adds none at the end, so two parts "a" and "b" give
// "a\nb". The commas in a call decide where lines break: neighbouring literals without a comma
// between them are merged by the compiler into one part, which is how long lines are wrapped in
// the source.
std::string lines(std::initializer_list<std::string> parts) {
    std::string joined;
    for (const auto& part : parts) {
        // Tests the text so far, not the position of the part. Empty parts at the start therefore
        // leave no newline, while one in the middle gives a blank line: "a", "", "b" becomes
        // "a\n\nb".
        if (!joined.empty()) joined += '\n';
        joined += part;
    }
    return joined;
}

// Builds the whole table anew on each call and hands it over by value. It reads nothing from the
// store, so it needs no lock of its own.
std::vector<StarterNode> starterNodes() {
    using L = MemoryLayer;
    using S = MemoryStatus;
    // Goes into the context of dec-002-loopback-http. The text keeps the address as it was when
    // the store was seeded; a later change does not reach a node already written.
    const std::string studioAddress = WebStudio::appAddress();
    // Goes into the content of sub-mcp-bridge, followed by "/app/". Adjacent literals are merged
    // before any plus is applied, so each plus there has this string on one side and joins text
    // instead of adding pointers.
    const std::string studioHost = WebStudio::host();
    // A new row needs an id of its own, a parent listed above it, and usually an edge below, since
    // parentId by itself creates no edge here.
    return {
        {"arch-zavri-system",
         L::l0,
         "architecture",
         "Zavri Local-First Memory Architecture",
         S::accepted,
         1,
         "docs/ARCHITECTURE.md",
         nullptr,
         7 * kDay,
         4 * kHour,
         {"docs/ARCHITECTURE.md", "Sources/DirozIzoz/VirerIruzorav"},
         "Local-first macOS persistent memory engine backed by SQLite3 WAL + FTS5, hybrid retrieval (BM25 + "
         "trigram vectors + Personalized PageRank + RRF), and dual HTTP/stdio MCP bridges.",
         lines({"Zavri operates as a local-first repository and decision memory engine for coding agents.",
                "Core invariants:",
                "1. Single source of truth in SQLite3 WAL mode (`~/Library/Application Support/Zavri/memory.sqlite`) "
                "shared concurrently between Zavri.app and `zavri-mcp`.",
                "2. Five-layer memory hierarchy: L0 Architecture -> L1 Subsystems -> L2 Modules -> L3 Symbols -> "
                "L4 Decisions.",
                "3. Strict SecretGuard redaction before any persistence so API keys, tokens, PEM blocks, and DB "
                "credentials never hit disk.",
                "4. Sub-15ms hybrid retrieval combining FTS5 BM25, character-trigram cosine similarity, and "
                "10-iteration Personalized PageRank fused with RRF (k=60).",
                "5. Progressive token budget assembly (FULL / SUMMARY / TRIMMED) enforcing strict token ceilings "
                "for Claude Code, Cursor, Codex, and Grumol."})},
        {"sub-storage-engine",
         L::l1,
         "subsystem",
         "SQLite WAL & FTS5 Storage Subsystem",
         S::accepted,
         1,
         "Sources/DirozIzoz/VirerIruzorav",
         "arch-zavri-system",
         6 * kDay,
         5 * kHour,
         {"Sources/DirozIzoz/VirerIruzorav"},
         "Thread-safe SQLite3 persistence layer with WAL concurrency, FTS5 porter-tokenized full-text indexing, "
         "and transactional repo synchronization.",
         lines({"The storage subsystem manages five normalized tables (`nodes`, `nodes_fts`, `edges`, `repos`, "
                "`activity`).",
                "WAL journal mode paired with `busy_timeout = 5000` allows simultaneous reads from the Studio "
                "dashboard, the loopback HTTP API on port 7370, and multiple agent stdio `zavri-mcp` processes "
                "without lock contention.",
                "Every node write atomically updates both `nodes` and the FTS5 virtual table `nodes_fts`."})},
        {"sub-hybrid-retrieval",
         L::l1,
         "subsystem",
         "Hybrid Retrieval & Token Budget Engine",
         S::accepted,
         1,
         "Sources/DirozIzoz/HybridRetrieval",
         "arch-zavri-system",
         6 * kDay,
         3 * kHour,
         {"Sources/DirozIzoz/HybridRetrieval"},
         "Fuses FTS5 BM25, character-trigram vector cosine, and 10-iteration Personalized PageRank via RRF (k=60), "
         "then packs context into FULL/SUMMARY/TRIMMED tiers.",
         lines({"HybridRetrieval executes a three-signal retrieval pipeline completely offline with zero external "
                "API latency:",
                "- Signal 1: SQLite FTS5 BM25 weighted across label (4.0x), summary (2.5x), path (2.0x), kind "
                "(1.5x), and content (1.0x).",
                "- Signal 2: Character-trigram TF cosine similarity resilient to camelCase, snake_case, and partial "
                "symbol names.",
                "- Signal 3: 10-iteration Personalized PageRank (d=0.85) over `contains`, `imports`, `calls`, "
                "`governs`, and `supersedes` edges.",
                "Signals combine through Reciprocal Rank Fusion (k=60) and assemble into L0-L4 markdown strictly "
                "within `maxTokens`."})},
        {"sub-security-guard",
         L::l1,
         "subsystem",
         "SecretGuard Redaction Pipeline",
         S::accepted,
         1,
         "Sources/DirozIzoz/SecretGuard",
         "arch-zavri-system",
         5 * kDay,
         2 * kHour,
         {"Sources/DirozIzoz/SecretGuard"},
         "Pre-storage scanner that detects and redacts OpenAI, Anthropic, Stripe, GitHub, AWS, JWT, PEM, and "
         "database credentials into [REDACTED:<TYPE>].",
         lines({"All writes entering `remember()` or `supersede()` pass through `SecretGuard.scan(_:)`.",
                "Matched credentials are masked in diagnostic previews and replaced with `[REDACTED:<TYPE>]` prior "
                "to SQLite insertion or FTS5 indexing.",
                "Every blocked secret emits a `secret_blocked` ActivityEvent so operators can audit which agent "
                "attempted to store sensitive material."})},
        {"sub-mcp-bridge",
         L::l1,
         "subsystem",
         "Local HTTP & Stdio MCP Bridge",
         S::accepted,
         1,
         "Sources/DirozIzoz/LocalHTTPServer",
         "arch-zavri-system",
         5 * kDay,
         2 * kHour,
         {"Sources/DirozIzoz/LocalHTTPServer", "Sources/ZovizIRA/main"},
         "Loopback-only HTTP/1.1 API on 127.0.0.1:7370 with CORS plus newline-delimited JSON-RPC 2.0 stdio MCP "
         "server for coding agents.",
         lines({"Exposes Zavri memory over two zero-dependency local transports:",
                "1. Loopback HTTP/1.1 (`127.0.0.1:7370`) with full CORS headers so browser apps (`" + studioHost +
                    "/app/`) and local tooling inspect graphs, run queries, and invoke JSON-RPC `/api/mcp`.",
                "2. Native `zavri-mcp` stdio binary implementing MCP `initialize`, `tools/list`, and `tools/call` "
                "for Claude Code, Cursor, Codex, and Grumol."})},
        {"mod-repo-indexer",
         L::l2,
         "module",
         "RepoIndexer",
         S::recorded,
         1,
         "Sources/DirozIzoz/RepoIndexer",
         "sub-storage-engine",
         4 * kDay,
         6 * kHour,
         {"Sources/DirozIzoz/RepoIndexer"},
         "Walks local repositories skipping build artifacts, extracts symbols and import edges across Swift, Rust, "
         "TS/JS, Python, and Go, and constructs L0-L3 graphs.",
         lines({"`RepoIndexer.indexDirectory(at:into:)` scans up to 250 source and documentation files while "
                "excluding `.git`, `node_modules`, `target`, `.build`, and `dist`.",
                "It derives L0 repository architecture, L1 top-level directory subsystems, L2 file modules, and L3 "
                "regex-extracted declarations, linking `contains` and `imports` edges for PageRank traversal."})},
        {"mod-mcp-protocol",
         L::l2,
         "module",
         "MCPProtocol",
         S::recorded,
         1,
         "Sources/DirozIzoz/MCPProtocol",
         "sub-mcp-bridge",
         4 * kDay,
         3 * kHour,
         {"Sources/DirozIzoz/MCPProtocol"},
         "Shared JSON-RPC 2.0 dispatcher implementing zavri_query, zavri_remember, zavri_supersede, zavri_node, and "
         "zavri_stats across HTTP and stdio.",
         lines({"`MCPHandler` centralizes MCP tool schemas and JSON-RPC 2.0 request execution so both `POST /api/mcp` "
                "and `zavri-mcp` stdio return identical tool descriptors and structured payloads.",
                "Notifications such as `notifications/initialized` return no response body per JSON-RPC 2.0 "
                "specification."})},
        {"mod-config-installer",
         L::l2,
         "module",
         "MCPConfigInstaller",
         S::recorded,
         1,
         "Sources/DirozIzoz/MCPConfigInstaller",
         "sub-mcp-bridge",
         3 * kDay,
         2 * kHour,
         {"Sources/DirozIzoz/MCPConfigInstaller"},
         "Generates and merges MCP client configurations for Claude Code, Cursor, Codex, and Grumol without "
         "overwriting unrelated servers.",
         "Provides ready-to-copy snippets and one-click atomic installation into `~/.claude.json`, "
         "`~/.cursor/mcp.json`, `~/.codex/config.toml`, and `~/.grumol/agent/mcp.json`."},
        {"sym-hybrid-rank",
         L::l3,
         "symbol",
         "HybridRetrieval.rankAndAssemble",
         S::recorded,
         1,
         "Sources/DirozIzoz/HybridRetrieval",
         "sub-hybrid-retrieval",
         3 * kDay,
         1 * kHour,
         {"Sources/DirozIzoz/HybridRetrieval"},
         "Combines FTS5 BM25, trigram cosine, and 10-iteration Personalized PageRank using RRF (k=60) and strictly "
         "enforces maxTokens budget.",
         lines({"`HybridRetrieval.rankAndAssemble(query:candidates:edges:bm25Scores:maxTokens:elapsedMsProvider:)`",
                "Computes trigram vectors, runs 10 iterations of Personalized PageRank seeded by lexical relevance, "
                "fuses ranks with RRF k=60, and greedily allocates FULL, SUMMARY, or TRIMMED excerpts while "
                "guaranteeing `tokensUsed <= maxTokens`."})},
        {"sym-secret-scan",
         L::l3,
         "symbol",
         "SecretGuard.scan",
         S::recorded,
         1,
         "Sources/DirozIzoz/SecretGuard",
         "sub-security-guard",
         3 * kDay,
         1 * kHour,
         {"Sources/DirozIzoz/SecretGuard"},
         "Regex scanner returning SecretScanResult(clean, findings, redacted) across 8 credential families.",
         lines({"`SecretGuard.scan(_ text: String) -> SecretScanResult`",
                "Evaluates ordered rules for PEM private keys, Anthropic keys, Stripe keys, OpenAI keys, GitHub "
                "tokens, AWS access keys, database URLs with credentials, and JWTs. Replaces each finding with "
                "`[REDACTED:<TYPE>]` and masks previews."})},
        {"sym-db-supersede",
         L::l3,
         "symbol",
         "VirerIruzorav.supersede",
         S::recorded,
         1,
         "Sources/DirozIzoz/VirerIruzorav",
         "sub-storage-engine",
         2 * kDay,
         1 * kHour,
         {"Sources/DirozIzoz/VirerIruzorav"},
         "Monotonically replaces an architectural decision by marking the prior node superseded, incrementing "
         "revision, and adding a supersedes edge.",
         lines({"`VirerIruzorav.supersede(oldId:label:summary:content:citations:agent:)`",
                "Preserves full audit history without deleting superseded decisions. Default queries exclude "
                "`superseded` nodes unless `includeSuperseded: true` is passed explicitly."})},
        {"dec-001-storage-v1",
         L::l4,
         "decision",
         "ADR-001: JSON Flat-File Memory Store",
         S::superseded,
         1,
         "docs/decisions/ADR-001-storage.md",
         "sub-storage-engine",
         10 * kDay,
         6 * kDay,
         {"docs/decisions/ADR-001-storage.md"},
         "Initial prototype stored memories in a single JSON file rewritten on every mutation.",
         lines({"Context: Early prototype needed zero-config persistence for a single CLI process.",
                "Decision: Store all nodes and edges in a JSON file on disk.",
                "Consequences: Concurrent writes from Zavri.app and MCP subprocesses risked race conditions and "
                "lacked native BM25 full-text search. Superseded by ADR-001 Rev 2 (SQLite3 WAL + FTS5)."})},
        {"dec-001-storage-v2",
         L::l4,
         "decision",
         "ADR-001: SQLite3 WAL + FTS5 Shared Memory Store",
         S::accepted,
         2,
         "docs/decisions/ADR-001-storage.md",
         "sub-storage-engine",
         6 * kDay,
         4 * kHour,
         {"Sources/DirozIzoz/VirerIruzorav", "docs/decisions/ADR-001-storage.md"},
         "Use system SQLite3 in WAL mode with FTS5 porter indexing and 5s busy_timeout so Zavri.app and zavri-mcp "
         "share one ACID database cleanly.",
         lines({"Status: Accepted (supersedes ADR-001 Rev 1).",
                "Context: Zavri.app (GUI + HTTP server) and multiple `zavri-mcp` agent stdio servers must read and "
                "write the same memory store concurrently on macOS with zero third-party dependencies.",
                "Decision: Link macOS system `libsqlite3` directly, enable `PRAGMA journal_mode = WAL`, `PRAGMA "
                "busy_timeout = 5000`, and maintain a dedicated `nodes_fts` FTS5 table using `porter unicode61` "
                "tokenization.",
                "Consequences: Zero remote dependencies, instant offline builds, ACID durability, and "
                "sub-millisecond BM25 full-text retrieval."})},
        {"dec-002-loopback-http",
         L::l4,
         "decision",
         "ADR-002: Loopback-Only HTTP Bridge on 127.0.0.1:7370",
         S::accepted,
         1,
         "docs/decisions/ADR-002-loopback-http.md",
         "sub-mcp-bridge",
         5 * kDay,
         2 * kHour,
         {"Sources/DirozIzoz/LocalHTTPServer"},
         "Bind strictly to IPv4 loopback (127.0.0.1:7370) with explicit CORS headers so remote LAN hosts cannot "
         "access local memory.",
         lines({"Status: Accepted.",
                "Context: Browser dashboards such as `" + studioAddress +
                    "` need live access to local Zavri memory without exposing private repository context to the "
                    "local network.",
                "Decision: Configure `asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 7370)` and return "
                "permissive CORS headers on GET/POST/OPTIONS.",
                "Consequences: Memory never leaves localhost except when explicitly queried by local browser tabs "
                "or local agents."})},
        {"dec-003-secret-guard",
         L::l4,
         "decision",
         "ADR-003: Mandatory Secret Redaction Before Persistence",
         S::accepted,
         1,
         "docs/decisions/ADR-003-secret-guard.md",
         "sub-security-guard",
         4 * kDay,
         1 * kHour,
         {"Sources/DirozIzoz/SecretGuard", "Sources/DirozIzoz/VirerIruzorav"},
         "Every remember/supersede write must pass through SecretGuard before hitting SQLite or FTS5, logging a "
         "secret_blocked audit event on detection.",
         lines({"Status: Accepted.",
                "Context: Coding agents occasionally paste `.env` snippets, bearer JWTs, or database connection "
                "strings into memory notes.",
                "Decision: Automatically redact matched secrets into `[REDACTED:<TYPE>]` inside "
                "`VirerIruzorav.remember` and `supersede`, returning `SecretScanResult` to callers and recording a "
                "`secret_blocked` activity entry.",
                "Consequences: Prevents accidental secret exfiltration into AGENTS.md exports or cross-session "
                "agent retrieval."})},
    };
}

// Each row gives the edge's id, the node it starts from, the node it points to, its kind and its
// weight. Both ends must be ids from the starter nodes. Each node below the architecture that is
// not a decision has one contains edge from its parent, ten in all, so parentId and these rows
// must be changed together. Decisions are tied in differently: the accepted ones govern their
// parent, and the supersedes edge runs from the newer decision to the older.
const MemoryEdge kStarterEdges[] = {
    {"e-arch-storage", "arch-zavri-system", "sub-storage-engine", "contains", 1.0},
    {"e-arch-retrieval", "arch-zavri-system", "sub-hybrid-retrieval", "contains", 1.0},
    {"e-arch-security", "arch-zavri-system", "sub-security-guard", "contains", 1.0},
    {"e-arch-mcp", "arch-zavri-system", "sub-mcp-bridge", "contains", 1.0},
    {"e-storage-indexer", "sub-storage-engine", "mod-repo-indexer", "contains", 1.0},
    {"e-mcp-protocol", "sub-mcp-bridge", "mod-mcp-protocol", "contains", 1.0},
    {"e-mcp-installer", "sub-mcp-bridge", "mod-config-installer", "contains", 1.0},
    {"e-retrieval-rank", "sub-hybrid-retrieval", "sym-hybrid-rank", "contains", 1.0},
    {"e-security-scan", "sub-security-guard", "sym-secret-scan", "contains", 1.0},
    {"e-storage-supersede", "sub-storage-engine", "sym-db-supersede", "contains", 1.0},
    {"e-mcp-calls-retrieval", "mod-mcp-protocol", "sub-hybrid-retrieval", "calls", 1.2},
    {"e-storage-calls-secret", "sub-storage-engine", "sym-secret-scan", "calls", 1.2},
    {"e-retrieval-imports-storage", "sub-hybrid-retrieval", "sub-storage-engine", "imports", 1.1},
    {"e-indexer-imports-storage", "mod-repo-indexer", "sub-storage-engine", "imports", 1.0},
    {"e-dec1-supersedes", "dec-001-storage-v2", "dec-001-storage-v1", "supersedes", 1.0},
    {"e-dec1-governs", "dec-001-storage-v2", "sub-storage-engine", "governs", 1.3},
    {"e-dec2-governs", "dec-002-loopback-http", "sub-mcp-bridge", "governs", 1.3},
    {"e-dec3-governs", "dec-003-secret-guard", "sub-security-guard", "governs", 1.3},
};

} // namespace

// Does nothing when a node exists, so it can be called at every start. If a write throws, the
// transaction is rolled back and the store still has no nodes, so the next call tries again from
// the beginning.
void VirerIruzorav::Impl::seedDefaultMemoriesIfEmpty() {
    // Declared before the transaction so that it is destroyed after it: a rollback on the way out
    // still runs under the lock. The lock is not recursive, so everything below must use the
    // locked operations; calling the public upsertNode here, for example, would take it a second
    // time.
    std::lock_guard guard(lock_);
    // The check and the writes are one immediate transaction: the workspace is written whole,
    // and two processes starting on one new store cannot both find it empty.
    Transaction transaction(*this);
    // Only nodes count. A store with repositories or activity but no node is still seeded, and so
    // is one whose nodes have all been removed, while a single superseded node is enough to
    // prevent it. Returning here lets the transaction's destructor end it with nothing written.
    if (lockedScalarInt("SELECT COUNT(*) FROM nodes;") != 0) return;
    // Read once, so that all ages are measured from the same instant and the gaps between nodes
    // and events come out exactly as the tables give them.
    const Date now = currentDate();

    // The two numbers are literals; nothing here works them out from the rows written below. The
    // path is passed on with its tilde, unexpanded.
    lockedUpsertRepo(WatchedRepository{kRepoId, "Zavri Memory Platform", "~/Workspace/zavri-platform", 42, 15, now});

    // The loop keeps the returned vector alive until it ends, so the reference to each row stays
    // valid throughout the body.
    for (const auto& n : starterNodes()) {
        MemoryNode node;
        node.id = n.id;
        node.label = n.label;
        node.layer = n.layer;
        node.kind = n.kind;
        node.repoId = kRepoId;
        node.path = n.path;
        // Building a string from a null pointer is undefined behaviour, so the root,
        // arch-zavri-system, skips the assignment and keeps the field's default.
        if (n.parentId) node.parentId = n.parentId;
        node.summary = n.summary;
        node.content = n.content;
        node.status = n.status;
        node.revision = n.revision;
        node.citations = n.citations;
        // An age of 6 * kDay gives a date 518400 seconds before now.
        node.createdAt = now - n.createdAgo;
        node.updatedAt = now - n.updatedAgo;
        lockedUpsertNode(node);
    }

    // Comes after the node loop, so both ends of an edge are already in the store when it is
    // written.
    for (const auto& edge : kStarterEdges) lockedUpsertEdge(edge);

    // Pairs each event with the figure that lockedLogActivity takes as a separate argument. The
    // events run from oldest to newest, at 3 hours, 2 hours and half an hour before now, and are
    // written in that order. The first one's text states 15 nodes and 18 edges as plain words,
    // matching the two tables above, so it has to be edited by hand when either table grows or
    // shrinks. Target ids must name starter nodes, as the edges do.
    const struct {
        ActivityEvent event;
        int64_t tokensSaved;
    } events[] = {
        {{"evt-seed-index",
          now - 3 * kHour,
          "indexer",
          "index",
          "Seeded starter workspace Zavri Memory Platform (15 nodes, 18 edges)",
          11.4,
          0,
          {"arch-zavri-system"}},
         0},
        {{"evt-seed-supersede",
          now - 2 * kHour,
          "architect",
          "supersede",
          "Superseded ADR-001 rev 1 -> SQLite3 WAL + FTS5 Shared Memory Store (rev 2)",
          2.1,
          0,
          {"dec-001-storage-v2", "dec-001-storage-v1"}},
         0},
        {{"evt-seed-query",
          now - 0.5 * kHour,
          "claude-code",
          "query",
          "hybrid retrieval token budget and WAL storage architecture",
          4.8,
          410,
          {"arch-zavri-system", "sub-hybrid-retrieval", "dec-001-storage-v2"}},
         980},
    };
    // Written directly on this connection, inside the transaction, so the events appear or vanish
    // together with the nodes they mention. The saved tokens passed in add up to 0 + 0 + 980 =
    // 980.
    for (const auto& e : events) lockedLogActivity(e.event, e.tokensSaved);
    // Must stay the last step: whatever is not committed when the guard is destroyed is rolled
    // back. A commit that fails throws, and the destructor then undoes the whole workspace.
    transaction.commit();
}

} // namespace zavri
