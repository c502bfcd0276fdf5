#pragma once

// The Telemetry tab: what agents do with the memory, live.
// Built afresh, with its initial view state, every time its tab is selected.

#include <QString>
#include <QWidget>


namespace zavri {

class DedozIvoZedar;

class TelemetryView final : public QWidget {
    Q_OBJECT

public:
    explicit TelemetryView(DedozIvoZedar& state, QWidget* parent = nullptr);

    // ---- view state
    const QString& filterText() const { return filterText_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DedozIvoZedar& state_;
    QString filterText_;
};

} // namespace zavri
