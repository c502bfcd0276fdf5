// The memory graph view's costs, offscreen, for three graphs: the starter workspace, one
// indexed repository (a generated tree of about 1,800 nodes) and ten such repositories:
//   - the layouts: bloom order, the radial (gource) and the force-directed (graphify) one;
//   - one frame: building its plan, and painting it into a 1240 x 800 image at device
//     pixel ratio 1 and 2 (every primitive drawn, as while a reveal plays or the view
//     moves; the still part reused, as while a beam animates; plain pens instead of
//     cosmetic ones; a beam and a selection over the kept frame without them; and an agent's
//     query (a beam alone) with the still part or over the kept frame; everything drawn by
//     one QPainter on one thread as before, and everything on one thread). Painting happens on
//     pool threads, so frames are timed in real time.
// Run it on one core:
//   taskset -c 2 ./GraphBenchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// but the threaded layout (BM_GraphGraphifyThreads) on all of them:
//   ./GraphBenchmark --benchmark_filter=Threads --benchmark_repetitions=5
// The repulsion pass alone (BM_GraphRepulsionPass) shares its tiles between two threads; pinned
// to one core they take turns, so its processor time is the vector kernel's on that core:
//   taskset -c 6 ./GraphBenchmark --benchmark_filter=RepulsionPass --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <optional>
#include <random>

#include <QApplication>
#include <QHash>
#include <QImage>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "DirozIzoz/VirerIruzorav.hpp"
#include "GraphCanvasView/GraphDrawing.hpp"
#include "GraphCanvasView/GraphFrameMaker.hpp"
#include "GraphCanvasView/GraphLayoutEngine.hpp"
#include "GraphCanvasView/GraphPlanPainter.hpp"
#include "GraphCanvasView/GraphRepulsion.hpp"
#include "RovorovUdoze/DudurerOdurovu.hpp"

#include "Support/IndexedRepositories.hpp"
#include "Support/ScratchDir.hpp"

using namespace zavri;

