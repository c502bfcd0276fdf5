// Timing of the store's query end to end, of its parts (the node and edge listing,
// the BM25 statement alone on its own connection, reading the full-text table into
// memory, the ranking alone), on five
// stores: the starter workspace, one large indexed-size repository (about 1,800 nodes
// shaped like the indexer's), ten such repositories, and 30 and 60 repositories of
// mixed sizes (about 570 nodes each on average, like real open-source trees). Also:
// the first query on a freshly opened store, a query limited to one repository, a
// different query each time, twenty queries after each write, and the statistics of a
// store holding a million activity events.
//
// Each query benchmark reports the process's resident memory ("rss_mb") after it
// ran; run one store per process to read it for that store alone:
//
//   taskset -c 3 ./QueryBenchmark --benchmark_filter='BM_Query/repos:10$'
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DirozIzoz/HybridRetrieval.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"
#include "FullTextCopy/FullTextIndex.hpp"
#include "VirerIruzorav/PreparedFile.hpp"
#include "VirerIruzorav/PreparedFileTestHooks.hpp"

#include "Support/RepositoryStore.hpp"
#include "Support/ScratchDir.hpp"
#include "Support/VariedQueries.hpp"

using namespace zavri;
using namespace zavri::Bench;

namespace {

const char* const kQuery = "How does the config loader retry the HTTP server connection?";

const char* const kBM25SQL = FullText::searchSQL().c_str();

struct Fixture {
    std::filesystem::path path;
    std::shared_ptr<VirerIruzorav> store;
};

// The folder of the benchmark's stores, removed at exit (after the stores, which
// are created later and so destroyed first).
const std::filesystem::path& scratchFolder() {
    static const Bench::ScratchDir folder("zavri-query-bench");
    return folder.path();
}

Fixture& fixture(int repositories) {
    scratchFolder();
    static std::map<int, Fixture> fixtures;
    auto it = fixtures.find(repositories);
    if (it != fixtures.end()) return it->second;
    Fixture f;
    f.path = scratchFolder() / ("store-" + std::to_string(repositories) + ".sqlite");
    f.store = std::make_shared<VirerIruzorav>(f.path.string());
    const auto start = std::chrono::steady_clock::now();
    if (repositories == 0) {
        f.store->seedDefaultMemoriesIfEmpty();
    } else {
        BulkWriter writer(f.path);
        for (int r = 0; r < repositories; ++r) {
            if (repositories <= 10) writeRepository(writer, r);
            else writeRepository(writer, r, kMixedRepositories[r % 3]);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "store with %d repositories: %zu nodes, %zu edges (built in %.1f s)\n", repositories,
                 f.store->allNodes(std::nullopt, true).size(), f.store->allEdges(std::nullopt).size(), seconds);
    // A copy of the store for other benchmarks (HttpServerBenchmark --store), when asked for.
    if (const char* copy = std::getenv("ZAVRI_BENCH_STORE_COPY"); copy && *copy) {
        sqlite3* db = nullptr;
        if (sqlite3_open(f.path.c_str(), &db) == SQLITE_OK) {
            const std::string sql = "VACUUM INTO '" + std::string(copy) + "-" + std::to_string(repositories) + "';";
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_close(db);
    }
    return fixtures.emplace(repositories, std::move(f)).first->second;
}

// Resident memory of this process in MiB (VmRSS).
double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// This thread's processor time in milliseconds: on a shared, busy machine the wall
// time of one iteration also counts the time other processes held the core.
double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Times of single iterations, for their median and 95th percentile: wall time, and
// processor time ("cpu_").
class IterationTimes {
public:
    void start() {
        start_ = std::chrono::steady_clock::now();
        cpuStart_ = threadMilliseconds();
    }
    void stop() {
        times_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count());
        cpuTimes_.push_back(threadMilliseconds() - cpuStart_);
    }
    void report(benchmark::State& state) {
        if (times_.empty()) return;
        const auto put = [&](std::vector<double>& times, const std::string& prefix) {
            std::sort(times.begin(), times.end());
            state.counters[prefix + "p50_ms"] = times[times.size() / 2];
            state.counters[prefix + "p95_ms"] = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.95))];
        };
        put(times_, "");
        put(cpuTimes_, "cpu_");
    }

private:
    std::chrono::steady_clock::time_point start_;
    double cpuStart_ = 0;
    std::vector<double> times_;
    std::vector<double> cpuTimes_;
};

