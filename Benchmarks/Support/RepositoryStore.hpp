#pragma once

// The stores the benchmarks measure against: repositories shaped like the indexer's graph,
// written straight into a store's tables in one transaction, and an activity log of many
// events, as an agent used every day for months leaves it. The generators are seeded, so
// every run builds the same stores.

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "DirozIzoz/Models.hpp"

namespace zavri::Bench {

inline const std::vector<std::string> kWords = {
    "config", "loader",   "server", "http",    "request", "response", "retry",  "connection", "parse",
    "token",  "budget",   "memory", "graph",   "node",    "edge",     "index",  "query",      "cache",
    "buffer", "stream",   "socket", "handler", "router",  "session",  "client", "timeout",    "error",
    "result", "value",    "string", "vector",  "map",     "state",    "event",  "queue",      "thread",
    "lock",   "mutex",    "file",   "path",    "folder",  "scan",     "secret", "redact",     "store",
    "commit", "rollback", "schema", "table",   "column",  "row",      "update", "insert",     "delete",
    "select", "render",   "layout", "theme",   "color",   "widget",   "button", "input",      "output"};

class Generator {
public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    const std::string& word() { return kWords[pick(kWords.size())]; }

    std::string identifier() {
        std::string a = word();
        std::string b = word();
        b[0] = char(b[0] - 32);
        return a + b;
    }

    std::string typeName() {
        std::string name = identifier();
        name[0] = char(name[0] - 32);
        return name;
    }

    // Source-like text of about `length` characters.
    std::string code(size_t length) {
        std::string text;
        while (text.size() < length) {
            switch (pick(6)) {
            case 0: text += "// " + word() + " the " + word() + " before " + word() + "ing " + word() + "s.\n"; break;
            case 1:
                text += "func " + identifier() + "(_ " + word() + ": " + typeName() + ") throws -> " + typeName() +
                        " {\n";
                break;
            case 2:
                text += "    let " + identifier() + " = try " + identifier() + "(" + word() + ", " + word() + ")\n";
                break;
            case 3: text += "    if " + identifier() + ".isEmpty { return " + identifier() + " }\n"; break;
            case 4: text += "import " + typeName() + "\n"; break;
            default: text += "}\n"; break;
            }
        }
        text.resize(length);
        return text;
    }

    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

private:
    std::mt19937 random_;
};

inline MemoryNode node(const std::string& id, const std::string& label, MemoryLayer layer, const std::string& kind,
                       const std::string& repoId, const std::string& path, std::optional<std::string> parent,
                       std::string summary, std::string content, double now) {
    MemoryNode n;
    n.id = id;
    n.label = label;
    n.layer = layer;
    n.kind = kind;
    n.repoId = repoId;
    n.path = path;
    n.parentId = std::move(parent);
    n.summary = std::move(summary);
    n.content = std::move(content);
    n.status = MemoryStatus::recorded;
    n.citations = {path};
    n.createdAt = now;
    n.updatedAt = now;
    return n;
}

// Writes nodes with their full-text rows and edges on a connection of its own in
// one transaction: the store's own upserts commit statement by statement, which
// makes a twenty-thousand-node fixture slow to build.
class BulkWriter {
public:
    explicit BulkWriter(const std::filesystem::path& path) {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db_, "BEGIN;", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_,
                           "INSERT INTO nodes (id, label, layer, kind, repo_id, path, parent_id, summary, content, "
                           "status, revision, citations_json, created_at, updated_at) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
                           -1, &node_, nullptr);
        sqlite3_prepare_v2(db_,
                           "INSERT INTO nodes_fts (node_id, label, summary, content, path, kind) "
                           "VALUES (?, ?, ?, ?, ?, ?);",
                           -1, &fts_, nullptr);
        sqlite3_prepare_v2(db_,
                           "INSERT OR REPLACE INTO edges (id, source, target, kind, weight) VALUES (?, ?, ?, ?, ?);",
                           -1, &edge_, nullptr);
    }
    ~BulkWriter() {
        sqlite3_finalize(node_);
        sqlite3_finalize(fts_);
        sqlite3_finalize(edge_);
        if (sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "bulk write failed: %s\n", sqlite3_errmsg(db_));
        sqlite3_close(db_);
    }

