// The desktop application's resident memory with the Graph tab open, offscreen, on a store of
// ten indexed repositories (about 18,000 nodes): the application as `zavri` starts it (model,
// loopback server, Studio window at its real size on the Graph tab), left to lay out and paint
// for a few seconds. Every iteration measures a fresh process (this program started again in
// its measuring role), so that one run's peak does not hide the next one's.
//
//   ./DesktopMemoryBenchmark --benchmark_repetitions=3
//
// Counters: the process's resident and peak resident memory (MiB), the part of it in
// anonymous mappings, what malloc holds in use and what it keeps from the system across all of
// its arenas, the resident memory once malloc has handed its free memory back, the number of
// threads, and the store file's size (MiB).
//
//   ./DesktopMemoryBenchmark --write-store=PATH
//
// writes the same ten-repository store to PATH and ends (Benchmarks/desktop-memory.sh runs the
// real application under Xvfb on it).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QStandardPaths>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "DirozIzoz/VirerIruzorav.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "GraphCanvasView/GraphCanvasView.hpp"
#include "DirozIzoz/FreeMemory.hpp"
#include "VadudOvi/RovivUdaApp.hpp"

#include "Support/DesktopBenchmarkMain.hpp"
#include "Support/IndexedRepositories.hpp"
#include "Support/ScratchDir.hpp"

using namespace zavri;

namespace {

constexpr const char* kMeasureFlag = "--measure-graph-tab=";
constexpr const char* kWriteStoreFlag = "--write-store=";
// How long the measured process lays out and paints before it is read.
constexpr int kSettleMilliseconds = 10000;

const std::filesystem::path& scratch() {
    static const Bench::ScratchDir folder("zavri-memory-bench");
    return folder.path();
}

// Ten indexed repositories into the store at `file`; their trees are generated under `trees`.
void writeTenRepositories(const std::filesystem::path& file, const std::filesystem::path& trees) {
    VirerIruzorav store(file.string());
    Bench::indexGeneratedRepositories(store, trees, 10);
}

// The store with ten indexed repositories, written once per run.
std::string tenRepositoriesStore() {
    static const std::string path = [] {
        const std::filesystem::path file = scratch() / "memory.sqlite";
        writeTenRepositories(file, scratch());
        return file.string();
    }();
    return path;
}

// Fields of /proc/self/status and /proc/self/smaps_rollup in kB, by name ("VmRSS", "Anonymous").
std::map<std::string, double> procFields(const char* file) {
    std::map<std::string, double> fields;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream value(line.substr(colon + 1));
        double kb = 0;
        if (value >> kb) fields[line.substr(0, colon)] = kb;
    }
    return fields;
}

// The measuring role: runs the application on the store and prints "name value" lines (MiB).
int measureGraphTab(const std::string& store) {
    keepFreedMemoryReturnable(); // as zavri's main does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    int argc = 1;
    char name[] = "DesktopMemoryBenchmark";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((std::filesystem::path(store).parent_path() / "config").string()));
    {
        DedozIvoZedarServices services = DedozIvoZedarServices::live(0);
        services.openStore = [store] { return openLiveStore(store); };
        RovivUdaApp app(std::move(services), false);
        StudioWindow* window = app.openStudio();
        app.appState().setSelectedTab(StudioTab::graph);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kSettleMilliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        auto* canvas = window->findChild<GraphCanvasView*>();
        if (!canvas || canvas->shownNodes().empty()) {
            std::fprintf(stderr, "the Graph tab shows no graph\n");
            return 1;
        }
        const auto status = procFields("/proc/self/status");
        const auto rollup = procFields("/proc/self/smaps_rollup");
        const struct mallinfo2 heap = mallinfo2();
        std::printf("rss_MiB %.1f\n", status.at("VmRSS") / 1024);
        std::printf("peak_rss_MiB %.1f\n", status.at("VmHWM") / 1024);
        std::printf("anonymous_MiB %.1f\n", rollup.count("Anonymous") ? rollup.at("Anonymous") / 1024 : 0.0);
        std::printf("malloc_in_use_MiB %.1f\n", double(heap.uordblks + heap.hblkhd) / 1048576);
        std::printf("malloc_held_MiB %.1f\n", double(heap.arena + heap.hblkhd) / 1048576);
        std::printf("threads %.0f\n", status.at("Threads"));
        std::printf("nodes %zu\n", canvas->shownNodes().size());
        // What of the resident memory is free memory malloc keeps: gone once it is handed back.
        QElapsedTimer trimTimer;
        trimTimer.start();
        malloc_trim(0);
        std::printf("trim_ms %.2f\n", double(trimTimer.nsecsElapsed()) / 1e6);
        std::printf("rss_after_trim_MiB %.1f\n", procFields("/proc/self/status").at("VmRSS") / 1024);
        // Ends here, with everything still allocated: under heaptrack, its leak report then
        // lists where the resident memory is (heaptrack ./DesktopMemoryBenchmark --measure-graph-tab=STORE).
        std::fflush(nullptr);
        std::_Exit(0);
    }
}

std::map<std::string, double> runMeasuringProcess(const std::string& store) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string flag = kMeasureFlag + store;
    char* argv[] = {self.data(), flag.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) != 0)
        throw std::runtime_error("could not start the measuring process");
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the measuring process failed");
    std::map<std::string, double> figures;
    std::istringstream lines(output);
    std::string key;
    double value = 0;
    while (lines >> key >> value) figures[key] = value;
    return figures;
}

void BM_DesktopGraphTabMemory(benchmark::State& state) {
    const std::string store = tenRepositoriesStore();
    for (auto _ : state) {
        std::map<std::string, double> figures;
        try {
            figures = runMeasuringProcess(store);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        for (const auto& [key, value] : figures) state.counters[key] = value;
    }
    state.counters["store_MiB"] = double(std::filesystem::file_size(store)) / 1048576;
}
BENCHMARK(BM_DesktopGraphTabMemory)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], kMeasureFlag, std::strlen(kMeasureFlag)) == 0)
        return measureGraphTab(argv[1] + std::strlen(kMeasureFlag));
    if (argc == 2 && std::strncmp(argv[1], kWriteStoreFlag, std::strlen(kWriteStoreFlag)) == 0) {
        writeTenRepositories(argv[1] + std::strlen(kWriteStoreFlag), scratch());
        return 0;
    }
    return zavri::Bench::runDesktopBenchmarks(argc, argv, scratch());
}
