// The desktop application's responsiveness, offscreen:
// - start-up on a fresh store until the Studio window has painted once, and on a store of
//   about 18,000 nodes an agent's session has just left, with and without the prepared file;
// - the model's reload() over ten indexed-size repositories (about 18,000 nodes), alone
//   and with a Studio window observing it;
// - the UI thread's longest stall while an agent sends 100 queries a second over the
//   HTTP API for 5 seconds, with one indexed-size repository in the store.
//
//   QT_QPA_PLATFORM=offscreen ./DesktopBenchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DirozIzoz/VirerIruzorav.hpp"
#include "VirerIruzorav/PreparedFile.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "StudioViews/MainStudioView.hpp"
#include "VadudOvi/RovivUdaApp.hpp"

#include "Support/GeneratedStores.hpp"
#include "Support/DesktopBenchmarkMain.hpp"
#include "Support/PaintWatcher.hpp"
#include "Support/ScratchDir.hpp"

using namespace zavri;

namespace {

// ---------------------------------------------------------------------------
// Scratch folder and stores

const std::filesystem::path& scratch() {
    static const Bench::ScratchDir folder("zavri-desktop-bench");
    return folder.path();
}

std::string storeWith(int repositories) { return Bench::storeWith(scratch(), repositories); }

uint16_t freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The application's own surroundings, with the store at `path` and the server on `port`
// (none when port is 0).
DedozIvoZedarServices servicesFor(const std::string& path, uint16_t port) {
    DedozIvoZedarServices services = DedozIvoZedarServices::live(port ? port : 7370);
    services.openStore = [path] { return openLiveStore(path); };
    if (!port) services.startServer = nullptr;
    return services;
}

// From opening the application on the store at `path` to the Studio window's first paint.
double secondsToFirstPaint(const std::string& path, uint16_t port) {
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    {
        RovivUdaApp app(servicesFor(path, port));
        StudioWindow* window = app.openStudio();
        Bench::PaintWatcher watcher;
        window->findChild<MainStudioView*>()->installEventFilter(&watcher);
        while (!watcher.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        window->findChild<MainStudioView*>()->removeEventFilter(&watcher);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return seconds;
}

// ---------------------------------------------------------------------------
// Benchmarks

void BM_DesktopStartupToFirstPaint(benchmark::State& state) {
    int run = 0;
    for (auto _ : state) {
        const std::string path = (scratch() / ("fresh-" + std::to_string(run++) + ".sqlite")).string();
        const uint16_t port = freeLoopbackPort();
        state.SetIterationTime(secondsToFirstPaint(path, port));
    }
}
BENCHMARK(BM_DesktopStartupToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Start-up on a store of ten indexed-size repositories that an agent's query has just
// left, until the Studio window has painted once: argument 0 with the prepared file the
// query left removed (every node is read whole first), 1 with it (the graph's picture is
// painted first, the whole nodes read behind it).
void BM_DesktopStartupOnAStore(benchmark::State& state) {
    const std::string path = storeWith(10);
    const bool withFile = state.range(0) != 0;
    for (auto _ : state) {
        // A handle that queried the store leaves the file as it closes.
        VirerIruzorav(path).query("graph", 600, false, std::nullopt, "bench");
        if (!withFile) std::filesystem::remove(PreparedFile::filePath(path));
        const uint16_t port = freeLoopbackPort();
        state.SetIterationTime(secondsToFirstPaint(path, port));
    }
}
BENCHMARK(BM_DesktopStartupOnAStore)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Argument 0: the model alone; 1: with a Studio window on the Graph tab observing it.
void BM_DesktopReload10Repositories(benchmark::State& state) {
    const std::string path = storeWith(10);
    DedozIvoZedar model(servicesFor(path, 0));
    std::unique_ptr<StudioWindow> window;
    if (state.range(0)) {
        window = std::make_unique<StudioWindow>(model);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        QCoreApplication::processEvents();
    }
    for (auto _ : state) {
        model.reload();
        if (window) QCoreApplication::processEvents();
    }
    state.counters["nodes"] = double(model.nodes().size());
    state.counters["edges"] = double(model.edges().size());
}
BENCHMARK(BM_DesktopReload10Repositories)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

// The five reads of a reload straight from the store, for comparison: what remains of
// reload() beyond them is the model's own work.
void BM_DesktopStoreReads10Repositories(benchmark::State& state) {
    VirerIruzorav store(storeWith(10));
    for (auto _ : state) {
        auto nodes = store.allNodes(std::nullopt, true);
        auto edges = store.allEdges(std::nullopt);
        auto repos = store.listRepos();
        auto activity = store.recentActivity(80);
        auto stats = store.stats(7370);
        benchmark::DoNotOptimize(nodes);
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(BM_DesktopStoreReads10Repositories)->Unit(benchmark::kMillisecond)->Iterations(10);

// One POST /api/query; false when nothing answered.
bool postQuery(uint16_t port, const std::string& text) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    const std::string body = "{\"query\":\"" + text + "\",\"max_tokens\":900,\"agent\":\"bench\"}";
    const std::string request =
        "POST /api/query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[8192];
    bool any = false;
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) any = true;
    ::close(fd);
    return any;
}

void BM_DesktopUiStallUnderAgentQueries(benchmark::State& state) {
    const std::string path = storeWith(1);
    for (auto _ : state) {
        const uint16_t port = freeLoopbackPort();
        RovivUdaApp app(servicesFor(path, port));
        if (state.range(0) >= 1) app.openStudio();
        if (state.range(0) == 2) app.appState().setSelectedTab(StudioTab::vault);
        QCoreApplication::processEvents();

        std::atomic<bool> done{false};
        std::atomic<int> answered{0};
        const bool quiet = state.range(1) == 0;
        std::thread agent([&] {
            Bench::Generator g(7);
            auto next = std::chrono::steady_clock::now();
            const auto end = next + std::chrono::seconds(5);
            while (next < end) {
                if (!quiet && postQuery(port, "how does the " + g.word() + " " + g.word() + " handle the " + g.word()))
                    ++answered;
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
            done = true;
        });

        // The UI thread's heartbeat: the longest gap between two turns of a 1 ms timer.
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        qint64 longest = 0;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        beat.setInterval(1);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        beat.start();
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        beat.stop();
        agent.join();
        state.SetIterationTime(double(longest) / 1e9);
        state.counters["longest_stall_ms"] = double(longest) / 1e6;
        state.counters["queries_answered"] = double(answered);
        state.counters["activity_rows"] = double(app.appState().activity().size());
    }
}
// First argument 0: the model alone; 1: with the Studio window open on the Graph tab; 2: on
// the Vault tab. Second argument 1: the agent sends its queries; 0: it stays quiet, which
// shows what the machine's own scheduling costs the same heartbeat.
BENCHMARK(BM_DesktopUiStallUnderAgentQueries)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) { return zavri::Bench::runDesktopBenchmarks(argc, argv, scratch()); }
