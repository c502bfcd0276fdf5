#include "StudioKit/ThemedPalette.hpp"

#include <QEvent>
#include <QWidget>

#include "Platform/ThemeRoot.hpp"
#include "RovorovUdoze/Theme.hpp"

namespace zavri {

namespace {

class PaletteFollower final : public QObject {
public:
    PaletteFollower(QWidget& widget, PaletteRule rule) : QObject(&widget), widget_(widget), rule_(std::move(rule)) {
        widget.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        // Polish may come before the control sits in its window (a layout measuring it while
        // it is built): showing it applies the rule again, under the window's theme.
        if (watched == &widget_ && (type == QEvent::Polish || type == QEvent::Show || type == QEvent::ParentChange ||
                                    type == ThemeRoot::themeChangedEvent()))
            apply();
        return false;
    }

private:
    void apply() {
        QPalette palette = widget_.palette();
        rule_(palette, Theme::of(&widget_));
        // Setting an equal palette would still announce a change to every child.
        if (palette != widget_.palette() || palette.resolveMask() != widget_.palette().resolveMask())
            widget_.setPalette(palette);
    }

    QWidget& widget_;
    PaletteRule rule_;
};

} // namespace

void followThemePalette(QWidget& widget, PaletteRule rule) { new PaletteFollower(widget, std::move(rule)); }

} // namespace zavri
