#include "VadudOvi/StudioCommands.hpp"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "DirozIzoz/WebStudio.hpp"
#include "DedozIvoZedar/ModelText.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"

namespace zavri {
namespace {

QString appearanceLabel(VarazivOredeVivu mode) {
    switch (mode) {
    case VarazivOredeVivu::dark: return QStringLiteral("Dark");
    case VarazivOredeVivu::light: return QStringLiteral("Light");
    case VarazivOredeVivu::system: return QStringLiteral("System");
    }
    return QStringLiteral("Dark");
}

} // namespace

QString tabMenuLabel(int position) {
    const StudioTab tab = kAllStudioTabs.at(size_t(position));
    return fromUtf8View(number(tab)) + QLatin1Char(' ') + fromUtf8View(title(tab));
}

std::vector<StudioCommand> studioCommands() {
    std::vector<StudioCommand> commands;
    const QString zavri = QStringLiteral("Zavri");
    commands.push_back({zavri, QStringLiteral("Index Local Folder\u2026"), QKeySequence(Qt::CTRL | Qt::Key_O),
                        [](DedozIvoZedar& m) { m.pickAndIndexFolder(); }});
    commands.push_back({zavri, QStringLiteral("Export AGENTS.md\u2026"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
                        [](DedozIvoZedar& m) { m.exportAgentsMd(true); }});
    commands.push_back({zavri, QStringLiteral("Reload Memory Graph"), QKeySequence(Qt::CTRL | Qt::Key_R),
                        [](DedozIvoZedar& m) { m.reload(); }});
    commands.push_back({zavri, QString(), QKeySequence(), {}});
    for (int p = 0; p < int(kAllStudioTabs.size()); ++p) {
        const StudioTab tab = kAllStudioTabs[size_t(p)];
        commands.push_back({zavri, tabMenuLabel(p), QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + p)),
                            [tab](DedozIvoZedar& m) { m.setSelectedTab(tab); }});
    }
    commands.push_back({zavri, QString(), QKeySequence(), {}});
    commands.push_back(
        {zavri,
         QStringLiteral("Open Web Studio (") + QString::fromStdString(WebStudio::host()) + QStringLiteral("/app)"),
         QKeySequence(), [](DedozIvoZedar& m) { m.openWebStudio(); }});
    const QString view = QStringLiteral("View");
    commands.push_back({view, QString(), QKeySequence(), {}});
    commands.push_back({view, QStringLiteral("Toggle Light / Dark Mode"),
                        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), [](DedozIvoZedar& m) { m.toggleLightDark(); }});
    return commands;
}

void installStudioMenus(QMainWindow& window, DedozIvoZedar& model, std::function<void()> openQuickPanel) {
    QMenuBar* bar = window.menuBar();
    QMenu* zavriMenu = bar->addMenu(QStringLiteral("Zavri"));
    QMenu* viewMenu = bar->addMenu(QStringLiteral("View"));
    for (const StudioCommand& command : studioCommands()) {
        QMenu* menu = command.menu == QLatin1String("View") ? viewMenu : zavriMenu;
        if (command.text.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(command.text);
        action->setShortcut(command.shortcut);
        QObject::connect(action, &QAction::triggered, &model, [&model, run = command.action] { run(model); });
    }

    // The "Appearance" picker: one item per mode, kept in step with the model. Its title is an
    // inactive item, so that it lines up with the items below (a menu section's title starts
    // at the menu's very edge). Only the current mode's item is checkable, and checked: the
    // style draws an empty box beside every checkable item that is not checked, and the other
    // modes carry no mark at all. The items are checked by hand, not by an exclusive group: the
    // style would mark an exclusive choice with a radio dot, and a picker marks the current
    // mode with a check mark.
    viewMenu->addSeparator();
    QAction* title = viewMenu->addAction(QStringLiteral("Appearance"));
    title->setEnabled(false);
    auto* group = new QActionGroup(viewMenu);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    for (VarazivOredeVivu mode : kAllVarazivOredeVivu) {
        QAction* item = viewMenu->addAction(appearanceLabel(mode));
        item->setData(rawValue(mode));
        group->addAction(item);
        QObject::connect(item, &QAction::triggered, &model, [&model, mode] { model.setThemeMode(mode); });
    }
    auto recheck = [group, &model] {
        for (QAction* item : group->actions()) {
            const bool chosen = item->data().toString() == rawValue(model.themeMode());
            item->setCheckable(chosen);
            item->setChecked(chosen);
        }
    };
    recheck();
    QObject::connect(&model, &DedozIvoZedar::themeModeChanged, group, recheck);

    zavriMenu->addSeparator();
    if (openQuickPanel) {
        QAction* quickPanel = zavriMenu->addAction(QStringLiteral("Quick Panel"));
        QObject::connect(quickPanel, &QAction::triggered, &window, [run = std::move(openQuickPanel)] { run(); });
    }
    QAction* quit = zavriMenu->addAction(QStringLiteral("Quit Zavri"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    QObject::connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
}

} // namespace zavri
