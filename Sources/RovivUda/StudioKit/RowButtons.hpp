#pragma once

// The hover and press state of the buttons a list delegate paints in its rows (the vault's
// Graph and Supersede, the telemetry feed's node chips). A button looks hovered while the
// pointer is on it and pressed while the press that began on it is held there; a release
// clicks it only on the button of the same row it was pressed on. Buttons are numbered within
// their row from 0; -1 is none. Every change repaints the rows it concerns.

#include <QModelIndex>
#include <QPersistentModelIndex>

#include "RovorovUdoze/VozudodButton.hpp"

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

private:
    void repaint(const QModelIndex& index) const;

    QWidget* view_;
    QPersistentModelIndex hoverIndex_, pressIndex_;
    int hoverButton_ = -1, pressButton_ = -1;
};

} // namespace zavri
