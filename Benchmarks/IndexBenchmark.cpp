// Indexing speed: a generated repository of 250 source files in the indexed
// languages (mostly a few KiB, some large ones up to 256 KiB), indexed into a fresh
// store, indexed again into a store that already holds it, and again after an
// edit. The whole-run benchmarks report where the time went (walk, read and scan, extraction, store
// writes) as counters in milliseconds per run, the store writes being also the time
// the run holds the store's write lock; the component benchmarks time each phase on
// its own. When universal-ctags is installed, one benchmark runs the indexer and
// `ctags -L` over the same collected files side by side.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DirozIzoz/RepoIndexer.hpp"
#include "RepoIndexer/Internal.hpp"
#include "DirozIzoz/SecretGuard.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

#include "Support/ScratchDir.hpp"

namespace fs = std::filesystem;
using namespace zavri;

namespace {

// ---- the generated repository

struct Language {
    const char* ext;
    const char* comment;
};

const std::vector<Language> kLanguages{{"ts", "//"}, {"tsx", "//"}, {"js", "//"},    {"py", "#"},
                                       {"go", "//"}, {"rs", "//"},  {"swift", "//"}, {"md", ""},
                                       {"json", ""}, {"yaml", "#"}, {"toml", "#"},   {"sql", "--"}};

const char* const kFolders[] = {"src", "lib", "api", "web", "core", "services", "scripts", "docs", "config", "Sources"};

std::string identifier(std::mt19937& rng, const char* prefix) {
    static const char* const kWords[] = {"store", "index", "graph", "query",  "cache", "token", "node",   "edge",
                                         "layer", "route", "parse", "render", "sync",  "batch", "stream", "plan"};
    std::string out = prefix;
    for (int i = 0; i < 2; ++i) {
        std::string w = kWords[rng() % 16];
        if (!out.empty() || i) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        out += w;
    }
    return out + std::to_string(rng() % 100);
}

// One declaration (or paragraph) and its body, in the style of the language.
std::string block(const std::string& ext, std::mt19937& rng) {
    std::string name = identifier(rng, "");
    std::string body;
    int lines = 6 + static_cast<int>(rng() % 30);
    auto bodyLines = [&](const char* indent, const char* stmt) {
        for (int i = 0; i < lines; ++i) body += std::string(indent) + stmt + std::to_string(i) + ";\n";
    };
    if (ext == "ts" || ext == "tsx" || ext == "js") {
        body += (rng() % 3 == 0 ? "export class " : "export function ") + name + (rng() % 3 == 0 ? " {\n" : "() {\n");
        bodyLines("    ", "const value = compute(input, options) + ");
        body += "}\n\n";
    } else if (ext == "py") {
        body += (rng() % 3 == 0 ? "class " + name + ":\n" : "def " + name + "(self, value):\n");
        for (int i = 0; i < lines; ++i) body += "    result = self.compute(value, " + std::to_string(i) + ")\n";
        body += "\n";
    } else if (ext == "go") {
        body += (rng() % 3 == 0 ? "type " + name + " struct {\n"
                                : "func (s *Server) " + name + "(ctx context.Context) error {\n");
        bodyLines("\t", "result := s.compute(ctx, ");
        body += "}\n\n";
    } else if (ext == "rs") {
        body += (rng() % 3 == 0 ? "pub struct " + name + " {\n" : "pub fn " + name + "(value: u32) -> u32 {\n");
        bodyLines("    ", "let result = compute(value, ");
        body += "}\n\n";
    } else if (ext == "swift") {
        body += (rng() % 3 == 0 ? "public final class " + name + " {\n" : "func " + name + "(value: Int) -> Int {\n");
        bodyLines("    ", "let result = compute(value, ");
        body += "}\n\n";
    } else if (ext == "md") {
        body += "## " + name + "\n\n";
        for (int i = 0; i < lines; ++i)
            body += "The indexer keeps the graph in step with the source — line " + std::to_string(i) + ".\n";
        body += "\n";
    } else if (ext == "json") {
        body += "  \"" + name + "\": {\n";
        for (int i = 0; i < lines; ++i)
            body += "    \"key" + std::to_string(i) + "\": \"value number " + std::to_string(i) + "\",\n";
        body += "    \"end\": true\n  },\n";
    } else if (ext == "yaml" || ext == "toml") {
        body += (ext == "yaml" ? name + ":\n" : "[" + name + "]\n");
        for (int i = 0; i < lines; ++i)
            body += (ext == "yaml" ? "  key" : "key") + std::to_string(i) +
                    (ext == "yaml" ? ": value\n" : " = \"value\"\n");
    } else {
        body += "CREATE TABLE " + name + " (\n";
        for (int i = 0; i < lines; ++i) body += "  column" + std::to_string(i) + " TEXT NOT NULL,\n";
        body += "  id INTEGER PRIMARY KEY\n);\n\n";
    }
    return body;
}

std::string header(const std::string& ext, std::mt19937& rng, int fileIndex) {
    std::string out;
    if (ext == "md") return "# Design notes for part " + std::to_string(fileIndex) + " of the system\n\n";
    if (ext == "json") return "{\n";
    const Language* lang = nullptr;
    for (const auto& l : kLanguages)
        if (ext == l.ext) lang = &l;
    out += std::string(lang->comment) + " Module " + std::to_string(fileIndex) + ": keeps the café ledger in sync\n";
    for (int i = 0; i < 4; ++i) {
        std::string target = "util" + std::to_string(rng() % 40);
        if (ext == "ts" || ext == "tsx" || ext == "js") out += "import { helper } from './" + target + "';\n";
        else if (ext == "py") out += "from app." + target + " import helper\n";
        else if (ext == "go") out += "import \"example.com/app/" + target + "\"\n";
        else if (ext == "rs") out += "use crate::" + target + ";\n";
        else if (ext == "swift") out += "import Util" + std::to_string(rng() % 40) + "\n";
    }
    if (fileIndex % 25 == 0) out += "const url = \"postgres://admin:hunter2@db.internal:5432/app\";\n";
    return out + "\n";
}

// Sizes: most files a few KiB, a tenth 32-128 KiB, six close to 256 KiB.
size_t targetSize(int fileIndex, std::mt19937& rng) {
    if (fileIndex % 41 == 7) return 200 * 1024 + rng() % (56 * 1024);
    if (fileIndex % 10 == 3) return 32 * 1024 + rng() % (96 * 1024);
    return 1024 + rng() % (15 * 1024);
}

void generateRepository(const fs::path& root, int files) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < files; ++i) {
        const Language& lang = kLanguages[i % kLanguages.size()];
        std::string ext = lang.ext;
        std::string folder = (i % 11 == 0) ? "" : std::string(kFolders[rng() % 10]) + "/";
        if (!folder.empty() && rng() % 2) folder += "module" + std::to_string(rng() % 6) + "/";
        std::string name = (i % 40 == 0 ? "util" + std::to_string(i % 40 + i / 40) : "file" + std::to_string(i)) + "." +
                           ext;
        size_t limit = targetSize(i, rng);
        std::string text = header(ext, rng, i);
        while (text.size() < limit) {
            std::string next = block(ext, rng);
            if (text.size() + next.size() > 262144) break;
            text += next;
        }
        if (ext == "json") text += "  \"last\": 0\n}\n";
        fs::create_directories(root / folder);
        std::ofstream(root / (folder + name), std::ios::binary) << text;
    }
}

