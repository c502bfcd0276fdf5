// The Telemetry tab's responsiveness, offscreen, over ten indexed-size repositories (about
// 18,000 nodes) and an activity log of 1,000,000 events:
// - the feed's refresh when one new event arrives (the screen's own work after the model
//   published the new list: rows, chips, layout and paint), and after a filter keystroke;
// - a whole refresh: the model's reload() with the screen observing it, layout and paint;
// - the store's reads of that reload on their own, to tell where the time goes.
// Each iteration reports its own time; the counters give the median and the spread.
//
//   QT_QPA_PLATFORM=offscreen ./DesktopTelemetryBenchmark --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DirozIzoz/VirerIruzorav.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "RovorovUdoze/RovorovUdozeRoot.hpp"
#include "StudioViews/TelemetryView.hpp"

#include "Support/RepositoryStore.hpp"
#include "Support/DesktopBenchmarkMain.hpp"
#include "Support/ScratchDir.hpp"

using namespace zavri;

namespace {

using SteadyClock = std::chrono::steady_clock;

double millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

const std::filesystem::path& scratch() {
    static const Bench::ScratchDir folder("zavri-desktop-telemetry-bench");
    return folder.path();
}

// Ten large repositories and a million events, each naming four nodes of the graph.
const std::string& storePath() {
    static std::string path;
    if (!path.empty()) return path;
    path = (scratch() / "store-telemetry.sqlite").string();
    const auto start = SteadyClock::now();
    { VirerIruzorav schema(path); }
    {
        Bench::BulkWriter writer(path);
        for (int r = 0; r < 10; ++r) Bench::writeRepository(writer, r);
    }
    Bench::writeActivityEvents(path, 1000000, "How does the config loader retry the HTTP server connection?",
                               "[\"repo-bench0-arch\",\"repo-bench3-sub-2\",\"repo-bench5-mod-17\","
                               "\"repo-bench9-mod-40-sym-1\",\"repo-bench1-mod-3\"]");
    VirerIruzorav store(path);
    std::fprintf(stderr, "store: %zu nodes, %lld queries among 1,000,000 events (built in %.1f s)\n",
                 store.allNodes(std::nullopt, true).size(), (long long)store.stats(7370).totalQueries,
                 millisecondsSince(start) / 1000);
    return path;
}

// Times of single iterations: their median, least and greatest, for the counters.
class IterationTimes {
public:
    void add(double milliseconds) { times_.push_back(milliseconds); }
    double median() {
        std::sort(times_.begin(), times_.end());
        return times_.empty() ? 0 : times_[times_.size() / 2];
    }
    void report(benchmark::State& state) {
        if (times_.empty()) return;
        std::sort(times_.begin(), times_.end());
        state.counters["p50_ms"] = times_[times_.size() / 2];
        state.counters["min_ms"] = times_.front();
        state.counters["max_ms"] = times_.back();
    }

private:
    std::vector<double> times_;
};

// The application's model over the store (no server: the benchmark writes the events an
// agent would), and the Telemetry tab observing it in a window of the Studio's size.
struct Rig {
    Rig() {
        DedozIvoZedarServices services = DedozIvoZedarServices::live(7370);
        const std::string path = storePath();
        services.openStore = [path] { return openLiveStore(path); };
        services.startServer = nullptr;
        model = std::make_unique<DedozIvoZedar>(std::move(services));
        // Marks where the model starts publishing the new activity; the screen's work
        // follows it, before the mark the screen leaves when it is done.
        QObject::connect(model.get(), &DedozIvoZedar::activityChanged, [this] { published = SteadyClock::now(); });
        view = new TelemetryView(*model);
        QObject::connect(model.get(), &DedozIvoZedar::activityChanged, [this] { screenDone = SteadyClock::now(); });
        root = std::make_unique<RovorovUdozeRoot>(VarazivOredeVivu::dark, view);
        root->resize(1240, 800);
        root->show();
        QCoreApplication::processEvents();
        store = std::make_unique<VirerIruzorav>(path);
    }

    // What an agent does between two refreshes: one more event in the log.
    void agentLogsAnEvent() {
        ActivityEvent event{"bench-" + std::to_string(counter++),
                            1.8e9 + double(counter),
                            "claude-code",
                            "query",
                            "how does retry work",
                            4.2,
                            900,
                            {"repo-bench2-mod-5", "repo-bench7-arch"}};
        store->logActivity(event);
    }

