#pragma once

// The stores the desktop benchmarks measure against: the starter workspace plus a number of
// generated repositories shaped like the indexer's graph (about 1,800 nodes each, so ten
// hold about 18,000), written straight into the store. The same seeds give the same store
// in every benchmark.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DirozIzoz/VirerIruzorav.hpp"

namespace zavri::Bench {

inline const std::vector<std::string> kWords = {
    "config", "loader",  "server", "http",    "request", "response", "retry",  "connection", "parse",  "token",
    "budget", "memory",  "graph",  "node",    "edge",    "index",    "query",  "cache",      "buffer", "stream",
    "socket", "handler", "router", "session", "client",  "timeout",  "error",  "result",     "value",  "state",
    "event",  "queue",   "thread", "lock",    "file",    "path",     "folder", "scan",       "secret", "store"};

class Generator {
public:
    explicit Generator(uint32_t seed) : random_(seed) {}
    const std::string& word() { return kWords[pick(kWords.size())]; }
    std::string identifier() {
        std::string b = word();
        b[0] = char(b[0] - 32);
        return word() + b;
    }
    std::string code(size_t length) {
        std::string text;
        while (text.size() < length) text += "let " + identifier() + " = try " + identifier() + "(" + word() + ")\n";
        text.resize(length);
        return text;
    }
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

private:
    std::mt19937 random_;
};

inline MemoryNode makeNode(const std::string& id, const std::string& label, MemoryLayer layer, const std::string& repo,
                           const std::string& path, std::optional<std::string> parent, std::string summary,
                           std::string content) {
    MemoryNode n;
    n.id = id;
    n.label = label;
    n.layer = layer;
    n.kind = layer == MemoryLayer::l0   ? "architecture"
             : layer == MemoryLayer::l1 ? "subsystem"
             : layer == MemoryLayer::l2 ? "module"
                                        : "symbol";
    n.repoId = repo;
    n.path = path;
    n.parentId = std::move(parent);
    n.summary = std::move(summary);
    n.content = std::move(content);
    n.status = MemoryStatus::recorded;
    n.citations = {path};
    n.createdAt = n.updatedAt = 1.77e9;
    return n;
}

// One repository shaped like the indexer's graph: 1 architecture node, 20 subsystems,
// 250 modules with 1,000 to 4,000 characters of content, 1,500 symbols, "contains" edges
// down the layers and two "imports" edges per module.
inline void writeRepository(VirerIruzorav::Batch& store, int number) {
    Generator g(uint32_t(1000 + number));
    const std::string repo = "repo-bench" + std::to_string(number);
    const std::string arch = repo + "-arch";
    store.upsertNode(makeNode(arch, "bench-" + std::to_string(number), MemoryLayer::l0, repo, "/src/bench",
                              std::nullopt, "Repository bench", g.code(1500)));
    std::vector<std::string> subsystems, modules;
    for (int s = 0; s < 20; ++s) {
        const std::string id = repo + "-sub-" + std::to_string(s);
        subsystems.push_back(id);
        store.upsertNode(makeNode(id, g.word() + std::to_string(s), MemoryLayer::l1, repo, "sub", arch,
                                  "Subsystem containing 12 file(s)", g.code(600)));
        store.upsertEdge({"edge-c-" + arch + "-" + id, arch, id, "contains", 1.0});
    }
    int symbols = 0;
    for (int m = 0; m < 250; ++m) {
        const std::string id = repo + "-mod-" + std::to_string(m);
        const std::string path = "Sources/File" + std::to_string(m) + ".swift";
        modules.push_back(id);
        store.upsertNode(makeNode(id, "File" + std::to_string(m) + ".swift", MemoryLayer::l2, repo, path,
                                  subsystems[size_t(m % 20)], "Defines symbols", g.code(1000 + g.pick(3001))));
        store.upsertEdge(
            {"edge-c-" + subsystems[size_t(m % 20)] + "-" + id, subsystems[size_t(m % 20)], id, "contains", 1.0});
        for (int s = 0; s < 6 && symbols < 1500; ++s, ++symbols) {
            const std::string sym = id + "-sym-" + std::to_string(s);
            const std::string name = g.identifier();
            store.upsertNode(makeNode(sym, name, MemoryLayer::l3, repo, path, id, "func `" + name + "`",
                                      "func " + name + "(_ input: String) -> Bool"));
            store.upsertEdge({"edge-c-" + id + "-" + sym, id, sym, "contains", 1.0});
        }
    }
    for (int m = 0; m < 250; ++m)
        for (int k = 0; k < 2; ++k) {
            const std::string& target = modules[g.pick(modules.size())];
            if (target != modules[size_t(m)])
                store.upsertEdge(
                    {"edge-imp-" + modules[size_t(m)] + "-" + target, modules[size_t(m)], target, "imports", 1.0});
        }
    WatchedRepository row{repo,  "bench-" + std::to_string(number), "/src/bench" + std::to_string(number), 250, 1771,
                          1.77e9};
    store.upsertRepo(row);
}

// A store of the starter workspace plus `repositories` indexed-size repositories, built once
// per run in `folder` (which must outlive the run's use of it).
inline std::string storeWith(const std::filesystem::path& folder, int repositories) {
    static std::map<int, std::string> built;
    if (auto it = built.find(repositories); it != built.end()) return it->second;
    const std::string path = (folder / ("store-" + std::to_string(repositories) + ".sqlite")).string();
    VirerIruzorav store(path);
    store.seedDefaultMemoriesIfEmpty();
    store.inTransaction([&](VirerIruzorav::Batch& batch) {
        for (int r = 0; r < repositories; ++r) writeRepository(batch, r);
    });
    std::fprintf(stderr, "store with %d repositories: %zu nodes, %zu edges\n", repositories,
                 store.allNodes(std::nullopt, true).size(), store.allEdges(std::nullopt).size());
    return built.emplace(repositories, path).first->second;
}

} // namespace zavri::Bench
