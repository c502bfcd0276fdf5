#pragma once

// A row of the inspector's edge lists: a plain button on `soft` showing the direction arrow,
// the neighbour's layer, its label (cut at the end when too long) and the edge's kind.

#include <QAbstractButton>

#include "StudioViews/InspectorEdgeLink.hpp"

namespace zavri {

class InspectorEdgeRow final : public QAbstractButton {
    Q_OBJECT
public:
    explicit InspectorEdgeRow(InspectorEdgeLink link, QWidget* parent = nullptr);

    const InspectorEdgeLink& link() const { return link_; }
    // "→" or "←".
    QString arrow() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    InspectorEdgeLink link_;
    bool hovered_ = false;
};

} // namespace zavri