// Queries enough for the store to reach its steady state on an unchanged graph: the
// full-text table read into memory once its statements have cost about as much. What
// comes before is measured by BM_FirstQueryAfterOpening and BM_QueriesAfterWrite.
void warmUp(VirerIruzorav& store, const std::optional<std::string>& repoId = std::nullopt) {
    for (int i = 0; i < 40; ++i) store.query(kQuery, 1200, false, repoId, "bench");
}

// Argument: number of repositories (0 = the starter workspace).
void BM_Query(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    warmUp(*f.store);
    size_t hits = 0;
    IterationTimes times;
    for (auto _ : state) {
        times.start();
        QueryResponse response = f.store->query(kQuery, 1200, false, std::nullopt, "bench");
        times.stop();
        hits = response.hits.size();
        benchmark::DoNotOptimize(response);
    }
    times.report(state);
    state.counters["hits"] = double(hits);
    state.counters["rss_mb"] = residentMiB();
}

// A query limited to the first repository of the store.
void BM_QueryOneRepository(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    warmUp(*f.store, std::string("repo-bench0"));
    size_t hits = 0;
    for (auto _ : state) {
        QueryResponse response = f.store->query(kQuery, 1200, false, std::string("repo-bench0"), "bench");
        hits = response.hits.size();
        benchmark::DoNotOptimize(response);
    }
    state.counters["hits"] = double(hits);
}

// A different query each iteration, on an unchanged graph.
void BM_QueryVaried(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    warmUp(*f.store);
    const std::vector<std::string> queries = variedQueries();
    size_t next = 0;
    IterationTimes times;
    for (auto _ : state) {
        times.start();
        QueryResponse response = f.store->query(queries[next++ % queries.size()], 1200, false, std::nullopt, "bench");
        times.stop();
        benchmark::DoNotOptimize(response);
    }
    times.report(state);
}

// A write (which changes the graph), then twenty different queries: what a store pays
// after each change before it reaches its steady state again. Argument 1: the write is
// one node (with its full-text row), or one edge only.
void BM_QueriesAfterWrite(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    const bool edgeOnly = state.range(1) == 1;
    warmUp(*f.store);
    const std::vector<std::string> queries = variedQueries();
    int64_t round = 0;
    for (auto _ : state) {
        ++round;
        if (edgeOnly) {
            f.store->upsertEdge(
                {"bench-written-edge", "repo-bench0-arch", "repo-bench0-sub-0", "related", 1.0 + double(round % 2)});
        } else {
            MemoryNode n;
            n.id = "bench-written";
            n.label = "Written " + std::to_string(round);
            n.layer = MemoryLayer::l4;
            n.kind = "decision";
            n.repoId = "repo-bench0";
            n.summary = "A decision written between queries";
            n.content = "The loader retries the server connection " + std::to_string(round) + " times.";
            n.status = MemoryStatus::accepted;
            n.createdAt = n.updatedAt = 1.77e9;
            f.store->upsertNode(n);
        }
        for (int i = 0; i < 20; ++i) {
            QueryResponse response = f.store->query(queries[size_t(i)], 1200, false, std::nullopt, "bench");
            benchmark::DoNotOptimize(response);
        }
    }
}


// A remember of one node, then one query: what an agent that writes and asks again
// pays, timed for the first query alone. Argument 1: the query is asked by the
// writing handle (0) or by another handle on the same file (1), as another process
// sharing the store asks it. Both handles have reached their steady state first.
void BM_FirstQueryAfterRemember(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    const bool other = state.range(1) == 1;
    auto reader = other ? std::make_shared<VirerIruzorav>(f.path.string()) : f.store;
    warmUp(*f.store);
    warmUp(*reader);
    const std::vector<std::string> queries = variedQueries();
    IterationTimes times;
    int64_t round = 0;
    for (auto _ : state) {
        ++round;
        f.store->remember({"Decision " + std::to_string(round),
                           MemoryLayer::l4,
                           "decision",
                           "repo-bench0",
                           "",
                           "The loader retries the server connection",
                           "Retries " + std::to_string(round) + " times before the session gives up.",
                           MemoryStatus::accepted,
                           {},
                           "bench"});
        times.start();
        QueryResponse response = reader->query(queries[size_t(round) % queries.size()], 1200, false, std::nullopt,
                                               "bench");
        times.stop();
        benchmark::DoNotOptimize(response);
    }
    times.report(state);
    state.counters["rss_mb"] = residentMiB();
}

