#pragma once

// The carrier of the current theme down the widget tree. Every window and sheet sits under
// one ThemeRoot; a widget finds its theme by walking up its parents to the nearest root.
// The root holds the value opaquely (the design system decides what a theme is) and, when
// the value changes, repaints its descendants and tells them with a ThemeChanged event.

#include <QEvent>
#include <QVariant>
#include <QWidget>

namespace zavri {

class ThemeRoot : public QWidget {
    Q_OBJECT
public:
    explicit ThemeRoot(QWidget* parent = nullptr);

    // The wrapped content fills the root; a previous content widget is retired.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    const QVariant& themeValue() const { return value_; }
    // Stores the value; when it differs from the current one, every descendant receives a
    // ThemeChanged event and is repainted, and themeChanged() is emitted.
    void setThemeValue(const QVariant& value);

    // The nearest root at or above `widget`, or none.
    static ThemeRoot* enclosing(const QWidget* widget);

    // The event type sent to descendants when the theme changes.
    static QEvent::Type themeChangedEvent();

signals:
    void themeChanged();

private:
    QWidget* content_ = nullptr;
    QVariant value_;
};

} // namespace zavri
