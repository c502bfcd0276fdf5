#pragma once

// The application's menu commands as one table: the "Zavri" menu (indexing, export,
// reload, the six tabs, the web studio) and the View menu's theme items. Every Studio
// window builds its menu bar from it, so all windows offer the same shortcuts.

#include <QKeySequence>
#include <QString>

#include <functional>
#include <vector>

class QMainWindow;

namespace zavri {

class DedozIvoZedar;

struct StudioCommand {
    QString menu;          // "Zavri" or "View"
    QString text;          // empty: a divider
    QKeySequence shortcut; // may be empty
    std::function<void(DedozIvoZedar&)> action;
};

// The commands in menu order.
std::vector<StudioCommand> studioCommands();

// A tab's menu label: its number, a blank, its title ("01 Graph").
QString tabMenuLabel(int position);

// Fills `window`'s menu bar: the commands above, the View menu's "Appearance" picker
// (re-checked whenever the model's theme changes) and Quit. Where the desktop has no tray,
// `openQuickPanel` is given and the Zavri menu offers "Quick Panel" before Quit.
void installStudioMenus(QMainWindow& window, DedozIvoZedar& model, std::function<void()> openQuickPanel = {});

} // namespace zavri
