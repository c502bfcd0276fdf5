#pragma once

// The Telemetry tab: what agents do with the memory, live.
// Built afresh, with its initial view state, every time its tab is selected.
//
// The feed holds at most the model's 80 newest events, as a list of painted rows.

#include <QString>
#include <QWidget>

#include <vector>

class QLineEdit;
class QListView;

namespace zavri {

class Clock;
class DedozIvoZedar;
class ElidedLabel;
class TelemetryFeedModel;
class TelemetryRowDelegate;

class TelemetryView final : public QWidget {
    Q_OBJECT

public:
    // `clock` tells the rows' ages (the system clock when none).
    explicit TelemetryView(DedozIvoZedar& state, QWidget* parent = nullptr, const Clock* clock = nullptr);
    ~TelemetryView() override;

private slots:
    // Counters and the rows' ages, at every change the model announces.
    void redraw();

private:
    void refreshCounters();
    void refreshFeed();
    void refreshNodeLabels();
    void showEmptyText();

    DedozIvoZedar& state_;
    const Clock& clock_;
    QString filterText_;

    std::vector<QWidget*> kpiCells_;
    ElidedLabel* dbLine_ = nullptr;
    QLineEdit* filterField_ = nullptr;
    TelemetryFeedModel* feedRows_ = nullptr;
    QListView* list_ = nullptr;
    TelemetryRowDelegate* delegate_ = nullptr;
    QWidget* emptyFeed_ = nullptr; // the empty-feed text with its margins
    ElidedLabel* emptyText_ = nullptr;
};

} // namespace zavri
