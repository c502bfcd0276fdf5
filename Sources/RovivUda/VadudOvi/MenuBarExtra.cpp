/*
 * Owns the small panel around the popover and, where there is a tray, the icon that toggles it.
 * The popover only signals what the user wants; the constructor connects those signals to the
 * Studio callback, the folder picker and quitting. Showing runs through showPanel(), which places
 * the panel beside the icon first, and eventFilter() places it again from the same stored anchor
 * when its size changes.
 */
#include "VadudOvi/MenuBarExtra.hpp"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QSystemTrayIcon>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "Platform/PopupPlacement.hpp"
#include "Platform/SymbolPainter.hpp"
#include "RovorovUdoze/RovorovUdozeRoot.hpp"
#include "VadudOvi/MenuBarPopoverView.hpp"

namespace zavri {

MenuBarExtra::MenuBarExtra(DedozIvoZedar& model, bool withTray, std::function<void()> openStudio)
    : model_(model), openStudio_(std::move(openStudio)) {
    popover_ = new MenuBarPopoverView(model_);
    root_ = new RovorovUdozeRoot(model_.themeMode(), popover_);
    root_->setObjectName(QStringLiteral("menubar-panel"));
    // The panel is made without a parent, which makes it a top-level window; the destructor
    // deletes it.
    root_->setWindowTitle(QStringLiteral("Zavri"));
    // The window follows the popover's height as recall results and the form come and go.
    root_->layout()->setSizeConstraint(QLayout::SetFixedSize);
    // A popup closes at a click outside it. Without a tray there would be no icon to bring it
    // back, so an ordinary window is used.
    root_->setWindowFlags(withTray ? Qt::Popup : Qt::Window);
    connect(&model_, &DedozIvoZedar::themeModeChanged, root_, [this] {
        // The icon takes its colour from the root's palette, so the root has to change mode before
        // the icon is drawn again.
        root_->setMode(model_.themeMode());
        refreshTrayIcon();
    });

    connect(popover_, &MenuBarPopoverView::openStudioRequested, this, [this] {
        // Without a tray the panel is an ordinary window and stays open beside the Studio.
        if (hasTray()) root_->hide();
        openStudio_();
    });
    connect(popover_, &MenuBarPopoverView::indexRequested, this, [this] {
        // The folder panel is modal: a popup left open under it would keep the pointer.
        if (hasTray()) root_->hide();
        openStudio_();
        model_.pickAndIndexFolder();
    });
    connect(popover_, &MenuBarPopoverView::quitRequested, this, [this] {
        // The server is stopped while the event loop still runs; quit() only asks the loop to end.
        model_.stopServer();
        QCoreApplication::quit();
    });

    if (withTray) {
        // Only the popup is kept at an anchor. A plain window stays where the user moves it.
        root_->installEventFilter(this);
        tray_ = new QSystemTrayIcon(this);
        tray_->setToolTip(QStringLiteral("Zavri"));
        refreshTrayIcon();
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) togglePopup();
        });
        tray_->show();
    }
}

MenuBarExtra::~MenuBarExtra() {
    // The panel is a window of its own, owned by no widget.
    delete root_;
}

QWidget* MenuBarExtra::panel() const { return root_; }

void MenuBarExtra::refreshTrayIcon() {
    // The theme connection exists with or without a tray, so this may be called when there is no
    // icon.
    if (!tray_) return;
    tray_->setIcon(SymbolPainter::icon(QStringLiteral("square.stack.3d.up.fill"), root_->chosenPalette().accent, 22));
}

void MenuBarExtra::togglePopup() {
    if (root_->isVisible()) {
        root_->hide();
        return;
    }
    showPanel();
}

void MenuBarExtra::placeNextToIcon() {
    // The position depends on the panel's size, so the size is settled before it is placed.
    root_->adjustSize();
    anchor_ = tray_ ? tray_->geometry() : QRect();
    // Some desktops report no geometry for a tray icon. The pointer's place stands in, as a
    // rectangle of 1 by 1, because an empty one would have no usable centre for finding the
    // screen.
    if (!anchor_.isValid() || anchor_.isEmpty()) anchor_ = QRect(QCursor::pos(), QSize(1, 1));
    keepOnScreen();
}

void MenuBarExtra::keepOnScreen() {
    // No screen is found when the centre lies outside all of them; the primary screen is then
    // used, and with no screen at all the panel stays where it is.
    QScreen* screen = QGuiApplication::screenAt(anchor_.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    root_->move(popupPosition(anchor_, root_->size(), screen->availableGeometry()));
}

bool MenuBarExtra::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root_ && event->type() == QEvent::Resize && root_->isVisible()) keepOnScreen();
    // The resize is only observed: the base returns false, so the panel still handles the event
    // itself.
    return QObject::eventFilter(watched, event);
}

void MenuBarExtra::showPanel() {
    // Placed before it is shown, so it does not appear in one spot and jump to another.
    if (hasTray()) placeNextToIcon();
    root_->show();
    root_->raise();
    root_->activateWindow();
    model_.applyAppKitAppearance();
}

} // namespace zavri
