#pragma once

// The application-wide appearance: either a palette the application forces on every window,
// menu, scroll bar and dialog, or the platform's own palette ("follow the system").
// It also answers whether the system itself currently looks dark, and says when that changes.

#include <QObject>
#include <QPalette>

namespace zavri {

class AppearanceApplier : public QObject {
    Q_OBJECT
public:
    // The one applier of the running application. Before a QApplication exists it does
    // nothing and reports a light system.
    static AppearanceApplier& instance();

    // Fusion style with `palette` for the whole application.
    void force(const QPalette& palette);
    // Back to the platform's own palette; the application follows the system from now on.
    void followSystem();

    bool isFollowingSystem() const { return following_; }
    // Whether the platform's own palette is dark (its window colour has a lightness below half).
    bool systemIsDark() const { return systemDark_; }

    // The rule behind systemIsDark, for any palette.
    static bool looksDark(const QPalette& palette);

signals:
    void systemAppearanceChanged(bool dark);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppearanceApplier();
    void setPaletteGuarded(const QPalette& palette);
    void readSystem();

    bool following_ = true;
    bool systemDark_ = false;
    bool applying_ = false;
    bool styled_ = false;
};

} // namespace zavri
