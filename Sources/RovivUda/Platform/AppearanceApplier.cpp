/*
 * Switches the whole application between a forced palette and the platform's own, and tracks
 * whether the platform looks dark. Palette and theme events reach the application object, where
 * the event filter passes them to readSystem, but only while following and not during a palette
 * change made here. While a palette is forced, the stored system state keeps its last followed
 * value, and followSystem reads it afresh.
 */
#include "Platform/AppearanceApplier.hpp"

#include <QApplication>
#include <QEvent>
#include <QStyleFactory>

namespace zavri {

AppearanceApplier& AppearanceApplier::instance() {
    static AppearanceApplier* applier = new AppearanceApplier; // lives with the process
    return *applier;
}

AppearanceApplier::AppearanceApplier() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Nothing is forced yet: the application palette is still the platform's.
        systemDark_ = looksDark(QApplication::palette());
        app->installEventFilter(this);
    }
}

bool AppearanceApplier::looksDark(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5;
}

void AppearanceApplier::setPaletteGuarded(const QPalette& palette) {
    // Our own palette change raises palette events; they must not read as a system change.
    applying_ = true;
    QApplication::setPalette(palette);
    applying_ = false;
}

void AppearanceApplier::force(const QPalette& palette) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    if (!styled_) {
        if (auto* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
        styled_ = true;
    }
    following_ = false;
    setPaletteGuarded(palette);
}

void AppearanceApplier::followSystem() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    const bool wasFollowing = following_;
    following_ = true;
    // A default-constructed palette sets no colours of its own, so the forced ones give way to the
    // platform's. The guard hides the resulting events, hence the explicit readSystem below.
    if (!wasFollowing) setPaletteGuarded(QPalette());
    readSystem();
}

void AppearanceApplier::readSystem() {
    const bool dark = looksDark(QApplication::palette());
    // One system switch can raise several events; only the first that flips the value emits.
    if (dark == systemDark_) return;
    systemDark_ = dark;
    emit systemAppearanceChanged(dark);
}

bool AppearanceApplier::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && !applying_ && following_ &&
        (event->type() == QEvent::ThemeChange || event->type() == QEvent::ApplicationPaletteChange)) {
        readSystem();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zavri