struct Repository {
    Bench::ScratchDir dir{"zavri-bench"};
    size_t bytes = 0;
    Repository() {
        generateRepository(dir.path(), 250);
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            if (entry.is_regular_file()) bytes += entry.file_size();
    }
};

Repository& repository() {
    static Repository repo;
    return repo;
}

void reportTimings(benchmark::State& state, const RepoIndexer::IndexTimings& sum, int64_t runs) {
    double n = static_cast<double>(runs ? runs : 1);
    state.counters["walk_ms"] = sum.walk * 1000 / n;
    state.counters["readScan_ms"] = sum.readScan * 1000 / n;
    state.counters["extract_ms"] = sum.extraction * 1000 / n;
    state.counters["store_ms"] = sum.storeWrites * 1000 / n;
    state.counters["writeLock_ms"] = sum.storeWrites * 1000 / n;
    state.counters["total_ms"] = sum.total * 1000 / n;
    state.counters["tree_KiB"] = static_cast<double>(repository().bytes) / 1024;
}

void addTimings(RepoIndexer::IndexTimings& sum, const RepoIndexer::IndexTimings& t) {
    sum.walk += t.walk;
    sum.readScan += t.readScan;
    sum.extraction += t.extraction;
    sum.storeWrites += t.storeWrites;
    sum.total += t.total;
}

// ---- whole runs

