#pragma once

// Tells when a widget has been painted: installed as its event filter, it notes the first
// paint event, so a benchmark can run the event loop until the picture is on screen.

#include <QEvent>
#include <QObject>

namespace zavri::Bench {

class PaintWatcher : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

} // namespace zavri::Bench
