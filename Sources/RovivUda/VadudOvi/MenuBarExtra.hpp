#pragma once

// The menu-bar extra: a tray icon whose click opens the popover as a popup next to the icon,
// kept on the screen. Where the desktop has no tray, the same popover opens as a small
// window ("Quick Panel"). The one popover lives as long as this object: hiding the popup keeps
// what was typed in it.

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>

class QSystemTrayIcon;

namespace zavri {

class DedozIvoZedar;
class MenuBarPopoverView;
class RovorovUdozeRoot;

class MenuBarExtra final : public QObject {
    Q_OBJECT

public:
    // `openStudio` raises the Studio window (or opens it when there is none).
    MenuBarExtra(DedozIvoZedar& model, bool withTray, std::function<void()> openStudio);
    ~MenuBarExtra() override;

    bool hasTray() const { return tray_ != nullptr; }
    QSystemTrayIcon* tray() const { return tray_; }
    MenuBarPopoverView* popover() const { return popover_; }
    // The top-level window that holds the popover: a popup with a tray, else a small window.
    QWidget* panel() const;

    // With a tray: shows the popup at the icon, or hides it when it is shown.
    void togglePopup();
    // Shows the panel (next to the icon with a tray) and gives it the keyboard.
    void showPanel();

protected:
    // Keeps the popup next to the icon and on the screen when its height changes (recall
    // results and the form come and go while it is shown).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshTrayIcon();
    void placeNextToIcon();
    void keepOnScreen();

    DedozIvoZedar& model_;
    std::function<void()> openStudio_;
    RovorovUdozeRoot* root_ = nullptr;
    MenuBarPopoverView* popover_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    // Where the popup was last opened from.
    QRect anchor_;
};

} // namespace zavri