namespace {

struct Graph {
    std::vector<MemoryNode> nodes;
    std::vector<MemoryEdge> edges;
};

// 0: the starter workspace; otherwise that many indexed repositories.
Graph loadGraph(int repositories) {
    Bench::ScratchDir dir("zavri-graph-bench");
    VirerIruzorav store((dir.path() / "memory.sqlite").string());
    if (repositories == 0) store.seedDefaultMemoriesIfEmpty();
    else Bench::indexGeneratedRepositories(store, dir.path(), repositories);
    return {store.allNodes(std::nullopt, true), store.allEdges(std::nullopt)};
}

const Graph& graph(int repositories) {
    static std::map<int, Graph> graphs;
    auto it = graphs.find(repositories);
    if (it == graphs.end()) it = graphs.emplace(repositories, loadGraph(repositories)).first;
    return it->second;
}

const char* graphName(int repositories) {
    return repositories == 0 ? "starter" : repositories == 1 ? "one_repo" : "ten_repos";
}

void describe(benchmark::State& state, const Graph& g) {
    state.counters["nodes"] = double(g.nodes.size());
    state.counters["edges"] = double(g.edges.size());
}

// ---- layouts

void BM_GraphBloomOrder(benchmark::State& state) {
    const Graph& g = graph(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(GraphLayoutEngine::computeBloomOrder(g.nodes));
    describe(state, g);
    state.SetLabel(graphName(int(state.range(0))));
}

void BM_GraphGourceLayout(benchmark::State& state) {
    const Graph& g = graph(int(state.range(0)));
    const auto bloom = GraphLayoutEngine::computeBloomOrder(g.nodes);
    for (auto _ : state) benchmark::DoNotOptimize(GraphLayoutEngine::computeGourceRadial(g.nodes, g.edges, bloom));
    describe(state, g);
    state.SetLabel(graphName(int(state.range(0))));
}

void BM_GraphGraphifyLayout(benchmark::State& state) {
    const Graph& g = graph(int(state.range(0)));
    const auto bloom = GraphLayoutEngine::computeBloomOrder(g.nodes);
    for (auto _ : state)
        benchmark::DoNotOptimize(GraphLayoutEngine::computeGraphifyConstellation(g.nodes, g.edges, bloom));
    describe(state, g);
    state.SetLabel(graphName(int(state.range(0))));
}

// The force-directed layout of ten repositories on `threads` threads (1: the plain pair
// loop alone), in wall time, and whether its snapshot equals the single-threaded one to the
// last bit (every coordinate, angle and radius compared as bit patterns).
bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

bool sameBits(const GraphLayoutSnapshot& a, const GraphLayoutSnapshot& b) {
    if (a.orderedIds != b.orderedIds || a.placements.size() != b.placements.size() ||
        a.clusters.size() != b.clusters.size())
        return false;
    for (const auto& [id, p] : a.placements) {
        const auto other = b.placements.find(id);
        if (other == b.placements.end()) return false;
        const GraphNodePlacement& q = other->second;
        if (!sameBits(p.position.x, q.position.x) || !sameBits(p.position.y, q.position.y) ||
            !sameBits(p.angle, q.angle) || !sameBits(p.radius, q.radius))
            return false;
    }
    for (size_t i = 0; i < a.clusters.size(); ++i) {
        const GraphClusterBadge& p = a.clusters[i];
        const GraphClusterBadge& q = b.clusters[i];
        if (p.repoId != q.repoId || !sameBits(p.center.x, q.center.x) || !sameBits(p.center.y, q.center.y) ||
            !sameBits(p.radius, q.radius))
            return false;
    }
    return true;
}

void BM_GraphGraphifyThreads(benchmark::State& state) {
    const Graph& g = graph(10);
    const unsigned threads = unsigned(state.range(0));
    const auto bloom = GraphLayoutEngine::computeBloomOrder(g.nodes);
    GraphLayoutSnapshot layout;
    // The processor time of all threads: on a machine shared with other work the wall time
    // depends on how many cores were free, this does not.
    timespec startCpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &startCpu);
    for (auto _ : state) {
        layout = GraphLayoutEngine::computeGraphifyConstellation(g.nodes, g.edges, bloom, threads);
        benchmark::DoNotOptimize(layout);
    }
    timespec endCpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &endCpu);
    state.counters["process_cpu_s"] = (double(endCpu.tv_sec - startCpu.tv_sec) +
                                       double(endCpu.tv_nsec - startCpu.tv_nsec) / 1e9) /
                                      double(state.iterations());
    static std::optional<GraphLayoutSnapshot> reference;
    if (!reference && threads == 1) reference = layout;
    if (!reference) reference = GraphLayoutEngine::computeGraphifyConstellation(g.nodes, g.edges, bloom, 1);
    state.counters["identical_to_one_thread"] = sameBits(layout, *reference);
    state.counters["threads"] = threads;
    describe(state, g);
    state.SetLabel("ten_repos");
}

