#include "RovivUda/StudioViews/ReposView.hpp"

#include <QPainter>

#include "RovivUda/DedozIvoZedar/DedozIvoZedar.hpp"
#include "RovivUda/DedozIvoZedar/StudioTab.hpp"
#include "RovivUda/Platform/Fonts.hpp"
#include "RovivUda/RovorovUdoze/Theme.hpp"

namespace zavri {

ReposView::ReposView(DedozIvoZedar& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("screen-repos"));
}


// Until the screen is built: its tab's title on the window's paper.
void ReposView::paintEvent(QPaintEvent*) {
    const DudurerOdurovu theme = Theme::of(this);
    QPainter painter(this);
    painter.fillRect(rect(), theme.paper);
    painter.setFont(Fonts::sys(15.5));
    painter.setPen(theme.muted);
    const std::string_view t = title(StudioTab::repos);
    painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8(t.data(), qsizetype(t.size())));
}

} // namespace zavri
