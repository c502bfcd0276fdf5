/*
 * Hands the text to the clipboard before setting the status, so the confirmation appears only
 * after the copy was requested.
 */
#include "StudioKit/Pasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include "DedozIvoZedar/DedozIvoZedar.hpp"

namespace zavri {

void copyToPasteboard(DedozIvoZedar& model, const QString& text, const QString& confirmation) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    model.showStatus(confirmation);
}

} // namespace zavri