// One repulsion pass over 4,096 nodes scattered over a disc of radius 600, about the size
// of a large layout, through the tiled vector path (two threads: one runs the plain pair loop).
void BM_GraphRepulsionPass(benchmark::State& state) {
    const size_t n = 4096;
    std::mt19937_64 random(20261217);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<double> px, py;
    while (px.size() < n) {
        const double x = unit(random);
        const double y = unit(random);
        if (x * x + y * y > 1) continue;
        px.push_back(600 * x);
        py.push_back(600 * y);
    }
    std::vector<double> fx(n), fy(n);
    for (auto _ : state) {
        GraphRepulsion::computeForces(px.data(), py.data(), fx.data(), fy.data(), n, 2, {});
        benchmark::DoNotOptimize(fx.data());
        benchmark::DoNotOptimize(fy.data());
    }
    const double pairs = double(n * (n - 1) / 2);
    state.counters["pairs"] = pairs;
    // Processor time per pair.
    state.counters["per_pair"] = benchmark::Counter(pairs * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- frames

enum class Painting {
    planOnly,
    everything,
    stillPartCached,
    plainPens,
    steadyLayer,
    // As an agent's query leaves it: a beam, no selection.
    queryStillPartCached,
    queryOverSteadyLayer,
    // Everything with strokes one device pixel per point: thinner than the picture's at
    // ratio 2, measured to show what the stroke width costs there.
    devicePixelPens,
    // Everything drawn by one QPainter on one thread (as before StrokeBatch and bands), and
    // everything on the painting thread alone.
    painterStrokes,
    oneThread,
    // The frames of a reveal playing from start to end at 30 frames a second, on the painting
    // thread alone: each painted whole, or over the layer of edges that have faded in.
    revealEverything,
    revealOverLayer,
};

struct FrameRig {
    const Graph& g;
    GraphLayoutSnapshot layout;
    QHash<QPair<QString, int>, QSizeF> measured;
    GraphDrawing::TextMeasure platform = GraphDrawing::fontMetricsMeasure();
    GraphDrawing::GraphFrameInput input;

    FrameRig(const Graph& graph, bool beam) : g(graph) {
        layout = GraphLayoutEngine::computeGourceRadial(g.nodes, g.edges,
                                                        GraphLayoutEngine::computeBloomOrder(g.nodes));
        input.nodes = &g.nodes;
        input.edges = &g.edges;
        input.layout = &layout;
        input.size = QSizeF(1240, 800);
        input.theme = &DudurerOdurovu::dark();
        input.now = 1'800'000'000;
        input.selectedId = g.nodes.front().id;
        input.measure = [this](const QString& text, double size, QSizeF proposal) {
            const QPair<QString, int> key(text, int(size * 100));
            auto it = measured.constFind(key);
            if (it != measured.constEnd()) return *it;
            return *measured.insert(key, platform(text, size, proposal));
        };
        if (beam) {
            // A query's beam: sixteen hits spread over the graph.
            for (size_t i = 0; i < 16; ++i) input.beamIds.push_back(g.nodes[(i * 7919) % g.nodes.size()].id);
            input.beamAgent = "claude-code";
            input.beamStartedAt = input.now - 1;
        }
    }
};

void BM_GraphFrame(benchmark::State& state) {
    const int repositories = int(state.range(0));
    const double dpr = double(state.range(1));
    const auto painting = Painting(state.range(2));
    const bool query = painting == Painting::queryStillPartCached || painting == Painting::queryOverSteadyLayer;
    const bool overSteady = painting == Painting::steadyLayer || painting == Painting::queryOverSteadyLayer;
    const bool beam = query || painting == Painting::stillPartCached || painting == Painting::steadyLayer;
    const bool reveal = painting == Painting::revealEverything || painting == Painting::revealOverLayer;
    FrameRig rig(graph(repositories), beam);
    if (query) rig.input.selectedId.reset();
    GraphPlanPainter painter;
    // The kept layer as the canvas passes it along: the frame without beams and, unless
    // beams play, without the selection.
    GraphDrawing::GraphFrameInput steadyInput = rig.input;
    if (steadyInput.beamIds.empty()) steadyInput.selectedId.reset();
    steadyInput.beamIds.clear();
    steadyInput.beamAgent.clear();
    // The frame image as the canvas takes it from the painter, held (as the window holds the
    // frame it shows) until the next one comes.
    QImage shown;
    auto paint = [&](const GraphFramePlan& plan) {
        const QColor& paper = rig.input.theme->paper;
        if (reveal) {
            shown = painter.revealFrameImage(plan, paper, dpr);
        } else if (overSteady) {
            steadyInput.now = rig.input.now;
            shown = painter.frameImage(plan, GraphDrawing::drawBeneathBeams(steadyInput), paper, dpr);
        } else {
            shown = painter.frameImage(plan, paper, dpr);
        }
    };
    painter.setLayerCache(painting != Painting::everything && painting != Painting::plainPens &&
                          painting != Painting::devicePixelPens && painting != Painting::painterStrokes &&
                          painting != Painting::oneThread && painting != Painting::revealEverything);
    painter.setDirectStrokes(painting != Painting::painterStrokes);
    if (painting == Painting::oneThread || painting == Painting::painterStrokes || reveal) painter.setThreads(1);
    // A reveal of 5.2 seconds at 30 frames a second, played again and again.
    const int revealFrames = 156;
    int revealFrame = 0;
    auto nextProgress = [&] {
        const double p = double(revealFrame) / revealFrames;
        revealFrame = (revealFrame + 1) % revealFrames;
        return p;
    };
    if (reveal) rig.input.bloomProgress = nextProgress();
    painter.setPenMode(painting == Painting::plainPens         ? GraphPlanPainter::PenMode::plain
                       : painting == Painting::devicePixelPens ? GraphPlanPainter::PenMode::devicePixels
                                                               : GraphPlanPainter::PenMode::cosmetic);
    size_t primitives = 0;
    if (painting != Painting::planOnly) {
        // Two frames first: the still part is cached once it has shown up unchanged twice.
        for (int warm = 0; warm < 2; ++warm) paint(GraphDrawing::drawGraph(rig.input));
    }
    // Painting runs on a pool thread: the process's processor time counts both threads and,
    // unlike the wall clock, not the time other programs take on a shared core.
    timespec startCpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &startCpu);
    double slowest = 0;
    for (auto _ : state) {
        const auto frameStart = std::chrono::steady_clock::now();
        rig.input.now += 1.0 / 30; // the beam and the pulses move on every frame
        if (reveal) rig.input.bloomProgress = nextProgress();
        GraphFramePlan plan = GraphDrawing::drawGraph(rig.input);
        primitives = plan.primitives.size();
        if (painting != Painting::planOnly) paint(plan);
        benchmark::DoNotOptimize(shown.constBits());
        const double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frameStart).count();
        slowest = std::max(slowest, took);
    }
    state.counters["slowest_frame_ms"] = slowest;
    timespec endCpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &endCpu);
    const double cpuMs = double(endCpu.tv_sec - startCpu.tv_sec) * 1e3 +
                         double(endCpu.tv_nsec - startCpu.tv_nsec) / 1e6;
    state.counters["process_cpu_ms"] = cpuMs / double(state.iterations());
    describe(state, rig.g);
    state.counters["primitives"] = double(primitives);
    state.counters["over_steady_layer"] = painter.lastFrame() == GraphPlanPainter::LastFrame::fromSteadyLayer;
    static const char* const kNames[] = {"plan_only",
                                         "paint_everything",
                                         "beam_still_part_cached",
                                         "plain_pens",
                                         "beam_over_steady_layer",
                                         "query_still_part_cached",
                                         "query_over_steady_layer",
                                         "device_pixel_pens",
                                         "painter_strokes",
                                         "one_thread",
                                         "reveal_everything",
                                         "reveal_over_layer"};
    state.SetLabel(std::string(graphName(repositories)) + " dpr" + std::to_string(int(dpr)) + " " +
                   kNames[state.range(2)]);
}

