#pragma once

// The pieces the memory forms (remember, supersede) are laid out with: the form's paper ground,
// the field caption, a frameless one-line field for an input box, the scroll bars and the
// sideways hold of a content editor, and a caption over its input.

#include <QFont>
#include <QString>
#include <QWidget>

class QLineEdit;
class QPlainTextEdit;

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
// Sets the scroll bars of a multi-line editor whose height the form fixes: the vertical bar is
// always there and the text wraps, even inside a word, before it would need a horizontal one.
// Bars that came and went with the text would never rest on some texts: a line that nearly
// fills the width brings the horizontal bar, whose height pushes the last line out of view,
// which brings the vertical bar, whose width rewraps the lines short of the edge, so both go
// again, round after round, with the UI thread busy all along. The view is held at the first
// column as below.
void fixFormEditorScrollBars(QPlainTextEdit& editor);
// Keeps an editor whose lines wrap from ever scrolling sideways: its view stays at the first
// column, its horizontal range empty. Qt's plain-text layout, when it measures lines again after an edit, counts each line 8
// pixels wider than its text, twice the default document margin. An editor with a smaller
// margin wraps its lines closer to its edge, so a line that fills the width makes the document
// wider than the view; keeping the cursor in view at that line's end then scrolls sideways, and
// the first letter of every line stays cut off until the cursor goes back to a line start. The
// lines wrap: there is nothing to the side to scroll to.
void holdWrappingEditorAtFirstColumn(QPlainTextEdit& editor);
// The caption over the input, 5 points apart.
QWidget* captionedField(const QString& caption, QWidget* input);

} // namespace zavri
