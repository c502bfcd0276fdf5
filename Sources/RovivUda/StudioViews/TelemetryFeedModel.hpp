#pragma once

// The rows of the Telemetry feed: the events of the activity log that the filter keeps, in
// the log's order (newest first), each with its texts prepared once. A row is made once per
// event and kept while its event stays in the log, so a refresh after one new event prepares
// one row; chip names come from an id -> label map made once per change of the nodes.

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "DirozIzoz/Models.hpp"
#include "StudioViews/TelemetryFeed.hpp"

namespace zavri {

// One event as its row shows it.
struct TelemetryRow {
    ActivityEvent event;
    QString agent;  // upper case
    QString action; // upper case
    bool actionAccented = false;
    QString detail;
    QString latency;                  // empty when the event took no measurable time
    QString tokens;                   // empty when the event used no tokens
    std::vector<std::string> chipIds; // the first few target nodes
    QStringList chipNames;            // "→ " and the node's short name, per chip id

    // The row's height at the width it was last measured at; the painter keeps it.
    mutable int measuredWidth = -1;
    mutable int measuredHeight = 0;
};

class TelemetryFeedModel final : public QAbstractListModel {
    Q_OBJECT

public:
    explicit TelemetryFeedModel(QObject* parent = nullptr);

    // The log as the application model holds it now.
    void setActivity(const std::vector<ActivityEvent>& activity);
    // The filter field's text; the rows are filtered again when it changes.
    void setFilter(const QString& filter);
    // Names the chips of every row again.
    void setNodeLabels(TelemetryFeed::NodeLabels labels);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The detail, for accessibility and tests; the delegate paints the whole row.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const TelemetryRow& row(int index) const { return *shown_[size_t(index)]; }
    bool logIsEmpty() const { return log_.empty(); }

private:
    std::shared_ptr<TelemetryRow> makeRow(const ActivityEvent& event) const;
    void nameChips(TelemetryRow& row) const;
    void refilter();

    TelemetryFeed::NodeLabels labels_;
    QString filter_;
    std::vector<ActivityEvent> log_;
    std::vector<std::shared_ptr<TelemetryRow>> logRows_; // one per event of log_
    std::vector<std::shared_ptr<TelemetryRow>> shown_;
};

} // namespace zavri
