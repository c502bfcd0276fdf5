#pragma once

// The main of every desktop benchmark: Qt on the offscreen platform unless one is chosen,
// settings kept in the benchmark's scratch folder (never the user's), then the benchmarks.
// `finish` runs after them, before the application goes, for what must die with Qt alive.

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>

namespace zavri::Bench {

inline int runDesktopBenchmarks(int argc, char** argv, const std::filesystem::path& scratch,
                                const std::function<void()>& finish = {}) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((scratch / "config").string()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (finish) finish();
    benchmark::Shutdown();
    return 0;
}

} // namespace zavri::Bench
