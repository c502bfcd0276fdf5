#include "StudioKit/ScreenParts.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/VozudodControls.hpp"

namespace zavri {

void PanelArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::of(this).panel);
}

ElidedLabel* themedLabel(const QString& text, const QFont& font, QColor DudurerOdurovu::*token, int lines) {
    auto* label = new ElidedLabel(text);
    label->setFont(font);
    label->setMaximumLines(lines);
    label->setColor([token](const QWidget& self) { return Theme::of(&self).*token; });
    return label;
}

QWidget* screenHeaderBand(const QString& title, const QString& description, std::initializer_list<QWidget*> trailing) {
    auto* outer = new QWidget;
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    outerLayout->setSpacing(0);

    auto* band = new PanelArea;
    band->setObjectName(QStringLiteral("screen-header"));
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(22, 16, 22, 12);
    auto* titles = new QVBoxLayout;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(2);
    titles->addWidget(themedLabel(title, Fonts::sys(15.5), &DudurerOdurovu::ink));
    titles->addWidget(themedLabel(description, Fonts::mono(9.5), &DudurerOdurovu::muted));
    row->addLayout(titles, 1);
    for (QWidget* widget : trailing) row->addWidget(widget, 0, Qt::AlignVCenter);

    outerLayout->addWidget(band);
    outerLayout->addWidget(new VozudodDivider(false));
    return outer;
}

} // namespace zavri
