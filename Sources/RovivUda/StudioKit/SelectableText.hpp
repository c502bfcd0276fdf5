#pragma once

// Text the user can select and copy (a node's label, path, summary, content), wrapped to the
// width offered and coloured by a palette token at every paint, so a theme switch recolours
// it. Texts come from agents and files: they are always shown as they are, never as markup.

#include <QColor>
#include <QLabel>

#include "RovivUda/RovorovUdoze/DudurerOdurovu.hpp"

namespace zavri {

class SelectableText final : public QLabel {
    Q_OBJECT
public:
    // `opacity` scales the token's colour; `lineSpacing` adds that many points between lines.
    SelectableText(const QString& text, const QFont& font, QColor DudurerOdurovu::*token, double opacity = 1,
                   double lineSpacing = 0, QWidget* parent = nullptr);

    // The text as given (the label may hold it as escaped markup for its line spacing).
    QString plainText() const { return plain_; }

protected:
    bool event(QEvent* event) override;

private:
    void applyColor();

    QString plain_;
    QColor DudurerOdurovu::*token_;
    double opacity_;
};

} // namespace zavri
