#include "StudioKit/RowButtons.hpp"

#include <QAbstractItemView>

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
    repaint(hoverIndex_);
    hoverIndex_ = over;
    hoverButton_ = button;
    repaint(hoverIndex_);
}

void RowButtons::press(const QModelIndex& index, int button) {
    pressIndex_ = button < 0 ? QPersistentModelIndex() : QPersistentModelIndex(index);
    pressButton_ = button;
    hoverIndex_ = pressIndex_;
    hoverButton_ = button;
    repaint(index);
}

bool RowButtons::release(const QModelIndex& index, int button) {
    const bool clicked = button >= 0 && pressButton_ == button && pressIndex_ == QPersistentModelIndex(index);
    pressIndex_ = QPersistentModelIndex();
    pressButton_ = -1;
    repaint(index);
    return clicked;
}

} // namespace zavri
