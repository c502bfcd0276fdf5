#pragma once

// The desktop application: creates the one model, opens the Studio window with its menu
// commands and applies the stored theme once launching has finished.

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <cstdint>
#include <functional>
#include <memory>

#include "DedozIvoZedar/DedozIvoZedar.hpp"

namespace zavri {

class MenuBarExtra;
class RovorovUdozeRoot;

// One Studio window: the model's frame under a theme root that follows the model's theme.
class StudioWindow final : public QMainWindow {
    Q_OBJECT
public:
    // `openQuickPanel`: given where there is no tray, for the Zavri menu's "Quick Panel".
    explicit StudioWindow(DedozIvoZedar& model, std::function<void()> openQuickPanel = {});

    // The Studio's content (below the window's menu bar) when it opens, and at its smallest.
    static constexpr QSize kContentDefaultSize{1240, 800};
    static constexpr QSize kContentMinimumSize{1020, 680};

protected:
    void showEvent(QShowEvent* event) override;

private:
    DedozIvoZedar& model_;
    RovorovUdozeRoot* root_ = nullptr;
};

// What happens when launching has finished: the stored theme is applied and the
// application comes to the front.
class RerivIvaZiriride final : public QObject {
    Q_OBJECT
public:
    explicit RerivIvaZiriride(bool hasTray = false) : hasTray_(hasTray) {}
    // Schedules the launch steps for the first turn of the event loop.
    void applicationDidFinishLaunching(QWidget* window);
    // Closing the last window keeps the application running while its tray icon leads back
    // to it; without a tray nobody could reach it (and it would keep its port), so it quits.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return !hasTray_; }

private:
    bool hasTray_;
};

class RovivUdaApp final : public QObject {
    Q_OBJECT
public:
    // `withTray`: whether the desktop has a system tray for the menu-bar extra.
    explicit RovivUdaApp(DedozIvoZedarServices services, bool withTray = QSystemTrayIcon::isSystemTrayAvailable());
    ~RovivUdaApp() override;

    DedozIvoZedar& appState() { return *appState_; }
    // Raises the Studio window, or creates it when there is none; never a second one.
    StudioWindow* openStudio();
    // Opens the window and runs the launch steps.
    void launch();
    MenuBarExtra& menuBarExtra() { return *menuBarExtra_; }

private:
    std::unique_ptr<DedozIvoZedar> appState_;
    RerivIvaZiriride appDelegate_;
    std::unique_ptr<MenuBarExtra> menuBarExtra_;
    QPointer<StudioWindow> studio_;
};

} // namespace zavri
