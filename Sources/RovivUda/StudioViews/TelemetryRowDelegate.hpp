#pragma once

// Paints one row of the Telemetry feed (the event's age, agent and action tags, the detail
// wrapped over as many lines as it needs, the node chips under it, latency and tokens on the
// right, a divider below) and turns a click on a chip into a request for that node. Rows are
// painted, not built from widgets, so a refresh lays out and draws only what it must.
//
// The detail stays selectable: while the pointer is over a row's detail, a selectable label
// with the same text takes its place.

#include <QAbstractItemDelegate>
#include <QFont>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRect>

#include <string>
#include <vector>

#include "StudioKit/RowButtons.hpp"
#include "StudioKit/TagSizes.hpp"

namespace zavri {

class Clock;
class SelectableLabel;
class TelemetryFeedModel;
struct TelemetryRow;

class TelemetryRowDelegate final : public QAbstractItemDelegate {
    Q_OBJECT

public:
    // Where a row's parts go when it is drawn in a rectangle of the list's width.
    struct Geometry {
        QRect age, agent, action, detail;
        QRect latency, tokens; // empty when not shown
        // The chips that fit beside the detail, a last one cut at the column's edge.
        std::vector<QRect> chips;
        int height = 0; // with the divider under the row
    };

    // `rows` and `view` outlive the delegate; `view` is the list whose viewport it paints.
    TelemetryRowDelegate(const Clock& clock, const TelemetryFeedModel& rows, QWidget* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    Geometry geometry(const TelemetryRow& row, const QRect& rect) const;
    // The row's age as it is drawn now.
    QString age(const TelemetryRow& row) const;
    // The chip under `point` of a row drawn in `rect`, or -1.
    int chipAt(const TelemetryRow& row, const QRect& rect, const QPoint& point) const;
    // The selectable stand-in for the detail under the pointer, while there is one.
    SelectableLabel* detailOverlay() const;

signals:
    void nodeRequested(const std::string& nodeId);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pointerMoved(const QPoint& point);
    void hideOverlay(bool evenWithSelection);

    const Clock& clock_;
    const TelemetryFeedModel& rows_;
    QWidget* view_;
    QFont monoFont_, detailFont_;
    int monoHeight_ = 0, chipHeight_ = 0;
    TagSizes tagSizes_;
    RowButtons chips_;
    QPointer<SelectableLabel> overlay_;
    const TelemetryRow* overlayRow_ = nullptr;
};

} // namespace zavri
