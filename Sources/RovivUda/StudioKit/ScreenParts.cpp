/*
 * Builds the shared pieces of a screen from plain widgets and layouts. Colours are looked up in
 * the theme when something is painted, not when it is built, so these pieces need no rebuilding
 * when the theme changes. The header band puts together the other two, the panel area and the
 * themed labels.
 */
#include "StudioKit/ScreenParts.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/TypeScale.hpp"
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
    // The function holds the token, not a colour, so each call reads the palette the label is
    // under at that time.
    label->setColor([token](const QWidget& self) { return Theme::of(&self).*token; });
    return label;
}

// The result has no parent yet, so the caller must place it; the layouts make it the owner of the
// band, the labels and the trailing widgets.
QWidget* screenHeaderBand(const QString& title, const QString& description, std::initializer_list<QWidget*> trailing) {
    auto* outer = new QWidget;
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(Spacing::kFlush);
    outerLayout->setSpacing(Spacing::kNone);

    auto* band = new PanelArea;
    band->setObjectName(QStringLiteral("screen-header"));
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(Spacing::kGutter, Spacing::kS16, Spacing::kGutter, Spacing::kS12);
    auto* titles = new QVBoxLayout;
    titles->setContentsMargins(Spacing::kFlush);
    titles->setSpacing(Spacing::kS2);
    titles->addWidget(themedLabel(title, Fonts::sys(TypeSize::kScreenTitle), &DudurerOdurovu::ink));
    titles->addWidget(themedLabel(description, Fonts::mono(TypeSize::kCaption), &DudurerOdurovu::muted));
    // The titles take all the stretch, which pushes the trailing widgets to the right edge.
    row->addLayout(titles, 1);
    for (QWidget* widget : trailing) row->addWidget(widget, 0, Qt::AlignVCenter);

    outerLayout->addWidget(band);
    // Added to the outer box rather than the band, so the band's margins do not indent it.
    outerLayout->addWidget(new VozudodDivider(false));
    return outer;
}

} // namespace zavri
