// A click on the graph canvas until the node under it is the model's selection, offscreen,
// with ten indexed repositories (about 18,000 nodes and 27,000 edges) in the store: the
// press and release as the canvas receives them, the pick among the drawn nodes and the
// model's new selection with everything that observes it on the canvas. Measured with the
// radial layout on screen, and while a force layout of the same graph is being computed on a
// worker thread (the picture on screen stays, and so does what a click picks from).
// Run it on one core:
//   taskset -c 5 ./GraphInteractionBenchmark --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QSettings>
#include <QStandardPaths>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DirozIzoz/VirerIruzorav.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "GraphCanvasView/GraphCanvasView.hpp"

#include "Support/IndexedRepositories.hpp"
#include "Support/DesktopBenchmarkMain.hpp"
#include "Support/ScratchDir.hpp"

using namespace zavri;

namespace {

const std::filesystem::path& scratch() {
    static const Bench::ScratchDir folder("zavri-interaction-bench");
    return folder.path();
}

// The store with ten indexed repositories, written once.
std::string tenRepositoriesStore() {
    static const std::string path = [] {
        const std::filesystem::path file = scratch() / "memory.sqlite";
        VirerIruzorav store(file.string());
        Bench::indexGeneratedRepositories(store, scratch(), 10);
        return file.string();
    }();
    return path;
}

void waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 600'000) throw std::runtime_error("timed out");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

struct CanvasRig {
    std::unique_ptr<DedozIvoZedar> model;
    std::unique_ptr<GraphCanvasView> canvas;
    std::vector<QPointF> targets; // screen points of nodes spread over the graph

    CanvasRig() {
        DedozIvoZedarServices services = DedozIvoZedarServices::live(7370);
        const std::string path = tenRepositoriesStore();
        services.openStore = [path] { return openLiveStore(path); };
        services.startServer = nullptr;
        model = std::make_unique<DedozIvoZedar>(services);
        canvas = std::make_unique<GraphCanvasView>(*model);
        canvas->resize(900, 740);
        canvas->show();
        waitFor([&] { return !canvas->isLayoutPending() && !canvas->isFramePending(); });
        const auto& nodes = canvas->shownNodes();
        const auto& placements = canvas->layout().placements;
        for (size_t i = 0; i < nodes.size(); i += 997)
            targets.push_back(canvas->worldToScreen(placements.at(nodes[i].id).position, canvas->canvasSize()));
    }

    // One click; the time from the press until the release has set the selection.
    double click(QPointF at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, canvas->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, canvas->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        const auto start = std::chrono::steady_clock::now();
        QCoreApplication::sendEvent(canvas.get(), &press);
        QCoreApplication::sendEvent(canvas.get(), &release);
        const auto end = std::chrono::steady_clock::now();
        if (!model->selectedNode()) throw std::runtime_error("nothing selected");
        return std::chrono::duration<double>(end - start).count();
    }

    void run(benchmark::State& state, bool layoutPending) {
        size_t next = 0;
        for (auto _ : state) {
            model->setSelectedNode(std::nullopt);
            // The frame that the change of selection asks for, painted before the next click.
            waitFor([&] { return !canvas->isFramePending(); });
            state.SetIterationTime(click(targets[next++ % targets.size()]));
            if (layoutPending && !canvas->isLayoutPending()) throw std::runtime_error("the layout arrived");
        }
        state.counters["nodes"] = double(canvas->shownNodes().size());
        state.counters["edges"] = double(canvas->shownEdges().size());
    }
};

void BM_GraphClickToSelection(benchmark::State& state) {
    CanvasRig rig;
    rig.run(state, false);
}

void BM_GraphClickToSelectionWhileLayoutPending(benchmark::State& state) {
    CanvasRig rig;
    // The force layout of ten repositories takes far longer than the clicks.
    rig.model->setGraphMode(GraphRenderMode::graphify);
    if (!rig.canvas->isLayoutPending()) throw std::runtime_error("no layout pending");
    rig.run(state, true);
}

} // namespace

BENCHMARK(BM_GraphClickToSelection)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphClickToSelectionWhileLayoutPending)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return zavri::Bench::runDesktopBenchmarks(argc, argv, scratch()); }