void BM_IndexFreshStore(benchmark::State& state) {
    Repository& repo = repository();
    RepoIndexer::IndexTimings sum;
    int64_t runs = 0, nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            Bench::ScratchDir storeDir("zavri-bench");
            VirerIruzorav store((storeDir.path() / "memory.sqlite").string());
            state.ResumeTiming();
            RepoIndexer::IndexTimings timings;
            WatchedRepository result = RepoIndexer::indexDirectoryTimed(repo.dir.path().string(), store, &timings);
            state.PauseTiming();
            addTimings(sum, timings);
            nodes = result.nodeCount;
            ++runs;
        }
        state.ResumeTiming();
    }
    reportTimings(state, sum, runs);
    state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_IndexFreshStore)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Re-indexes the repository into the store once per iteration and reports the phases.
void timeReindexing(benchmark::State& state, Repository& repo, VirerIruzorav& store) {
    RepoIndexer::IndexTimings sum;
    int64_t runs = 0;
    for (auto _ : state) {
        RepoIndexer::IndexTimings timings;
        RepoIndexer::indexDirectoryTimed(repo.dir.path().string(), store, &timings);
        addTimings(sum, timings);
        ++runs;
    }
    reportTimings(state, sum, runs);
}

void BM_Reindex(benchmark::State& state) {
    Repository& repo = repository();
    Bench::ScratchDir storeDir("zavri-bench");
    VirerIruzorav store((storeDir.path() / "memory.sqlite").string());
    RepoIndexer::indexDirectory(repo.dir.path(), store);
    timeReindexing(state, repo, store);
}
BENCHMARK(BM_Reindex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Re-indexing while the store also holds a second repository of the same size: the
// writes should not slow down with what else the store holds.
void BM_ReindexBesideAnotherRepository(benchmark::State& state) {
    Repository& repo = repository();
    Bench::ScratchDir storeDir("zavri-bench");
    Bench::ScratchDir other("zavri-bench");
    fs::copy(repo.dir.path(), other.path() / "other", fs::copy_options::recursive);
    VirerIruzorav store((storeDir.path() / "memory.sqlite").string());
    RepoIndexer::indexDirectory(other.path() / "other", store);
    RepoIndexer::indexDirectory(repo.dir.path(), store);
    timeReindexing(state, repo, store);
}
BENCHMARK(BM_ReindexBesideAnotherRepository)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Re-indexing after an edit: each run first adds or removes one file in the middle of
// the tree, so every later row of the graph moves, the heaviest kind of change for the
// write (an edit inside a file only rewrites that file's rows).
void BM_ReindexAfterEdit(benchmark::State& state) {
    Repository& repo = repository();
    Bench::ScratchDir copy("zavri-bench");
    const fs::path root = copy.path() / "tree";
    fs::copy(repo.dir.path(), root, fs::copy_options::recursive);
    auto files = RepoIndexer::collectFiles(root.string());
    const fs::path added = fs::path(files[files.size() / 2]).parent_path() / "added.ts";
    Bench::ScratchDir storeDir("zavri-bench");
    VirerIruzorav store((storeDir.path() / "memory.sqlite").string());
    RepoIndexer::indexDirectory(root, store);
    RepoIndexer::IndexTimings sum;
    int64_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (runs % 2) fs::remove(added);
        else std::ofstream(added) << "// Added while working\nexport function addedHelper() {}\n";
        state.ResumeTiming();
        RepoIndexer::IndexTimings timings;
        RepoIndexer::indexDirectoryTimed(root.string(), store, &timings);
        addTimings(sum, timings);
        ++runs;
    }
    reportTimings(state, sum, runs);
}
BENCHMARK(BM_ReindexAfterEdit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// ---- phases on their own

void BM_Walk(benchmark::State& state) {
    std::string root = repository().dir.path().string();
    size_t files = 0;
    for (auto _ : state) files = RepoIndexer::collectFiles(root).size();
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReadFiles(benchmark::State& state) {
    auto files = RepoIndexer::collectFiles(repository().dir.path().string());
    for (auto _ : state)
        for (const auto& file : files) benchmark::DoNotOptimize(RepoIndexer::readSourceText(file));
}
BENCHMARK(BM_ReadFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::pair<std::string, std::string>> loadTexts(bool scanned) {
    std::string root = repository().dir.path().string();
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& file : RepoIndexer::collectFiles(root)) {
        auto text = RepoIndexer::readSourceText(file);
        if (text)
            texts.emplace_back(RepoIndexer::relativePath(file, root),
                               scanned ? SecretGuard::scan(*text).redacted : *text);
    }
    return texts;
}

void BM_SecretScan(benchmark::State& state) {
    auto texts = loadTexts(false);
    for (auto _ : state)
        for (const auto& [rel, text] : texts) benchmark::DoNotOptimize(SecretGuard::scan(text));
}
BENCHMARK(BM_SecretScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Extraction(benchmark::State& state) {
    auto texts = loadTexts(true);
    for (auto _ : state)
        for (const auto& [rel, text] : texts) benchmark::DoNotOptimize(RepoIndexer::makeIndexedFile(rel, text));
}
BENCHMARK(BM_Extraction)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RelativePaths(benchmark::State& state) {
    std::string root = repository().dir.path().string();
    auto files = RepoIndexer::collectFiles(root);
    for (auto _ : state)
        for (const auto& file : files) benchmark::DoNotOptimize(RepoIndexer::relativePath(file, root));
}
BENCHMARK(BM_RelativePaths)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of extraction, each over every file of the tree.
void BM_ExtractSymbols(benchmark::State& state) {
    auto texts = loadTexts(true);
    for (auto _ : state)
        for (const auto& [rel, text] : texts)
            benchmark::DoNotOptimize(
                RepoIndexer::extractSymbols(text, RepoIndexer::lowercased(RepoIndexer::extensionOf(rel))));
}
BENCHMARK(BM_ExtractSymbols)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractImports(benchmark::State& state) {
    auto texts = loadTexts(true);
    for (auto _ : state)
        for (const auto& [rel, text] : texts)
            benchmark::DoNotOptimize(
                RepoIndexer::extractImports(text, RepoIndexer::lowercased(RepoIndexer::extensionOf(rel))));
}
BENCHMARK(BM_ExtractImports)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContentCut(benchmark::State& state) {
    auto texts = loadTexts(true);
    for (auto _ : state)
        for (const auto& [rel, text] : texts) benchmark::DoNotOptimize(RepoIndexer::prefixCharacters(text, 4000));
}
BENCHMARK(BM_ContentCut)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- side by side with universal-ctags

extern "C" char** environ;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::optional<std::string> findInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = path;
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string folder(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty()) continue;
        std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Runs ctags over the files named in `listFile`, writing its tags to `tagsFile`.
void runCtags(const std::string& ctags, const std::string& listFile, const std::string& tagsFile) {
    std::vector<std::string> args{ctags, "-L", listFile, "-f", tagsFile};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, ctags.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start ctags");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("ctags failed");
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Each iteration indexes the tree into a fresh store and then runs ctags over the same
// files the indexer collects; the iteration time is the indexer's. The counters give
// both medians (with their lowest and highest figure) and the ratio of the medians.
void BM_IndexerVersusCtags(benchmark::State& state, const std::string& ctags) {
    Repository& repo = repository();
    Bench::ScratchDir work("zavri-bench");
    const std::string listFile = (work.path() / "files.txt").string();
    const std::string tagsFile = (work.path() / "tags").string();
    {
        std::ofstream list(listFile);
        for (const auto& file : RepoIndexer::collectFiles(repo.dir.path().string())) list << file << '\n';
    }
    std::vector<double> indexer, tags;
    for (auto _ : state) {
        double indexSeconds = 0;
        {
            Bench::ScratchDir storeDir("zavri-bench");
            VirerIruzorav store((storeDir.path() / "memory.sqlite").string());
            auto start = std::chrono::steady_clock::now();
            RepoIndexer::indexDirectory(repo.dir.path(), store);
            indexSeconds = secondsSince(start);
        }
        auto start = std::chrono::steady_clock::now();
        runCtags(ctags, listFile, tagsFile);
        tags.push_back(secondsSince(start));
        indexer.push_back(indexSeconds);
        state.SetIterationTime(indexSeconds);
    }
    auto ms = [](double seconds) { return seconds * 1000; };
    state.counters["indexer_ms"] = ms(median(indexer));
    state.counters["indexer_min_ms"] = ms(*std::min_element(indexer.begin(), indexer.end()));
    state.counters["indexer_max_ms"] = ms(*std::max_element(indexer.begin(), indexer.end()));
    state.counters["ctags_ms"] = ms(median(tags));
    state.counters["ctags_min_ms"] = ms(*std::min_element(tags.begin(), tags.end()));
    state.counters["ctags_max_ms"] = ms(*std::max_element(tags.begin(), tags.end()));
    state.counters["indexer_per_ctags"] = median(indexer) / median(tags);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (auto ctags = findInPath("ctags")) {
        benchmark::RegisterBenchmark("BM_IndexerVersusCtags", BM_IndexerVersusCtags, *ctags)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->MinTime(3.0);
    } else {
        std::fprintf(stderr, "ctags not found on PATH: the side-by-side comparison with ctags is skipped\n");
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
