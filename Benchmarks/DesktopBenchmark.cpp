// The desktop application's responsiveness, offscreen:
// - start-up on a fresh store until the Studio window has painted once;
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
#include "RovivUda/DedozIvoZedar/DedozIvoZedar.hpp"
#include "RovivUda/StudioViews/MainStudioView.hpp"
#include "RovivUda/VadudOvi/RovivUdaApp.hpp"

#include "Support/ScratchDir.hpp"

using namespace zavri;

namespace {

// ---------------------------------------------------------------------------
// Scratch folder and stores

const std::filesystem::path& scratch() {
    static const bench::ScratchDir folder("zavri-desktop-bench");
    return folder.path();
}

const std::vector<std::string> kWords = {
    "config", "loader", "server", "http",   "request", "response", "retry",  "connection", "parse", "token",
    "budget", "memory", "graph",  "node",   "edge",    "index",    "query",  "cache",      "buffer", "stream",
    "socket", "handler", "router", "session", "client", "timeout", "error",  "result",     "value",  "state",
    "event",  "queue",  "thread", "lock",   "file",    "path",     "folder", "scan",       "secret", "store"};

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

MemoryNode makeNode(const std::string& id, const std::string& label, MemoryLayer layer, const std::string& repo,
                    const std::string& path, std::optional<std::string> parent, std::string summary,
                    std::string content) {
    MemoryNode n;
    n.id = id;
    n.label = label;
    n.layer = layer;
    n.kind = layer == MemoryLayer::l0 ? "architecture" : layer == MemoryLayer::l1 ? "subsystem"
           : layer == MemoryLayer::l2 ? "module" : "symbol";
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
void writeRepository(VirerIruzorav::Batch& store, int number) {
    Generator g(uint32_t(1000 + number));
    const std::string repo = "repo-bench" + std::to_string(number);
    const std::string arch = repo + "-arch";
    store.upsertNode(makeNode(arch, "bench-" + std::to_string(number), MemoryLayer::l0, repo, "/src/bench", std::nullopt,
                              "Repository bench", g.code(1500)));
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
        store.upsertEdge({"edge-c-" + subsystems[size_t(m % 20)] + "-" + id, subsystems[size_t(m % 20)], id, "contains", 1.0});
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
                store.upsertEdge({"edge-imp-" + modules[size_t(m)] + "-" + target, modules[size_t(m)], target, "imports", 1.0});
        }
    WatchedRepository row{repo, "bench-" + std::to_string(number), "/src/bench" + std::to_string(number), 250, 1771,
                          1.77e9};
    store.upsertRepo(row);
}

// A store of the starter workspace plus `repositories` indexed-size repositories.
std::string storeWith(int repositories) {
    static std::map<int, std::string> built;
    if (auto it = built.find(repositories); it != built.end()) return it->second;
    const std::string path = (scratch() / ("store-" + std::to_string(repositories) + ".sqlite")).string();
    VirerIruzorav store(path);
    store.seedDefaultMemoriesIfEmpty();
    store.inTransaction([&](VirerIruzorav::Batch& batch) {
        for (int r = 0; r < repositories; ++r) writeRepository(batch, r);
    });
    std::fprintf(stderr, "store with %d repositories: %zu nodes, %zu edges\n", repositories,
                 store.allNodes(std::nullopt, true).size(), store.allEdges(std::nullopt).size());
    return built.emplace(repositories, path).first->second;
}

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

// Runs the event loop until `widget` has been painted.
class PaintWatcher : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// ---------------------------------------------------------------------------
// Benchmarks

void BM_DesktopStartupToFirstPaint(benchmark::State& state) {
    int run = 0;
    for (auto _ : state) {
        const std::string path = (scratch() / ("fresh-" + std::to_string(run++) + ".sqlite")).string();
        const uint16_t port = freeLoopbackPort();
        const auto start = std::chrono::steady_clock::now();
        {
            RovivUdaApp app(servicesFor(path, port));
            StudioWindow* window = app.openStudio();
            PaintWatcher watcher;
            window->findChild<MainStudioView*>()->installEventFilter(&watcher);
            while (!watcher.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const auto end = std::chrono::steady_clock::now();
            state.SetIterationTime(std::chrono::duration<double>(end - start).count());
            window->findChild<MainStudioView*>()->removeEventFilter(&watcher);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_DesktopStartupToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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
    const std::string request = "POST /api/query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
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
            Generator g(7);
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
    ->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Args({2, 1})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString((scratch() / "config").string()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
