#pragma once

// Indexed repositories for the desktop benchmarks: generated TypeScript trees that the
// indexer turns into about 1,800 nodes each, so that ten of them give the graph of a
// heavy user (about 18,000 nodes and 27,000 edges). The trees are fixed by their seeds:
// every run and every benchmark indexes the same graph.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "DirozIzoz/RepoIndexer.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

namespace zavri::Bench {

// A TypeScript tree the indexer turns into about 1,800 nodes: 255 files in ten folders,
// each with eight exported functions (six become symbol nodes) and four imports.
inline void generateTree(const std::filesystem::path& root, uint32_t seed) {
    std::mt19937 rng(seed);
    static const char* const kWords[] = {"store", "index", "graph", "query",  "cache", "token", "node",   "edge",
                                         "layer", "route", "parse", "render", "sync",  "batch", "stream", "plan"};
    static const char* const kFolders[] = {"src",      "lib",     "api",  "web",    "core",
                                           "services", "scripts", "docs", "config", "tools"};
    for (int i = 0; i < 255; ++i) {
        const std::string folder = std::string(kFolders[i % 10]) + "/";
        std::string text;
        for (int k = 0; k < 4; ++k) text += "import { helper } from './file" + std::to_string(rng() % 255) + "';\n";
        for (int f = 0; f < 8; ++f) {
            std::string name = std::string(kWords[rng() % 16]) + kWords[rng() % 16];
            name[0] = char(name[0] - 'a' + 'A');
            text += "export function " + std::string("make") + name + std::to_string(f) + "() {\n  return " +
                    std::to_string(f) + ";\n}\n\n";
        }
        std::filesystem::create_directories(root / folder);
        std::ofstream(root / (folder + "file" + std::to_string(i) + ".ts")) << text;
    }
}

// Generates `repositories` trees under `scratch` (repo0, repo1, ...) and indexes each into
// the store.
inline void indexGeneratedRepositories(VirerIruzorav& store, const std::filesystem::path& scratch, int repositories) {
    for (int r = 0; r < repositories; ++r) {
        const std::filesystem::path tree = scratch / ("repo" + std::to_string(r));
        generateTree(tree, 7000 + uint32_t(r));
        RepoIndexer::indexDirectory(tree, store);
    }
}

} // namespace zavri::Bench
