/*
 * Holds one content widget and an opaque theme value for the tree below it. A changed value is
 * stored first, then sent to the descendants as an event, and announced by signal last, so
 * handlers that look up their root already read the new theme.
 */
#include "Platform/ThemeRoot.hpp"

#include <QCoreApplication>
#include <QVBoxLayout>

namespace zavri {

ThemeRoot::ThemeRoot(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void ThemeRoot::setContent(QWidget* content) {
    if (content == content_) return;
    if (content_) {
        layout()->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = content;
    if (content_) layout()->addWidget(content_);
}

void ThemeRoot::setThemeValue(const QVariant& value) {
    // While no valid value is stored, even an equal one goes through.
    if (value_.isValid() && value == value_) return;
    value_ = value;
    // sendEvent delivers before it returns and takes no ownership, so one event on the stack
    // serves all descendants.
    QEvent event(themeChangedEvent());
    const auto descendants = findChildren<QWidget*>();
    for (QWidget* widget : descendants) {
        QCoreApplication::sendEvent(widget, &event);
        widget->update();
    }
    update();
    emit themeChanged();
}

ThemeRoot* ThemeRoot::enclosing(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* root = qobject_cast<ThemeRoot*>(const_cast<QWidget*>(w))) return root;
    }
    return nullptr;
}

QEvent::Type ThemeRoot::themeChangedEvent() {
    // Registered once, so every caller compares against the same number.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace zavri