    void upsertNode(const MemoryNode& n) {
        std::string citations = "[";
        for (size_t i = 0; i < n.citations.size(); ++i) {
            citations += i ? ",\"" : "\"";
            for (char c : n.citations[i]) citations += c == '/' ? std::string("\\/") : std::string(1, c);
            citations += "\"";
        }
        citations += "]";
        text(node_, 1, n.id);
        text(node_, 2, n.label);
        text(node_, 3, std::string(rawValue(n.layer)));
        text(node_, 4, n.kind);
        text(node_, 5, n.repoId);
        text(node_, 6, n.path);
        if (n.parentId) text(node_, 7, *n.parentId);
        else sqlite3_bind_null(node_, 7);
        text(node_, 8, n.summary);
        text(node_, 9, n.content);
        text(node_, 10, std::string(rawValue(n.status)));
        sqlite3_bind_int64(node_, 11, n.revision);
        text(node_, 12, citations);
        sqlite3_bind_double(node_, 13, n.createdAt);
        sqlite3_bind_double(node_, 14, n.updatedAt);
        run(node_);
        text(fts_, 1, n.id);
        text(fts_, 2, n.label);
        text(fts_, 3, n.summary);
        text(fts_, 4, n.content);
        text(fts_, 5, n.path);
        text(fts_, 6, n.kind);
        run(fts_);
    }

    void upsertEdge(const MemoryEdge& e) {
        text(edge_, 1, e.id);
        text(edge_, 2, e.source);
        text(edge_, 3, e.target);
        text(edge_, 4, e.kind);
        sqlite3_bind_double(edge_, 5, e.weight);
        run(edge_);
    }

private:
    static void text(sqlite3_stmt* s, int index, const std::string& value) {
        sqlite3_bind_text(s, index, value.c_str(), int(value.size()), SQLITE_TRANSIENT);
    }
    void run(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) std::fprintf(stderr, "bulk write: %s\n", sqlite3_errmsg(db_));
        sqlite3_reset(s);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* node_ = nullptr;
    sqlite3_stmt* fts_ = nullptr;
    sqlite3_stmt* edge_ = nullptr;
};

// The size of one generated repository.
struct Shape {
    int subsystems;
    int modules;
    int symbols;
};

// About 1,800 nodes: the large repository of the one- and ten-repository stores.
constexpr Shape kLargeRepository{20, 250, 1500};

// The shapes of the 30- and 60-repository stores cycle through these, about 570 nodes
// on average: small, medium and large open-source trees.
constexpr Shape kMixedRepositories[] = {{4, 30, 150}, {8, 80, 480}, {12, 140, 900}};

