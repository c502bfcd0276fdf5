// A playground query with a live store of ten indexed-size repositories (about 18,000
// nodes), offscreen:
// - the model's runQuery() alone (the store's hybrid query, then the reload, which skips the
//   unchanged graph);
// - Enter in the query field of a Studio window on the Playground tab until the new results
//   have been painted.
// Both after a warm-up; the first queries after the store opened are timed on their own.
// Each benchmark also reports the median, 95th percentile and maximum of its queries, in
// real time and in the UI thread's processor time.
//
//   QT_QPA_PLATFORM=offscreen ./DesktopPlaygroundBenchmark --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <time.h>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "StudioViews/PlaygroundMetrics.hpp"
#include "StudioViews/PlaygroundQueryPanel.hpp"
#include "StudioViews/PlaygroundResults.hpp"
#include "StudioViews/PlaygroundView.hpp"
#include "VadudOvi/RovivUdaApp.hpp"

#include "Support/GeneratedStores.hpp"
#include "Support/DesktopBenchmarkMain.hpp"
#include "Support/PaintWatcher.hpp"
#include "Support/ScratchDir.hpp"

using namespace zavri;

namespace {

const std::filesystem::path& scratch() {
    static const Bench::ScratchDir folder("zavri-playground-bench");
    return folder.path();
}

DedozIvoZedarServices servicesFor(const std::string& path) {
    DedozIvoZedarServices services = DedozIvoZedarServices::live(7370);
    services.openStore = [path] { return openLiveStore(path); };
    services.startServer = nullptr;
    return services;
}

// The presets and a few questions of the kind a user types, in turn.
const std::vector<std::string> kQueries = {
    "architecture layers L0 L4 decisions",
    "secret guard redaction credentials",
    "token budget compression RRF ranking",
    "MCP server config local HTTP API",
    "how does the connection retry handle a timeout",
    "where is the session token parsed",
    "cache buffer stream handler",
    "which module owns the graph index query",
};

// The UI thread's own processor time: on a busy machine the real time also holds the time
// the thread waited for a processor.
double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Spread {
    std::vector<double> real; // milliseconds
    std::vector<double> cpu;

    void add(double realMs, double cpuMs) {
        real.push_back(realMs);
        cpu.push_back(cpuMs);
    }
    static double at(std::vector<double>& samples, double q) {
        std::sort(samples.begin(), samples.end());
        return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))];
    }
    void report(benchmark::State& state) {
        if (real.empty()) return;
        state.counters["p50_ms"] = at(real, 0.50);
        state.counters["p95_ms"] = at(real, 0.95);
        state.counters["max_ms"] = real.back();
        state.counters["cpu_p50_ms"] = at(cpu, 0.50);
        state.counters["cpu_p95_ms"] = at(cpu, 0.95);
    }
};

// The store reads its full-text table into memory once its statements have cost about as
// much as the reading will (the first queries after it opened); the timed queries come after.
void warmUp(DedozIvoZedar& model) {
    for (int i = 0; i < 24; ++i)
        model.runQuery(kQueries[size_t(i) % kQueries.size()], 1200, false, std::nullopt, "warm-up");
}

// The first twelve queries after the store opened, each timed, for comparison.
void BM_DesktopPlaygroundFirstQueriesModelOnly(benchmark::State& state) {
    Spread spread;
    for (auto _ : state) {
        DedozIvoZedar model(servicesFor(Bench::storeWith(scratch(), 10)));
        double total = 0;
        for (int i = 0; i < 12; ++i) {
            const double cpuStart = threadCpuMs();
            const auto start = std::chrono::steady_clock::now();
            model.runQuery(kQueries[size_t(i) % kQueries.size()], 1200, false, std::nullopt, "playground");
            const auto end = std::chrono::steady_clock::now();
            const double ms = std::chrono::duration<double, std::milli>(end - start).count();
            spread.add(ms, threadCpuMs() - cpuStart);
            total += ms;
        }
        state.SetIterationTime(total / 1e3);
    }
    spread.report(state);
}
BENCHMARK(BM_DesktopPlaygroundFirstQueriesModelOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DesktopPlaygroundRunQueryModelOnly(benchmark::State& state) {
    DedozIvoZedar model(servicesFor(Bench::storeWith(scratch(), 10)));
    size_t turn = 0;
    warmUp(model);
    Spread spread;
    for (auto _ : state) {
        const double cpuStart = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        auto response = model.runQuery(kQueries[turn++ % kQueries.size()], 1200, false, std::nullopt, "playground");
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(response);
        spread.add(std::chrono::duration<double, std::milli>(end - start).count(), threadCpuMs() - cpuStart);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    spread.report(state);
    state.counters["nodes"] = double(model.nodes().size());
    state.counters["hits"] = double(model.lastQueryResponse() ? model.lastQueryResponse()->hits.size() : 0);
}
BENCHMARK(BM_DesktopPlaygroundRunQueryModelOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_DesktopPlaygroundEnterToPaintedResults(benchmark::State& state) {
    DedozIvoZedar model(servicesFor(Bench::storeWith(scratch(), 10)));
    model.setSelectedTab(StudioTab::playground);
    StudioWindow window(model);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.resize(1240, 800);
    window.show();
    QCoreApplication::processEvents();
    size_t turn = 0;
    warmUp(model);
    QCoreApplication::processEvents();
    Spread spread;
    for (auto _ : state) {
        auto* view = window.findChild<PlaygroundView*>();
        QLineEdit* field = view->queryPanel()->queryField();
        field->setText(QString::fromStdString(kQueries[turn++ % kQueries.size()]));
        QCoreApplication::processEvents();
        PlaygroundResults* before = view->results();

        const double cpuStart = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(field, &press);
        PlaygroundResults* after = view->results();
        if (!after || after == before) {
            state.SkipWithError("the query showed no new results");
            break;
        }
        Bench::PaintWatcher watcher;
        after->metrics()->installEventFilter(&watcher);
        // One turn of the event loop at a time, so that the clock stops at the turn that painted.
        while (!watcher.painted) QCoreApplication::processEvents(QEventLoop::AllEvents);
        const auto end = std::chrono::steady_clock::now();
        after->metrics()->removeEventFilter(&watcher);

        spread.add(std::chrono::duration<double, std::milli>(end - start).count(), threadCpuMs() - cpuStart);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // What the loop does after the paint (the rows below the first screen) is not timed.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    spread.report(state);
    state.counters["nodes"] = double(model.nodes().size());
    state.counters["hits"] = double(model.lastQueryResponse() ? model.lastQueryResponse()->hits.size() : 0);
}
BENCHMARK(BM_DesktopPlaygroundEnterToPaintedResults)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

int main(int argc, char** argv) { return zavri::Bench::runDesktopBenchmarks(argc, argv, scratch()); }