// Opening the store and answering its first query, as a freshly started zavri-mcp does.
// Arguments: number of repositories; the prepared file beside the store: 0 set aside (the
// whole graph read and prepared by the process itself), 1 current (as an earlier process
// leaves it), 2 one remember behind the store (brought up to date by the record).
void BM_FirstQueryAfterOpening(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    const int64_t prepared = state.range(1);
    std::optional<PreparedFile::TestHooks::SetAside> without;
    if (prepared > 0) {
        // The file of the store as it is now: written once a handle's query found none.
        std::filesystem::remove(PreparedFile::filePath(f.path.string()));
        VirerIruzorav(f.path.string()).query(kQuery, 1200, false, std::nullopt, "bench");
    }
    if (prepared == 2) {
        const PreparedFile::TestHooks::SetAside writeOnly;
        f.store->remember({"Retry budget",
                           MemoryLayer::l4,
                           "decision",
                           "repo-bench0",
                           "",
                           "The loader retries",
                           "The loader retries the connection three times.",
                           MemoryStatus::accepted,
                           {},
                           "bench"});
    }
    if (prepared == 0) without.emplace();
    IterationTimes times;
    for (auto _ : state) {
        times.start();
        auto store = std::make_shared<VirerIruzorav>(f.path.string());
        QueryResponse response = store->query(kQuery, 1200, false, std::nullopt, "bench");
        benchmark::DoNotOptimize(response);
        times.stop();
        // Closing the store again is not part of what a freshly started zavri-mcp
        // makes its first caller wait for.
        state.PauseTiming();
        response = QueryResponse();
        store.reset();
        state.ResumeTiming();
    }
    times.report(state);
    state.counters["file_mapped"] = double(PreparedFile::TestHooks::scopesMapped());
}

// Writing the prepared file of the whole store as the writer in the background does:
// reading the graph and the full-text table in read transactions of their own, preparing
// it, and writing, syncing and renaming the file. Argument: number of repositories.
void BM_WritePreparedFile(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    const std::filesystem::path file = PreparedFile::filePath(f.path.string());
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(file);
        const uint64_t before = PreparedFile::TestHooks::filesWritten();
        {
            // Its first query finds no file and starts the writer; closing waits for it.
            VirerIruzorav store(f.path.string());
            store.query(kQuery, 1200, false, std::nullopt, "bench");
        }
        state.ResumeTiming();
        if (PreparedFile::TestHooks::filesWritten() != before + 1) {
            state.SkipWithError("no prepared file written");
            return;
        }
        state.SetIterationTime(PreparedFile::TestHooks::lastWriteSeconds());
    }
    const double nodes = double(f.store->allNodes(std::nullopt, false).size());
    state.counters["bytes_per_node"] = double(std::filesystem::file_size(file)) / nodes;
    state.counters["file_mib"] = double(std::filesystem::file_size(file)) / 1048576.0;
}

void BM_BM25Statement(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(f.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the store");
        return;
    }
    const std::string match = *HybridRetrieval::ftsMatchExpression(kQuery);
    size_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, kBM25SQL, -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(statement, 0));
            benchmark::DoNotOptimize(sqlite3_column_double(statement, 1));
            ++rows;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    state.counters["rows"] = double(rows);
}

// Reading the whole full-text table into memory, on a connection of its own with the
// store's page cache.
void BM_ReadFullTextIntoMemory(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(f.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the store");
        return;
    }
    sqlite3_exec(db, "PRAGMA cache_size = -8192;", nullptr, nullptr, nullptr);
    const FullText::HalfWeights& weights = FullText::kHalfWeights;
    int64_t tokens = 0;
    for (auto _ : state) {
        FullText::IndexState read;
        auto index = FullText::loadIndex(db, weights, read);
        if (!index) state.SkipWithError("the full-text table was not read");
        tokens = read.tokens;
        benchmark::DoNotOptimize(index);
    }
    sqlite3_close(db);
    state.counters["tokens"] = double(tokens);
    state.counters["ns_per_token"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsIterationInvariantRate |
                                                                            benchmark::Counter::kInvert);
}

