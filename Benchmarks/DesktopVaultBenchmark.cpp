// The Vault tab and the remember form, offscreen, over the starter workspace plus ten
// indexed-size repositories (about 18,000 nodes):
// - the tab's first screen: building the view and painting it once;
// - one search keystroke (typing on, and erasing) until the list has painted again, with the
//   median, the 95th percentile and the longest of a typed sequence;
// - a reload that finds the same nodes, and how often the list was prepared again (0);
// - one keystroke in the remember form's content with 256 KiB pasted, and its scans per edit.
//
//   QT_QPA_PLATFORM=offscreen ./DesktopVaultBenchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCursor>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "StudioViews/RememberMemorySheet.hpp"
#include "StudioViews/VaultFilter.hpp"
#include "StudioViews/VaultListModel.hpp"
#include "StudioViews/VaultView.hpp"

#include "Support/GeneratedStores.hpp"
#include "Support/DesktopBenchmarkMain.hpp"
#include "Support/PaintWatcher.hpp"
#include "Support/ScratchDir.hpp"

using namespace zavri;
using Steady = std::chrono::steady_clock;

namespace {

const std::filesystem::path& scratch() {
    static const Bench::ScratchDir folder("zavri-vault-bench");
    return folder.path();
}

// The model over ten repositories, loaded once for the whole run (and left to the end of the
// process: it must not outlive the application object in a static's destructor).
DedozIvoZedar& tenRepositoryModel() {
    static DedozIvoZedar* model = [] {
        const std::string path = Bench::storeWith(scratch(), 10);
        DedozIvoZedarServices services = DedozIvoZedarServices::live(7370);
        services.openStore = [path] { return openLiveStore(path); };
        services.startServer = nullptr;
        return new DedozIvoZedar(services);
    }();
    return *model;
}

void processUntilPainted(QWidget* widget) {
    Bench::PaintWatcher watcher;
    widget->installEventFilter(&watcher);
    while (!watcher.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    widget->removeEventFilter(&watcher);
}

double milliseconds(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

void reportKeystrokes(benchmark::State& state, const std::vector<double>& times) {
    state.counters["p50_ms"] = percentile(times, 0.5);
    state.counters["p95_ms"] = percentile(times, 0.95);
    state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
    state.counters["keystrokes"] = double(times.size());
}

void sendKey(QWidget* target, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

void BM_DesktopVaultFirstScreen(benchmark::State& state) {
    DedozIvoZedar& model = tenRepositoryModel();
    for (auto _ : state) {
        const auto start = Steady::now();
        auto view = std::make_unique<VaultView>(model);
        view->resize(1240, 800);
        view->show();
        processUntilPainted(view->list()->viewport());
        state.SetIterationTime(milliseconds(Steady::now() - start) / 1000);
        state.counters["records"] = double(view->rows().rowCount());
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["nodes"] = double(model.nodes().size());
}
// The part of the first screen that prepares the nodes: sort keys and searched texts.
void BM_DesktopVaultPrepareNodes(benchmark::State& state) {
    DedozIvoZedar& model = tenRepositoryModel();
    for (auto _ : state) {
        VaultIndex index(model.nodes());
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_DesktopVaultPrepareNodes)->Unit(benchmark::kMillisecond)->Iterations(10);

// The filter alone over every node, for queries of one to sixteen characters (no narrowing).
void BM_DesktopVaultFilterAllNodes(benchmark::State& state) {
    const VaultIndex index(tenRepositoryModel().nodes());
    const QString typed = QStringLiteral("retry connection");
    const std::string query = vaultQuery(typed.left(int(state.range(0))));
    size_t kept = 0;
    for (auto _ : state) kept = filterVault(index, query, std::nullopt).size();
    state.counters["kept"] = double(kept);
}
BENCHMARK(BM_DesktopVaultFilterAllNodes)->Arg(1)->Arg(2)->Arg(5)->Arg(16)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DesktopVaultFirstScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Types a query and erases it again, one keystroke at a time, each until the list has painted,
// in a fresh view each time (nothing remembered of an earlier search).
void BM_DesktopVaultSearchKeystroke(benchmark::State& state) {
    DedozIvoZedar& model = tenRepositoryModel();
    const QString typed = QStringLiteral("retry connection");
    std::vector<double> times, filtering;
    for (auto _ : state) {
        VaultView view(model);
        view.resize(1240, 800);
        view.show();
        processUntilPainted(view.list()->viewport());
        QLineEdit* field = view.searchField();
        field->setFocus();
        const auto keystroke = [&](int key, const QString& text) {
            const auto start = Steady::now();
            sendKey(field, key, text); // filters the list at once
            const auto filtered = Steady::now();
            // The field repaints at every keystroke, in the same pass as the list.
            processUntilPainted(field);
            times.push_back(milliseconds(Steady::now() - start));
            filtering.push_back(milliseconds(filtered - start));
            if (qEnvironmentVariableIsSet("VAULT_TRACE"))
                std::fprintf(stderr, "%-18s %6d rows %7.2f ms (filter %5.2f)\n", qPrintable(field->text()),
                             view.rows().rowCount(), times.back(), filtering.back());
        };
        const size_t first = times.size();
        for (QChar ch : typed) keystroke(0, QString(ch));
        while (!field->text().isEmpty()) keystroke(Qt::Key_Backspace, QString());
        double total = 0;
        for (size_t i = first; i < times.size(); ++i) total += times[i];
        state.SetIterationTime(total / double(times.size() - first) / 1000);
    }
    // Over every keystroke of every iteration.
    reportKeystrokes(state, times);
    state.counters["filter_p95_ms"] = percentile(filtering, 0.95);
}
BENCHMARK(BM_DesktopVaultSearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Painting the rows in view once (about seven).
void BM_DesktopVaultPaintRows(benchmark::State& state) {
    DedozIvoZedar& model = tenRepositoryModel();
    VaultView view(model);
    view.resize(1240, 800);
    view.show();
    processUntilPainted(view.list()->viewport());
    for (auto _ : state) view.list()->viewport()->repaint();
}
BENCHMARK(BM_DesktopVaultPaintRows)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_DesktopVaultReloadUnchanged(benchmark::State& state) {
    DedozIvoZedar& model = tenRepositoryModel();
    VaultView view(model);
    view.resize(1240, 800);
    view.show();
    processUntilPainted(view.list()->viewport());
    const int builds = view.rows().indexBuilds();
    for (auto _ : state) {
        model.reload();
        QCoreApplication::processEvents();
    }
    state.counters["list_rebuilds"] = double(view.rows().indexBuilds() - builds);
}
BENCHMARK(BM_DesktopVaultReloadUnchanged)->Unit(benchmark::kMillisecond)->Iterations(10);

// 256 KiB of code with a credential in it, pasted into the content; then typing at its end.
void BM_DesktopRememberKeystroke256KiB(benchmark::State& state) {
    DedozIvoZedar& model = tenRepositoryModel();
    RememberMemorySheet form(model);
    form.resize(620, 560);
    form.show();
    Bench::Generator generator(5);
    std::string pasted = generator.code(256 * 1024 - 64);
    pasted.insert(pasted.size() / 2, " AKIAIOSFODNN7EXAMPLE ");
    form.labelField()->setText(QStringLiteral("ADR-900 pasted"));
    form.contentEditor()->setPlainText(QString::fromStdString(pasted));
    QPlainTextEdit* editor = form.contentEditor();
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    processUntilPainted(editor->viewport());
    std::vector<double> times;
    int edits = 0;
    const int scansBefore = form.scanCount();
    for (auto _ : state) {
        times.clear();
        for (QChar ch : QStringLiteral("// reviewed by hand ")) {
            const auto start = Steady::now();
            sendKey(editor, 0, QString(ch));
            processUntilPainted(editor->viewport());
            times.push_back(milliseconds(Steady::now() - start));
            ++edits;
        }
        double total = 0;
        for (double t : times) total += t;
        state.SetIterationTime(total / double(times.size()) / 1000);
    }
    reportKeystrokes(state, times);
    state.counters["scans_per_edit"] = double(form.scanCount() - scansBefore) / double(edits);
    state.counters["findings"] = double(form.scan().count());
}
BENCHMARK(BM_DesktopRememberKeystroke256KiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return zavri::Bench::runDesktopBenchmarks(argc, argv, scratch()); }