    std::unique_ptr<DedozIvoZedar> model;
    TelemetryView* view = nullptr;
    std::unique_ptr<RovorovUdozeRoot> root;
    std::unique_ptr<VirerIruzorav> store;
    SteadyClock::time_point published, screenDone;
    int counter = 0;
};

// Made at first use, gone before the application (it holds widgets).
std::unique_ptr<Rig>& rigHolder() {
    static std::unique_ptr<Rig> instance;
    return instance;
}
Rig& rig() {
    if (!rigHolder()) rigHolder() = std::make_unique<Rig>();
    return *rigHolder();
}

// One new event: the screen's work from the model's publishing of the list to the end
// of layout and paint.
void BM_DesktopTelemetryFeedRefresh(benchmark::State& state) {
    Rig& r = rig();
    IterationTimes times, rows, layouts, paints;
    for (auto _ : state) {
        state.PauseTiming();
        r.agentLogsAnEvent();
        state.ResumeTiming();
        r.model->reload();
        const double inSlot = std::chrono::duration<double, std::milli>(r.screenDone - r.published).count();
        const auto layout = SteadyClock::now();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const double laidOut = millisecondsSince(layout);
        const auto paint = SteadyClock::now();
        QCoreApplication::processEvents();
        const double drawn = millisecondsSince(paint);
        state.SetIterationTime((inSlot + laidOut + drawn) / 1000);
        times.add(inSlot + laidOut + drawn);
        rows.add(inSlot);
        layouts.add(laidOut);
        paints.add(drawn);
    }
    times.report(state);
    // Where the time goes: the screen's own work on the new list, Qt's layout, the paint.
    state.counters["rows_p50_ms"] = rows.median();
    state.counters["layout_p50_ms"] = layouts.median();
    state.counters["paint_p50_ms"] = paints.median();
    state.counters["events_shown"] = double(r.model->activity().size());
}
BENCHMARK(BM_DesktopTelemetryFeedRefresh)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// One keystroke in the filter ("q", then back to empty), with layout and paint.
void BM_DesktopTelemetryFilterKeystroke(benchmark::State& state) {
    Rig& r = rig();
    QLineEdit* field = r.view->findChild<QLineEdit*>(QStringLiteral("telemetry-filter"));
    IterationTimes times;
    int i = 0;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        field->setText(i++ % 2 ? QString() : QStringLiteral("mcp"));
        QCoreApplication::processEvents();
        const double total = millisecondsSince(start);
        state.SetIterationTime(total / 1000);
        times.add(total);
    }
    field->clear();
    QCoreApplication::processEvents();
    times.report(state);
}
BENCHMARK(BM_DesktopTelemetryFilterKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// Refresh with a million events: the model's reload (the store's reads among them) and the
// screen, to the end of layout and paint.
void BM_DesktopTelemetryRefresh1MEvents(benchmark::State& state) {
    Rig& r = rig();
    IterationTimes times;
    for (auto _ : state) {
        state.PauseTiming();
        r.agentLogsAnEvent();
        state.ResumeTiming();
        const auto start = SteadyClock::now();
        r.model->reload();
        QCoreApplication::processEvents();
        const double total = millisecondsSince(start);
        state.SetIterationTime(total / 1000);
        times.add(total);
    }
    times.report(state);
}
BENCHMARK(BM_DesktopTelemetryRefresh1MEvents)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Where the reload's time goes: each of its store reads alone, after one new event.
// 0: the graph's stamp; 1: the repositories; 2: the 80 newest events; 3: the statistics.
void BM_DesktopTelemetryStoreRead(benchmark::State& state) {
    Rig& r = rig();
    IterationTimes times;
    for (auto _ : state) {
        state.PauseTiming();
        r.agentLogsAnEvent();
        state.ResumeTiming();
        const auto start = SteadyClock::now();
        switch (state.range(0)) {
        case 0: benchmark::DoNotOptimize(r.store->graphStamp()); break;
        case 1: benchmark::DoNotOptimize(r.store->listRepos()); break;
        case 2: benchmark::DoNotOptimize(r.store->recentActivity(80)); break;
        default: benchmark::DoNotOptimize(r.store->stats(7370)); break;
        }
        const double total = millisecondsSince(start);
        state.SetIterationTime(total / 1000);
        times.add(total);
    }
    times.report(state);
}
BENCHMARK(BM_DesktopTelemetryStoreRead)
    ->ArgName("read")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    return zavri::Bench::runDesktopBenchmarks(argc, argv, scratch(), [] { rigHolder().reset(); });
}