void BM_LoadNodesAndEdges(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    for (auto _ : state) {
        auto nodes = f.store->allNodes(std::nullopt, false);
        auto edges = f.store->allEdges(std::nullopt);
        benchmark::DoNotOptimize(nodes);
        benchmark::DoNotOptimize(edges);
    }
}

void BM_RankAndAssemble(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    const auto nodes = f.store->allNodes(std::nullopt, false);
    const auto edges = f.store->allEdges(std::nullopt);
    HybridRetrieval::ScoreMap bm25;
    for (size_t i = 0; i < nodes.size() && i < 200; i += 3) bm25[nodes[i].id] = 1.0 + double(i % 7);
    for (auto _ : state) {
        QueryResponse response = HybridRetrieval::rankAndAssemble(kQuery, nodes, edges, bm25, 1200, [] { return 1.0; });
        benchmark::DoNotOptimize(response);
    }
}

// The "query" event each query writes (an upsert of one activity row).
void BM_ActivityWrite(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    int64_t counter = 0;
    for (auto _ : state) {
        ActivityEvent event{
            "bench-event-" + std::to_string(counter++), 1.77e9, "bench", "mcp", kQuery, 1.0, 100, {"a", "b", "c"}};
        f.store->logActivity(event);
    }
}

// A store with one large repository and a million activity events, most of them
// queries and tool calls, as an agent used every day for months leaves it.
Fixture& statisticsFixture() {
    static Fixture f;
    if (f.store) return f;
    f.path = scratchFolder() / "store-activity.sqlite";
    f.store = std::make_shared<VirerIruzorav>(f.path.string());
    {
        BulkWriter writer(f.path);
        writeRepository(writer, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    Bench::writeActivityEvents(f.path, 1000000, kQuery);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "store with 1,000,000 activity events (written in %.1f s)\n", seconds);
    return f;
}

void BM_Statistics(benchmark::State& state) {
    Fixture& f = statisticsFixture();
    f.store->stats(7370);
    int64_t queries = 0;
    IterationTimes times;
    for (auto _ : state) {
        times.start();
        DodovArovu stats = f.store->stats(7370);
        times.stop();
        queries = stats.totalQueries;
        benchmark::DoNotOptimize(stats);
    }
    times.report(state);
    state.counters["queries"] = double(queries);
}

// The statistics right after a remember, by the writing handle and by another: the
// graph's counts follow the rows the record of changes names.
void BM_StatisticsAfterRemember(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    auto reader = state.range(1) == 1 ? std::make_shared<VirerIruzorav>(f.path.string()) : f.store;
    reader->stats(7370);
    IterationTimes times;
    int64_t round = 0;
    for (auto _ : state) {
        ++round;
        f.store->remember({"Counted decision " + std::to_string(round),
                           MemoryLayer::l4,
                           "decision",
                           "repo-bench0",
                           "",
                           "The loader retries the server connection",
                           "Retries before the session gives up.",
                           MemoryStatus::accepted,
                           {},
                           "bench"});
        times.start();
        DodovArovu stats = reader->stats(7370);
        times.stop();
        benchmark::DoNotOptimize(stats);
    }
    times.report(state);
}

void repositoryCounts(benchmark::internal::Benchmark* b) {
    b->ArgName("repos")->Arg(0)->Arg(1)->Arg(10)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_Query)->Apply(repositoryCounts);
BENCHMARK(BM_QueryOneRepository)->ArgName("repos")->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryVaried)->ArgName("repos")->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueriesAfterWrite)
    ->ArgNames({"repos", "edge_only"})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstQueryAfterRemember)
    ->ArgNames({"repos", "other"})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({60, 0})
    ->Args({60, 1})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstQueryAfterOpening)
    ->ArgNames({"repos", "prepared"})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({30, 0})
    ->Args({30, 1})
    ->Args({30, 2})
    ->Args({60, 0})
    ->Args({60, 1})
    ->Args({60, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePreparedFile)
    ->ArgName("repos")
    ->Arg(30)
    ->Arg(60)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BM25Statement)->Apply(repositoryCounts);
BENCHMARK(BM_ReadFullTextIntoMemory)->ArgName("repos")->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadNodesAndEdges)->Apply(repositoryCounts);
BENCHMARK(BM_RankAndAssemble)->Apply(repositoryCounts);
BENCHMARK(BM_ActivityWrite)->ArgName("repos")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Statistics)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatisticsAfterRemember)
    ->ArgNames({"repos", "other"})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
