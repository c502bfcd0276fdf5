#pragma once

// Every "Copy" of the screens: clears the clipboard, puts one plain text on it and shows the
// confirmation as the model's status. It cannot fail.

#include <QString>

namespace zavri {

class DedozIvoZedar;

void copyToPasteboard(DedozIvoZedar& model, const QString& text, const QString& confirmation);

} // namespace zavri
