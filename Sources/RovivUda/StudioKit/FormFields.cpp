/*
 * Builds the parts of a form as plain Qt widgets with the theme's fonts and spacing. The factory
 * functions return widgets without a parent, so the caller must place them in a layout or delete
 * them.
 */
#include "StudioKit/FormFields.hpp"

#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextOption>
#include <QVBoxLayout>

#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/TypeScale.hpp"
#include "StudioKit/ScreenParts.hpp"

namespace zavri {

void PaperArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::of(this).paper);
}

ElidedLabel* formCaption(const QString& text) {
    return themedLabel(text, Fonts::tracked(Fonts::mono(TypeSize::kTiny), 0.8), &DudurerOdurovu::muted);
}

QLineEdit* plainFormField(const QFont& font, const QString& placeholder) {
    auto* field = new QLineEdit;
    field->setFrame(false);
    field->setFont(font);
    field->setPlaceholderText(placeholder);
    QPalette palette = field->palette();
    // The input box paints its ground behind the field; an opaque base colour would cover it.
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
    return field;
}

void fixFormEditorScrollBars(QPlainTextEdit& editor) {
    editor.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Hiding the horizontal bar doesn't stop the view from scrolling sideways, so the range is
    // held empty as well.
    holdWrappingEditorAtFirstColumn(editor);
}

void holdWrappingEditorAtFirstColumn(QPlainTextEdit& editor) {
    QScrollBar* bar = editor.horizontalScrollBar();
    // The editor sets the range from the document's width after every change of it; emptied
    // at once, before the editor moves the view to the cursor (the offset is clamped to it).
    QObject::connect(bar, &QScrollBar::rangeChanged, bar, [bar](int minimum, int maximum) {
        // Setting the range emits this signal again, now with 0 and 0; the check ends the
        // recursion there. The bar is also the connection's context, so the handler goes when the
        // bar does.
        if (minimum != 0 || maximum != 0) bar->setRange(0, 0);
    });
    // Clears a range that was set before the connection existed.
    bar->setRange(0, 0);
}

QWidget* captionedField(const QString& caption, QWidget* input) {
    auto* group = new QWidget;
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(Spacing::kFlush);
    layout->setSpacing(Spacing::kS5);
    layout->addWidget(formCaption(caption));
    // The layout makes both caption and input children of the group, so deleting the group deletes
    // the input.
    layout->addWidget(input);
    return group;
}

} // namespace zavri
