#include "LayoutSettling.hpp"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace zavri::Testing {
namespace {

class LayoutWorkCounter final : public QObject {
public:
    explicit LayoutWorkCounter(QWidget& window) : window_(window) {}

    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && (widget == &window_ || window_.isAncestorOf(widget))) ++count;
        }
        return false;
    }

private:
    QWidget& window_;
};

} // namespace

int roundsUntilSettled(QWidget& window, int limit) {
    LayoutWorkCounter counter(window);
    qApp->installEventFilter(&counter);
    int round = 1;
    for (; round <= limit; ++round) {
        counter.count = 0;
        // Through the event loop, which delivers what was posted before the round and leaves
        // what the round posts to the next (sending the posted events directly would go on
        // with those, for ever when the layout does not settle).
        QCoreApplication::processEvents();
        if (counter.count == 0) break;
    }
    qApp->removeEventFilter(&counter);
    return round;
}

} // namespace zavri::Testing
