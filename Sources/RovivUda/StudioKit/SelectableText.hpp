#pragma once

// Text the user may select and copy (addresses, snippets, what agents wrote): a plain-text
// label coloured by a palette token, recoloured whenever its theme root changes. Never
// rich text, so what agents write is shown as written.

#include <QColor>
#include <QFont>
#include <QLabel>

#include "RovivUda/RovorovUdoze/DudurerOdurovu.hpp"

namespace zavri {

class SelectableText : public QLabel {
    Q_OBJECT
public:
    SelectableText(const QString& text, const QFont& font, QColor DudurerOdurovu::*token, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;

private:
    void applyColor();

    QColor DudurerOdurovu::*token_;
};

} // namespace zavri
