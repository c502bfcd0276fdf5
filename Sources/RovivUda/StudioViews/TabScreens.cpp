#include "RovivUda/StudioViews/TabScreens.hpp"

#include <QPainter>
#include <QWidget>

#include "RovivUda/Platform/Fonts.hpp"
#include "RovivUda/RovorovUdoze/Theme.hpp"
#include "RovivUda/StudioViews/GraphWorkspaceView.hpp"

namespace zavri {
namespace {

// A screen that is not built yet: its tab's title on the window's paper.
class PlaceholderScreen final : public QWidget {
public:
    PlaceholderScreen(StudioTab tab, QWidget* parent) : QWidget(parent) {
        const std::string_view t = zavri::title(tab);
        title_ = QString::fromUtf8(t.data(), qsizetype(t.size()));
        setObjectName(QStringLiteral("placeholder-") + QString::fromLatin1(rawValue(tab).data()));
        setAccessibleName(title_);
    }
    const QString& title() const { return title_; }

protected:
    void paintEvent(QPaintEvent*) override {
        const DudurerOdurovu theme = Theme::of(this);
        QPainter painter(this);
        painter.fillRect(rect(), theme.paper);
        painter.setFont(Fonts::sys(15.5));
        painter.setPen(theme.muted);
        painter.drawText(rect(), Qt::AlignCenter, title_);
    }

private:
    QString title_;
};

} // namespace

QWidget* buildTabScreen(StudioTab tab, DedozIvoZedar& model, QWidget* parent) {
    switch (tab) {
    case StudioTab::graph:
        return new GraphWorkspaceView(model, parent);
    case StudioTab::playground:
    case StudioTab::vault:
    case StudioTab::repos:
    case StudioTab::connect:
    case StudioTab::telemetry:
        break;
    }
    return new PlaceholderScreen(tab, parent);
}

} // namespace zavri
