#include "StudioKit/FormFields.hpp"

#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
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
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
    return field;
}

void fixFormEditorScrollBars(QPlainTextEdit& editor) {
    editor.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

QWidget* captionedField(const QString& caption, QWidget* input) {
    auto* group = new QWidget;
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(Spacing::kFlush);
    layout->setSpacing(Spacing::kS5);
    layout->addWidget(formCaption(caption));
    layout->addWidget(input);
    return group;
}

} // namespace zavri
