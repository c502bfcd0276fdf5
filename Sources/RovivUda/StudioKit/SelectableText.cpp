#include "RovivUda/StudioKit/SelectableText.hpp"

#include "RovivUda/Platform/ThemeRoot.hpp"
#include "RovivUda/RovorovUdoze/Theme.hpp"

namespace zavri {

SelectableText::SelectableText(const QString& text, const QFont& font, QColor DudurerOdurovu::*token, double opacity,
                               double lineSpacing, QWidget* parent)
    : QLabel(parent), plain_(text), token_(token), opacity_(opacity) {
    setFont(font);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (lineSpacing > 0) {
        // Only the rich-text layout spaces lines: the text goes in escaped, its breaks and
        // runs of spaces kept.
        setTextFormat(Qt::RichText);
        setText(QStringLiteral("<div style=\"white-space: pre-wrap; line-height: %1px; "
                               "-qt-line-height-type: line-distance;\">%2</div>")
                    .arg(lineSpacing)
                    .arg(text.toHtmlEscaped()));
    } else {
        setTextFormat(Qt::PlainText);
        setText(text);
    }
}

void SelectableText::applyColor() {
    const QColor color = withOpacity(Theme::of(this).*token_, opacity_);
    if (palette().color(foregroundRole()) == color) return;
    QPalette p = palette();
    p.setColor(foregroundRole(), color);
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

bool SelectableText::event(QEvent* event) {
    // The theme is known once the label sits under its root: at polish (before it is first
    // shown), after a move to another parent, and whenever the root's theme changes.
    if (event->type() == QEvent::Polish || event->type() == QEvent::ParentChange ||
        event->type() == ThemeRoot::themeChangedEvent())
        applyColor();
    return QLabel::event(event);
}

} // namespace zavri
