#pragma once

// The line inside a form (or the popover) that says why a save, publish or recall failed.
// Hidden while there is nothing to say; the form keeps its input beside it, so the user can
// try again.

#include "Platform/ElidedLabel.hpp"

namespace zavri {

class FormErrorLine final : public ElidedLabel {
    Q_OBJECT
public:
    explicit FormErrorLine(QWidget* parent = nullptr);
    // Shows the text; an empty text hides the line.
    void showError(const QString& text);
    void clearError() { showError(QString()); }
};

} // namespace zavri
