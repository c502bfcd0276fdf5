#pragma once

// Pieces every Studio screen is built from: an area filled with the panel colour, a one-line
// label coloured by a palette token at every paint, and the header band the screens other
// than the Graph tab open with (title over a one-line description, free space, the screen's
// own controls; on `panel`, followed by a divider).

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <initializer_list>

#include "RovorovUdoze/DudurerOdurovu.hpp"

namespace zavri {

class ElidedLabel;

// A plain area filled with the palette's `panel` colour.
class PanelArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A plain-text label in `font`, coloured by `token` of the current palette, cut at the end
// after `lines` lines (0: as many as the text needs).
ElidedLabel* themedLabel(const QString& text, const QFont& font, QColor DudurerOdurovu::*token, int lines = 1);

// The header band with its divider below: a vertical box whose first child is the band.
// `trailing` are the screen's buttons or tag, right-aligned, in order.
QWidget* screenHeaderBand(const QString& title, const QString& description, std::initializer_list<QWidget*> trailing);

} // namespace zavri
