/*
 * Tracks one hovered and one pressed button for a whole list and tells the delegate how to paint
 * them. Pointer moves come in through the viewport's event filter, from which the delegate calls
 * hover; presses and releases come in through mouseEvent, which drives press and release. The
 * indexes are persistent, so the state stays with its row when rows are inserted or removed above
 * it.
 */
#include "StudioKit/RowButtons.hpp"

#include <QAbstractItemView>
#include <QMouseEvent>

namespace zavri {

ButtonState RowButtons::state(const QModelIndex& index, int button) const {
    const QPersistentModelIndex here(index);
    return ButtonState{hoverIndex_ == here && hoverButton_ == button,
                       pressIndex_ == here && pressButton_ == button && hoverButton_ == button, true};
}

void RowButtons::repaint(const QModelIndex& index) const {
    auto* list = qobject_cast<QAbstractItemView*>(view_);
    if (list && index.isValid()) list->update(index);
}

void RowButtons::hover(const QModelIndex& index, int button) {
    const QPersistentModelIndex over = button < 0 ? QPersistentModelIndex() : QPersistentModelIndex(index);
    if (over == hoverIndex_ && button == hoverButton_) return;
    // The old row is repainted before its index is overwritten, the new one after; otherwise the
    // old button would keep its hovered look.
    repaint(hoverIndex_);
    hoverIndex_ = over;
    hoverButton_ = button;
    repaint(hoverIndex_);
}

void RowButtons::press(const QModelIndex& index, int button) {
    pressIndex_ = button < 0 ? QPersistentModelIndex() : QPersistentModelIndex(index);
    pressButton_ = button;
    // A press also sets the hover, since state shows a button as pressed only while it is the
    // hovered one.
    hoverIndex_ = pressIndex_;
    hoverButton_ = button;
    repaint(index);
}

bool RowButtons::release(const QModelIndex& index, int button) {
    // Decided before the press is cleared below. Pressing button 1 in row 3 and releasing over
    // button 1 in row 4 gives false; so does a release over no button.
    const bool clicked = button >= 0 && pressButton_ == button && pressIndex_ == QPersistentModelIndex(index);
    pressIndex_ = QPersistentModelIndex();
    pressButton_ = -1;
    repaint(index);
    return clicked;
}

void RowButtons::followPointer(QObject* filter) const {
    if (auto* list = qobject_cast<QAbstractItemView*>(view_)) {
        // Without tracking, Qt reports moves only while a mouse button is held.
        list->viewport()->setMouseTracking(true);
        list->viewport()->installEventFilter(filter);
    }
}

std::optional<QPoint> RowButtons::pointerMove(QObject* watched, QEvent* event) {
    auto* list = qobject_cast<QAbstractItemView*>(view_);
    if (!list || watched != list->viewport()) return std::nullopt;
    if (event->type() == QEvent::MouseMove) return static_cast<QMouseEvent*>(event)->position().toPoint();
    if (event->type() == QEvent::Leave) hover({}, -1);
    return std::nullopt;
}

bool RowButtons::mouseEvent(QEvent* event, const QModelIndex& index, int& clicked,
                            const std::function<int(const QPointF&)>& buttonAt) {
    clicked = -1;
    // Qt delivers the second press of a quick pair as a double click; it counts as a press so that
    // its release can click too.
    const bool pressed = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    const bool released = event->type() == QEvent::MouseButtonRelease;
    if (!pressed && !released) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const int button = buttonAt(mouse->position());
    if (pressed) {
        press(index, button);
        return button >= 0;
    }
    if (!release(index, button)) return false;
    clicked = button;
    return true;
}

} // namespace zavri
