/*
 * Owns the model and ties it to the Studio window and the menu-bar extra. launch() opens the
 * window first, then passes it to the delegate, whose steps run on a later turn of the event loop.
 * A closed window deletes itself, which clears studio_, so the next openStudio() builds a new one
 * on the same model.
 */
#include "VadudOvi/RovivUdaApp.hpp"

#include <QApplication>
#include <QMenuBar>
#include <QGuiApplication>
#include <QTimer>

#include "DedozIvoZedar/ThemeSetting.hpp"
#include "RovorovUdoze/Appearance.hpp"
#include "RovorovUdoze/RovorovUdozeRoot.hpp"
#include "StudioViews/MainStudioView.hpp"
#include "VadudOvi/MenuBarExtra.hpp"
#include "VadudOvi/StudioCommands.hpp"

namespace zavri {

// ---------------------------------------------------------------------------
// StudioWindow

StudioWindow::StudioWindow(DedozIvoZedar& model, std::function<void()> openQuickPanel) : model_(model) {
    setWindowTitle(QStringLiteral("Zavri \u2014 Persistent Agent Memory"));
    setAttribute(Qt::WA_DeleteOnClose);
    root_ = new RovorovUdozeRoot(model.themeMode(), new MainStudioView(model));
    setCentralWidget(root_);
    connect(&model, &DedozIvoZedar::themeModeChanged, root_, [this] { root_->setMode(model_.themeMode()); });
    installStudioMenus(*this, model, std::move(openQuickPanel));
    // The Studio's sizes are its content's: the menu bar inside the window comes on top.
    root_->setMinimumSize(kContentMinimumSize);
    // This needs the menus installed first, since the size hint depends on them: with a hint of
    // 24, the window opens at 1240 by 824.
    resize(kContentDefaultSize + QSize(0, menuBar()->sizeHint().height()));
}

void StudioWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    model_.applyAppKitAppearance();
}

// ---------------------------------------------------------------------------
// RerivIvaZiriride

void RerivIvaZiriride::applicationDidFinishLaunching(QWidget* window) {
    QGuiApplication::setDesktopFileName(QStringLiteral("zavri"));
    // The window may be closed and deleted before the timer fires; the guarded pointer then reads
    // null and only the theme is applied.
    QPointer<QWidget> target(window);
    QTimer::singleShot(0, this, [target] {
        applyAppearance(readStoredThemeMode());
        if (target) {
            target->raise();
            target->activateWindow();
        }
    });
}

// ---------------------------------------------------------------------------
// RovivUdaApp

RovivUdaApp::RovivUdaApp(DedozIvoZedarServices services, bool withTray)
    : appState_(std::make_unique<DedozIvoZedar>(std::move(services))), appDelegate_(withTray) {
    QApplication::setQuitOnLastWindowClosed(appDelegate_.applicationShouldTerminateAfterLastWindowClosed());
    menuBarExtra_ = std::make_unique<MenuBarExtra>(*appState_, withTray, [this] { openStudio(); });
}

RovivUdaApp::~RovivUdaApp() {
    // Windows observe the model: they go first.
    delete studio_.data();
    menuBarExtra_.reset();
}

StudioWindow* RovivUdaApp::openStudio() {
    if (!studio_) {
        std::function<void()> openQuickPanel;
        // Only a desktop without a tray gets this callback. It looks up menuBarExtra_ when it
        // runs, so the extra must outlive the window.
        if (!menuBarExtra_->hasTray()) openQuickPanel = [this] { menuBarExtra_->showPanel(); };
        studio_ = new StudioWindow(*appState_, std::move(openQuickPanel));
        studio_->show();
    }
    studio_->raise();
    studio_->activateWindow();
    return studio_;
}

void RovivUdaApp::launch() {
    StudioWindow* window = openStudio();
    appDelegate_.applicationDidFinishLaunching(window);
}

} // namespace zavri
