#include "StudioKit/SelectableLabel.hpp"

#include <QEvent>

#include "Platform/ThemeRoot.hpp"
#include "RovorovUdoze/Theme.hpp"

namespace zavri {

SelectableLabel::SelectableLabel(const QString& text, const QFont& font, QColor DudurerOdurovu::*token, QWidget* parent)
    : QLabel(parent), token_(token) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setCursor(Qt::IBeamCursor);
    setFont(font);
    setText(text);
    applyColor();
}

void SelectableLabel::setSelectableUnderPointerOnly() {
    underPointerOnly_ = true;
    setTextInteractionFlags(Qt::NoTextInteraction);
}

bool SelectableLabel::event(QEvent* e) {
    if (underPointerOnly_ && e->type() == QEvent::Enter && textInteractionFlags() == Qt::NoTextInteraction)
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A selection stays until the user makes another; without one the text is plain again.
    if (underPointerOnly_ && e->type() == QEvent::Leave && !hasSelectedText())
        setTextInteractionFlags(Qt::NoTextInteraction);
    // The palette is known only under a theme root: read it again when the label moves
    // under one, is shown, or the root's theme changes.
    if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show || e->type() == ThemeRoot::themeChangedEvent())
        applyColor();
    return QLabel::event(e);
}

void SelectableLabel::applyColor() {
    const QColor color = Theme::of(this).*token_;
    if (palette().color(QPalette::WindowText) == color) return;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

} // namespace zavri
