// A playground query with a live store of ten indexed-size repositories (about 18,000
// nodes), offscreen:
// - the model's runQuery() alone (the store's hybrid query, then the reload, which skips the
//   unchanged graph);
// - Enter in the query field of a Studio window on the Playground tab until the new results
//   have been painted.
// Each benchmark also reports the median, 95th percentile and maximum of its iterations.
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

#include "RovivUda/DedozIvoZedar/DedozIvoZedar.hpp"
#include "RovivUda/StudioViews/PlaygroundMetrics.hpp"
#include "RovivUda/StudioViews/PlaygroundQueryPanel.hpp"
#include "RovivUda/StudioViews/PlaygroundResults.hpp"
#include "RovivUda/StudioViews/PlaygroundView.hpp"
#include "RovivUda/VadudOvi/RovivUdaApp.hpp"

#include "Support/GeneratedStores.hpp"
#include "Support/ScratchDir.hpp"

using namespace zavri;

namespace {

const std::filesystem::path& scratch() {
    static const bench::ScratchDir folder("zavri-playground-bench");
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
    "architecture layers L0 L4 decisions",       "secret guard redaction credentials",
    "token budget compression RRF ranking",      "MCP server config local HTTP API",
    "how does the connection retry handle a timeout", "where is the session token parsed",
    "cache buffer stream handler",               "which module owns the graph index query",
};

struct Percentiles {
    std::vector<double> samples; // milliseconds

    void report(benchmark::State& state) {
        if (samples.empty()) return;
        std::sort(samples.begin(), samples.end());
        auto at = [&](double q) { return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))]; };
        state.counters["p50_ms"] = at(0.50);
        state.counters["p95_ms"] = at(0.95);
        state.counters["max_ms"] = samples.back();
    }
};

class PaintWatcher : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

void BM_DesktopPlaygroundRunQueryModelOnly(benchmark::State& state) {
    DedozIvoZedar model(servicesFor(bench::storeWith(scratch(), 10)));
    size_t turn = 0;
    Percentiles spread;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto response = model.runQuery(kQueries[turn++ % kQueries.size()], 1200, false, std::nullopt, "playground");
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(response);
        spread.samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    spread.report(state);
    state.counters["nodes"] = double(model.nodes().size());
    state.counters["hits"] = double(model.lastQueryResponse() ? model.lastQueryResponse()->hits.size() : 0);
}
BENCHMARK(BM_DesktopPlaygroundRunQueryModelOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_DesktopPlaygroundEnterToPaintedResults(benchmark::State& state) {
    DedozIvoZedar model(servicesFor(bench::storeWith(scratch(), 10)));
    model.setSelectedTab(StudioTab::playground);
    StudioWindow window(model);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.resize(1240, 800);
    window.show();
    QCoreApplication::processEvents();
    size_t turn = 0;
    Percentiles spread;
    for (auto _ : state) {
        auto* view = window.findChild<PlaygroundView*>();
        QLineEdit* field = view->queryPanel()->queryField();
        field->setText(QString::fromStdString(kQueries[turn++ % kQueries.size()]));
        QCoreApplication::processEvents();
        PlaygroundResults* before = view->results();

        const auto start = std::chrono::steady_clock::now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(field, &press);
        PlaygroundResults* after = view->results();
        if (!after || after == before) {
            state.SkipWithError("the query showed no new results");
            break;
        }
        PaintWatcher watcher;
        after->metrics()->installEventFilter(&watcher);
        while (!watcher.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto end = std::chrono::steady_clock::now();
        after->metrics()->removeEventFilter(&watcher);

        spread.samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    spread.report(state);
    state.counters["nodes"] = double(model.nodes().size());
    state.counters["hits"] = double(model.lastQueryResponse() ? model.lastQueryResponse()->hits.size() : 0);
}
BENCHMARK(BM_DesktopPlaygroundEnterToPaintedResults)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((scratch() / "config").string()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