void frameArguments(benchmark::internal::Benchmark* b) {
    for (int repositories : {0, 1, 10})
        for (int dpr : {1, 2})
            for (int painting : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
                if (painting == 0 && dpr == 2) continue; // the plan does not depend on the ratio
                b->Args({repositories, dpr, painting});
            }
}

// The canvas's frames as its frame maker makes them while an agent's beam plays, for one
// indexed repository at ratios 1 and 2, painting on one thread: the plan, the painting and
// the image handed to the window, which holds it until the next frame comes.
void BM_GraphMakerFrame(benchmark::State& state) {
    const Graph& g = graph(1);
    FrameRig rig(g, true);
    rig.input.selectedId.reset();
    GraphFrameOrder order;
    order.nodes = std::make_shared<const std::vector<MemoryNode>>(g.nodes);
    order.edges = std::make_shared<const std::vector<MemoryEdge>>(g.edges);
    order.layout = std::make_shared<const GraphLayoutSnapshot>(rig.layout);
    order.theme = DudurerOdurovu::dark();
    order.input = rig.input;
    order.input.nodes = order.nodes.get();
    order.input.edges = order.edges.get();
    order.input.layout = order.layout.get();
    order.input.theme = &order.theme;
    order.dpr = double(state.range(0));
    GraphFrameMaker maker;
    GraphPlanPainter::LastFrame how = GraphPlanPainter::LastFrame::full;
    QImage shown;
    for (int warm = 0; warm < 2; ++warm) shown = maker.paint(order, how);
    for (auto _ : state) {
        order.input.now += 1.0 / 30;
        shown = maker.paint(order, how);
        benchmark::DoNotOptimize(shown.constBits());
    }
    state.counters["over_steady_layer"] = how == GraphPlanPainter::LastFrame::fromSteadyLayer;
    state.SetLabel("one_repo dpr" + std::to_string(state.range(0)));
}

// A whole number of reveals, frame by frame.
void revealArguments(benchmark::internal::Benchmark* b) {
    for (int repositories : {0, 1, 10})
        for (int dpr : {1, 2})
            for (int painting : {10, 11}) b->Args({repositories, dpr, painting});
}

} // namespace

BENCHMARK(BM_GraphBloomOrder)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphGourceLayout)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphGraphifyLayout)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphGraphifyLayout)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphGraphifyThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GraphRepulsionPass)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphFrame)->Apply(frameArguments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraphMakerFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraphFrame)->Apply(revealArguments)->Iterations(2 * 156)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
