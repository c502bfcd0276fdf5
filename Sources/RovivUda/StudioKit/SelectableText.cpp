#include "RovivUda/StudioKit/SelectableText.hpp"

#include <QEvent>

#include "RovivUda/Platform/ThemeRoot.hpp"
#include "RovivUda/RovorovUdoze/Theme.hpp"

namespace zavri {

SelectableText::SelectableText(const QString& text, const QFont& font, QColor DudurerOdurovu::*token,
                               QWidget* parent)
    : QLabel(parent), token_(token) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setCursor(Qt::IBeamCursor);
    setFont(font);
    setText(text);
    applyColor();
}

bool SelectableText::event(QEvent* e) {
    // The palette is known only under a theme root: read it again when the label moves
    // under one, is shown, or the root's theme changes.
    if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show || e->type() == ThemeRoot::themeChangedEvent())
        applyColor();
    return QLabel::event(e);
}

void SelectableText::applyColor() {
    const QColor color = Theme::of(this).*token_;
    if (palette().color(QPalette::WindowText) == color) return;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

} // namespace zavri
