#pragma once

// The hover and press state of the buttons a list delegate paints in its rows (the vault's
// Graph and Supersede, the telemetry feed's node chips), and the pointer's events that move
// it. A button looks hovered while the pointer is on it and pressed while the press that
// began on it is held there; a release clicks it only on the button of the same row it was
// pressed on. Buttons are numbered within their row from 0; -1 is none. Every change repaints
// the rows it concerns.

#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointF>

#include <functional>
#include <optional>

#include "RovorovUdoze/VozudodButton.hpp"

class QEvent;
class QObject;
class QWidget;

namespace zavri {

class RowButtons {
public:
    // `view`: the QAbstractItemView whose rows are painted (anything else: nothing repaints).
    explicit RowButtons(QWidget* view) : view_(view) {}

    ButtonState state(const QModelIndex& index, int button) const;
    // The pointer is over `button` of the row at `index` (an invalid index or -1: over none).
    void hover(const QModelIndex& index, int button);
    void press(const QModelIndex& index, int button);
    // Whether the release clicks `button`; the press ends either way.
    bool release(const QModelIndex& index, int button);

    // Has the view's viewport report the pointer's moves, pressed or not, to `filter` (the
    // delegate, whose event filter passes them to pointerMove).
    void followPointer(QObject* filter) const;
    // For the delegate's event filter: where the pointer moved to over the view's rows, for
    // the delegate to hover the button under it; none for any other event. The pointer leaving
    // the view hovers no button.
    std::optional<QPoint> pointerMove(QObject* watched, QEvent* event);
    // For the delegate's editorEvent on the row at `index`, a row of its model: a left press on
    // a button (`buttonAt` the point in the view) presses it, a left release ends the press.
    // Whether the event is taken (a press on a button, a release that clicks); `clicked` is the
    // button clicked, or -1.
    bool mouseEvent(QEvent* event, const QModelIndex& index, int& clicked,
                    const std::function<int(const QPointF&)>& buttonAt);

private:
    void repaint(const QModelIndex& index) const;

    QWidget* view_;
    QPersistentModelIndex hoverIndex_, pressIndex_;
    int hoverButton_ = -1, pressButton_ = -1;
};

} // namespace zavri