// One repository shaped like the indexer's graph: 1 architecture node, subsystems,
// modules with up to 4,000 characters of content, symbols, "contains" edges down the
// layers and "imports" edges between modules.
inline void writeRepository(BulkWriter& store, int number, Shape shape = kLargeRepository) {
    Generator g(uint32_t(1000 + number));
    const std::string repo = "repo-bench" + std::to_string(number);
    const double now = 1.77e9;
    const std::string archId = repo + "-arch";
    store.upsertNode(node(archId, "bench-" + std::to_string(number), MemoryLayer::l0, "architecture", repo,
                          "/src/bench" + std::to_string(number), std::nullopt,
                          "Repository bench at /src/bench \xE2\x80\x94 250 files, 20 subsystems",
                          "Repository: bench\nFiles indexed: 250\n\nREADME Excerpt:\n" + g.code(1500), now));
    std::vector<std::string> subsystems;
    for (int s = 0; s < shape.subsystems; ++s) {
        const std::string name = g.word() + std::to_string(s);
        const std::string id = repo + "-sub-" + std::to_string(s);
        subsystems.push_back(id);
        std::string content = "Subsystem: " + name + "\nFiles (12):\n";
        for (int f = 0; f < 12; ++f) content += "- " + name + "/" + g.typeName() + ".swift: " + g.code(60) + "\n";
        store.upsertNode(node(id, name, MemoryLayer::l1, "subsystem", repo, name, archId,
                              "Subsystem `" + name + "` containing 12 file(s)", content, now));
        store.upsertEdge({"edge-c-" + archId + "-" + id, archId, id, "contains", 1.0});
    }
    std::vector<std::string> modules;
    int symbolCount = 0;
    for (int m = 0; m < shape.modules; ++m) {
        const std::string sub = subsystems[size_t(m % shape.subsystems)];
        const std::string file = g.typeName() + std::to_string(m) + ".swift";
        const std::string path = "Sources/" + file;
        const std::string id = repo + "-mod-" + std::to_string(m);
        modules.push_back(id);
        const size_t length = 1000 + g.pick(3001);
        std::vector<std::string> symbols;
        const int perModule = m < shape.modules - 1 ? shape.symbols / shape.modules : shape.symbols - symbolCount;
        for (int s = 0; s < perModule && symbolCount < shape.symbols; ++s, ++symbolCount)
            symbols.push_back(g.identifier());
        std::string summary = file + " \xE2\x80\x94 Defines: ";
        for (size_t s = 0; s < symbols.size(); ++s) summary += (s ? ", " : "") + symbols[s];
        store.upsertNode(node(id, file, MemoryLayer::l2, "module", repo, path, sub, summary, g.code(length), now));
        store.upsertEdge({"edge-c-" + sub + "-" + id, sub, id, "contains", 1.0});
        for (size_t s = 0; s < symbols.size(); ++s) {
            const std::string symId = id + "-sym-" + std::to_string(s);
            const std::string symSummary = "func `" + symbols[s] + "` in `" + path + "`";
            store.upsertNode(node(symId, symbols[s], MemoryLayer::l3, "symbol", repo, path, id, symSummary,
                                  symSummary + "\nfunc " + symbols[s] + "(_ input: String) -> Bool", now));
            store.upsertEdge({"edge-c-" + id + "-" + symId, id, symId, "contains", 1.0});
        }
    }
    for (int m = 0; m < shape.modules; ++m) {
        for (int k = 0; k < 2; ++k) {
            const std::string& target = modules[g.pick(modules.size())];
            if (target == modules[size_t(m)]) continue;
            store.upsertEdge(
                {"edge-imp-" + modules[size_t(m)] + "-" + target, modules[size_t(m)], target, "imports", 1.0});
        }
    }
}

// Appends `count` events to the activity log of the store at `path` in one transaction,
// cycling through queries, tool calls, remembers and redactions, each naming `targetsJSON`.
inline void writeActivityEvents(const std::filesystem::path& path, int count, const char* detail,
                                const char* targetsJSON = "[\"repo-bench0-arch\"]") {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO activity (id, timestamp, agent, action, detail, elapsed_ms, tokens_used, "
                       "target_node_ids_json, tokens_saved) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);",
                       -1, &insert, nullptr);
    static const char* const kActions[] = {"query",    "mcp",   "query", "mcp",
                                           "remember", "query", "mcp",   "secret_blocked"};
    std::mt19937 rng(7);
    for (int i = 0; i < count; ++i) {
        const char* action = kActions[i % 8];
        const std::string id = "event-" + std::to_string(i);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 2, 1.7e9 + i * 0.5);
        sqlite3_bind_text(insert, 3, "claude-code", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, action, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, detail, -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 6, double(rng() % 5000) / 100.0);
        sqlite3_bind_int64(insert, 7, int64_t(rng() % 1200));
        sqlite3_bind_text(insert, 8, targetsJSON, -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 9, std::string_view(action) == "query" ? int64_t(rng() % 50000) : 0);
        if (sqlite3_step(insert) != SQLITE_DONE) std::fprintf(stderr, "activity: %s\n", sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

} // namespace zavri::Bench
