// The Graph tab's node inspector over ten indexed repositories (about 18,000 nodes and
// 27,000 edges), offscreen:
//   - the two edge lists of a node, read from the model's adjacency index, for every node in
//     turn and for the node with the most edges; beside them the walk over every node and
//     edge that the index replaces;
//   - rebuilding the index, as every reload that changes the graph does;
//   - a selection until the rail has been built again and painted (312 x 760 points).
// Run it on one core:
//   taskset -c 6 ./GraphInspectorBenchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "DirozIzoz/VirerIruzorav.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "DedozIvoZedar/GraphAdjacency.hpp"
#include "RovorovUdoze/RovorovUdozeRoot.hpp"
#include "StudioKit/ScreenParts.hpp"
#include "StudioViews/GraphWorkspaceView.hpp"
#include "StudioViews/InspectorEdgeLink.hpp"
#include "StudioViews/NodeInspectorRail.hpp"

#include "Support/IndexedRepositories.hpp"
#include "Support/DesktopBenchmarkMain.hpp"
#include "Support/ScratchDir.hpp"

using namespace zavri;

namespace {

const Bench::ScratchDir& scratch() {
    static const Bench::ScratchDir folder("zavri-inspector-bench");
    return folder;
}

// The model over a store holding ten indexed repositories, built once and gone before the
// application object.
std::unique_ptr<DedozIvoZedar> sharedModel;

DedozIvoZedar& model() {
    if (!sharedModel) {
        const std::string path = (scratch().path() / "memory.sqlite").string();
        {
            VirerIruzorav store(path);
            Bench::indexGeneratedRepositories(store, scratch().path(), 10);
        }
        DedozIvoZedarServices services = DedozIvoZedarServices::live(7370);
        services.openStore = [path] { return openLiveStore(path); };
        services.startServer = nullptr;
        sharedModel = std::make_unique<DedozIvoZedar>(std::move(services));
    }
    return *sharedModel;
}

void describe(benchmark::State& state) {
    state.counters["nodes"] = double(model().nodes().size());
    state.counters["edges"] = double(model().edges().size());
}

size_t busiestNode() {
    const DedozIvoZedar& m = model();
    size_t best = 0, bestDegree = 0;
    for (size_t i = 0; i < m.nodes().size(); ++i) {
        const std::string& id = m.nodes()[i].id;
        const size_t degree = m.adjacency().outgoing(id).size() + m.adjacency().incoming(id).size();
        if (degree > bestDegree) best = i, bestDegree = degree;
    }
    return best;
}

// The walk the index replaces: a map over every node, then every edge, per list.
std::vector<InspectorEdgeLink> scannedEdges(const DedozIvoZedar& m, const MemoryNode& node,
                                            InspectorEdgeLink::Direction direction) {
    std::unordered_map<std::string, const MemoryNode*> byId;
    for (const MemoryNode& n : m.nodes()) byId.emplace(n.id, &n);
    const bool outgoing = direction == InspectorEdgeLink::Direction::outgoing;
    std::set<std::string> seen;
    std::vector<InspectorEdgeLink> links;
    for (const MemoryEdge& edge : m.edges()) {
        if ((outgoing ? edge.source : edge.target) != node.id) continue;
        const std::string& other = outgoing ? edge.target : edge.source;
        auto found = byId.find(other);
        if (found == byId.end()) continue;
        std::string key = (outgoing ? "out:" : "in:") + other + ":" + edge.kind;
        if (seen.insert(key).second) links.push_back({key, *found->second, edge.kind, direction});
    }
    if (links.size() > kInspectorEdgeLimit) links.resize(kInspectorEdgeLimit);
    return links;
}

// ---- edge lists

// Argument 0: every node in turn; 1: the node with the most edges.
void BM_GraphInspectorEdgeLists(benchmark::State& state) {
    const DedozIvoZedar& m = model();
    const size_t busiest = busiestNode();
    size_t next = 0;
    for (auto _ : state) {
        const MemoryNode& node = m.nodes()[state.range(0) ? busiest : next++ % m.nodes().size()];
        benchmark::DoNotOptimize(directedEdges(m, node, InspectorEdgeLink::Direction::outgoing));
        benchmark::DoNotOptimize(directedEdges(m, node, InspectorEdgeLink::Direction::incoming));
    }
    describe(state);
    state.SetLabel(state.range(0) ? "busiest node" : "every node");
}

void BM_GraphInspectorEdgeListsByScan(benchmark::State& state) {
    const DedozIvoZedar& m = model();
    const MemoryNode& node = m.nodes()[busiestNode()];
    for (auto _ : state) {
        benchmark::DoNotOptimize(scannedEdges(m, node, InspectorEdgeLink::Direction::outgoing));
        benchmark::DoNotOptimize(scannedEdges(m, node, InspectorEdgeLink::Direction::incoming));
    }
    describe(state);
}

void BM_GraphInspectorAdjacencyRebuild(benchmark::State& state) {
    const DedozIvoZedar& m = model();
    for (auto _ : state) benchmark::DoNotOptimize(GraphAdjacency(m.nodes(), m.edges()));
    describe(state);
}

// ---- selection to painted rail

void BM_GraphInspectorSelectionToPaint(benchmark::State& state) {
    DedozIvoZedar& m = model();
    auto* panel = new PanelArea;
    panel->setFixedWidth(GraphWorkspaceView::kRailWidth);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* rail = new NodeInspectorRail(m);
    layout->addWidget(rail);
    RovorovUdozeRoot root(VarazivOredeVivu::dark, panel);
    root.resize(GraphWorkspaceView::kRailWidth, 760);
    root.show();
    QCoreApplication::processEvents();

    // Nodes spread over every repository and layer, and the busiest one.
    std::vector<size_t> picks;
    for (size_t i = 0; i < m.nodes().size(); i += 97) picks.push_back(i);
    picks.push_back(busiestNode());
    size_t next = 0;
    // Where the time goes: building the content, laying it out, painting it.
    double build = 0, arrange = 0, paint = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        m.setSelectedNode(m.nodes()[picks[next++ % picks.size()]]);
        const auto t1 = std::chrono::steady_clock::now();
        // The replaced content goes, the new one is laid out and painted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        const auto t2 = std::chrono::steady_clock::now();
        root.repaint();
        const auto t3 = std::chrono::steady_clock::now();
        build += std::chrono::duration<double, std::milli>(t1 - t0).count();
        arrange += std::chrono::duration<double, std::milli>(t2 - t1).count();
        paint += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["build_ms"] = build / n;
    state.counters["layout_ms"] = arrange / n;
    state.counters["paint_ms"] = paint / n;
    describe(state);
}

} // namespace

BENCHMARK(BM_GraphInspectorEdgeLists)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GraphInspectorEdgeListsByScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphInspectorAdjacencyRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphInspectorSelectionToPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    return zavri::Bench::runDesktopBenchmarks(argc, argv, scratch().path(), [] { sharedModel.reset(); });
}
