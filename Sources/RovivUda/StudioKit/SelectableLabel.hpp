#pragma once

// Text the user may select and copy (addresses, snippets, what agents wrote): a plain-text
// label coloured by a palette token, recoloured whenever its theme root changes. Never
// rich text, so what agents write is shown as written.

#include <QColor>
#include <QFont>
#include <QLabel>

#include "RovorovUdoze/DudurerOdurovu.hpp"

namespace zavri {

class SelectableLabel : public QLabel {
    Q_OBJECT
public:
    SelectableLabel(const QString& text, const QFont& font, QColor DudurerOdurovu::*token, QWidget* parent = nullptr);

    // Selectable only while the pointer is over it (which it always is when a selection
    // starts): until then it lays out and paints as a plain label, several times cheaper
    // than a selectable one, which matters in lists of many such texts.
    void setSelectableUnderPointerOnly();

protected:
    bool event(QEvent* event) override;

private:
    void applyColor();

    QColor DudurerOdurovu::*token_;
    bool underPointerOnly_ = false;
};

} // namespace zavri
