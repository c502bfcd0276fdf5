#pragma once

// The Telemetry tab: what agents do with the memory, live.
// Built afresh, with its initial view state, every time its tab is selected.
//
// The feed holds at most the model's 80 newest events. A row is made once per event and
// kept while its event is in the log, so a refresh after one new event makes one row;
// chip names come from an id -> label map made once per change of the nodes.

#include <QString>
#include <QWidget>

#include <string>
#include <unordered_map>
#include <vector>

#include "RovivUda/StudioViews/TelemetryFeed.hpp"

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace zavri {

class Clock;
class DedozIvoZedar;
class ElidedLabel;

class TelemetryView final : public QWidget {
    Q_OBJECT

public:
    // `clock` tells the rows' ages (the system clock when none).
    explicit TelemetryView(DedozIvoZedar& state, QWidget* parent = nullptr, const Clock* clock = nullptr);
    ~TelemetryView() override;

    // ---- view state
    const QString& filterText() const { return filterText_; }

    class Row;

private slots:
    // Counters and the rows' ages, at every change the model announces.
    void redraw();

private:
    void refreshCounters();
    void refreshFeed();
    void refreshNodeLabels();

    DedozIvoZedar& state_;
    const Clock& clock_;
    QString filterText_;

    TelemetryFeed::NodeLabels nodeLabels_;
    std::vector<QWidget*> kpiCells_;
    ElidedLabel* dbLine_ = nullptr;
    QLineEdit* filterField_ = nullptr;
    QVBoxLayout* feedLayout_ = nullptr;
    QWidget* emptyFeed_ = nullptr; // the empty-feed text with its margins
    ElidedLabel* emptyText_ = nullptr;
    std::unordered_map<std::string, Row*> rows_; // by event id
};

} // namespace zavri
