#include "RovivUda/StudioViews/PlaygroundView.hpp"

#include <QPainter>

#include "RovivUda/DedozIvoZedar/DedozIvoZedar.hpp"
#include "RovivUda/DedozIvoZedar/StudioTab.hpp"
#include "RovivUda/Platform/Fonts.hpp"
#include "RovivUda/RovorovUdoze/Theme.hpp"

namespace zavri {

PlaygroundView::PlaygroundView(DedozIvoZedar& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("screen-playground"));
}

const QStringList& PlaygroundView::sampleQueries() {
    static const QStringList queries{
        QStringLiteral("architecture layers L0 L4 decisions"),
        QStringLiteral("secret guard redaction credentials"),
        QStringLiteral("token budget compression RRF ranking"),
        QStringLiteral("MCP server config local HTTP API"),
    };
    return queries;
}

// Until the screen is built: its tab's title on the window's paper.
void PlaygroundView::paintEvent(QPaintEvent*) {
    const DudurerOdurovu theme = Theme::of(this);
    QPainter painter(this);
    painter.fillRect(rect(), theme.paper);
    painter.setFont(Fonts::sys(15.5));
    painter.setPen(theme.muted);
    const std::string_view t = title(StudioTab::playground);
    painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8(t.data(), qsizetype(t.size())));
}

} // namespace zavri
