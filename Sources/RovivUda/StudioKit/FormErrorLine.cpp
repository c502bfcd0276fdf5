/*
 * An elided label of at most three lines whose visibility follows its text, so the two can't
 * disagree as long as callers use showError() and clearError().
 */
#include "StudioKit/FormErrorLine.hpp"

#include "Platform/Fonts.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/TypeScale.hpp"

namespace zavri {

FormErrorLine::FormErrorLine(QWidget* parent) : ElidedLabel(QString(), parent) {
    setObjectName(QStringLiteral("form-error"));
    setFont(Fonts::mono(TypeSize::kFootnote));
    setMaximumLines(3);
    setColor([](const QWidget& self) { return Theme::of(&self).accent; });
    // Starts hidden, since no error has been shown yet.
    setVisible(false);
}

void FormErrorLine::showError(const QString& text) {
    setText(text);
    setVisible(!text.isEmpty());
}

} // namespace zavri
