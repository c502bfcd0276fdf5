// Requests per second through the real zavri-mcp process over pipes (one request
// line out, one reply line back), next to the same messages handled in-process and
// the bare store operations, all on a store holding the starter workspace.

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "DirozIzoz/MCPProtocol.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

#include "Support/McpChild.hpp"

namespace {

using namespace zavri;

// A temporary folder with a seeded store, shared by every benchmark of the run.
struct Workspace {
    std::filesystem::path folder;
    std::string storePath;

    Workspace() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zavri-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        storePath = (folder / "memory.sqlite").string();
        VirerIruzorav(storePath).seedDefaultMemoriesIfEmpty();
    }
    ~Workspace() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

const std::string kPingLine = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kToolsListLine = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
const std::string kNodeLine =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"zavri_node","arguments":{"id":"dec-001-storage-v2"}}})";
const std::string kQueryLine =
    R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"zavri_query","arguments":{"query":"sqlite storage decision","max_tokens":1200}}})";

void throughProcess(benchmark::State& state, const std::string& line) {
    Bench::McpChild child(ZAVRI_MCP_BINARY, workspace().storePath, workspace().folder.string());
    child.roundTrip(line); // warm up: the first reply also proves the child is serving
    size_t bytes = 0;
    for (auto _ : state) bytes += child.roundTrip(line).size();
    state.SetItemsProcessed(state.iterations());
    state.counters["reply_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

void inProcess(benchmark::State& state, const std::string& line) {
    auto store = std::make_shared<VirerIruzorav>(workspace().storePath);
    MCPHandler handler(store, 7370, "stdio-mcp");
    for (auto _ : state) benchmark::DoNotOptimize(handler.handleData(line));
    state.SetItemsProcessed(state.iterations());
}

void BM_Process_Ping(benchmark::State& state) { throughProcess(state, kPingLine); }
void BM_Process_ToolsList(benchmark::State& state) { throughProcess(state, kToolsListLine); }
void BM_Process_Node(benchmark::State& state) { throughProcess(state, kNodeLine); }
void BM_Process_Query(benchmark::State& state) { throughProcess(state, kQueryLine); }

void BM_Handler_Ping(benchmark::State& state) { inProcess(state, kPingLine); }
void BM_Handler_ToolsList(benchmark::State& state) { inProcess(state, kToolsListLine); }
void BM_Handler_Node(benchmark::State& state) { inProcess(state, kNodeLine); }
void BM_Handler_Query(benchmark::State& state) { inProcess(state, kQueryLine); }

// The store operations alone. zavri_node also writes its "mcp" event, so the node read
// is measured with that write as well.
void BM_Store_NodeAndEvent(benchmark::State& state) {
    VirerIruzorav store(workspace().storePath);
    std::mt19937_64 random{42};
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.node("dec-001-storage-v2"));
        ActivityEvent event;
        // Random ids, like the handler's UUIDs (they land all over the key index).
        char id[40];
        std::snprintf(id, sizeof id, "%016llX%016llX", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(random()));
        event.id = id;
        event.timestamp = currentDate();
        event.agent = "bench";
        event.action = "mcp";
        event.detail = "tools/call zavri_node";
        event.elapsedMs = 0.01;
        event.targetNodeIds = {"dec-001-storage-v2"};
        store.logActivity(event);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Store_Query(benchmark::State& state) {
    VirerIruzorav store(workspace().storePath);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.query("sqlite storage decision", 1200, false, std::nullopt, "bench"));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Process_Ping)->UseRealTime();
BENCHMARK(BM_Process_ToolsList)->UseRealTime();
BENCHMARK(BM_Process_Node)->UseRealTime();
BENCHMARK(BM_Process_Query)->UseRealTime();
BENCHMARK(BM_Handler_Ping)->UseRealTime();
BENCHMARK(BM_Handler_ToolsList)->UseRealTime();
BENCHMARK(BM_Handler_Node)->UseRealTime();
BENCHMARK(BM_Handler_Query)->UseRealTime();
BENCHMARK(BM_Store_NodeAndEvent)->UseRealTime();
BENCHMARK(BM_Store_Query)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
