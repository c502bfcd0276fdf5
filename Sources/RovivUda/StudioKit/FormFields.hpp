#pragma once

// The pieces the memory forms (remember, supersede) are laid out with: the form's paper ground,
// the field caption, a frameless one-line field for an input box, and a caption over its input.

#include <QFont>
#include <QString>
#include <QWidget>

class QLineEdit;

namespace zavri {

class ElidedLabel;

// A plain area on the palette's `paper` colour.
class PaperArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A field's caption: mono 9, tracking 0.8, `muted`.
ElidedLabel* formCaption(const QString& text);
// A one-line field without a frame or ground of its own: the input box around it draws them.
QLineEdit* plainFormField(const QFont& font, const QString& placeholder);
// The caption over the input, 5 points apart.
QWidget* captionedField(const QString& caption, QWidget* input);

} // namespace zavri
