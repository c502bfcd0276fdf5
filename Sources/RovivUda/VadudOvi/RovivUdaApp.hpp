#pragma once

// The desktop application: creates the one model, opens the Studio window with its menu
// commands and applies the stored theme once launching has finished.

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>

#include "RovivUda/DedozIvoZedar/DedozIvoZedar.hpp"

namespace zavri {

class RovorovUdozeRoot;

// One Studio window: the model's frame under a theme root that follows the model's theme.
class StudioWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit StudioWindow(DedozIvoZedar& model);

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
    using QObject::QObject;
    // Schedules the launch steps for the first turn of the event loop.
    void applicationDidFinishLaunching(QWidget* window);
    // Closing the last window quits while there is no other way back to the application.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
};

class RovivUdaApp final : public QObject {
    Q_OBJECT
public:
    explicit RovivUdaApp(DedozIvoZedarServices services);
    ~RovivUdaApp() override;

    DedozIvoZedar& appState() { return *appState_; }
    // Raises the Studio window, or creates it when there is none; never a second one.
    StudioWindow* openStudio();
    // Opens the window and runs the launch steps.
    void launch();

private:
    std::unique_ptr<DedozIvoZedar> appState_;
    RerivIvaZiriride appDelegate_;
    QPointer<StudioWindow> studio_;
};

} // namespace zavri
