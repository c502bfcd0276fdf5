#pragma once

// The modal panels the application shows: saving AGENTS.md, choosing a folder to index and
// asking before something is deleted for good. Behind an interface so tests answer them
// without a dialog.

#include <QString>

#include <optional>

class QWidget;

namespace zavri {

class Panels {
public:
    virtual ~Panels() = default;
    // A file location to save to, proposed as `suggestedName`; none when cancelled.
    virtual std::optional<QString> chooseSaveFile(const QString& title, const QString& message,
                                                  const QString& suggestedName) = 0;
    // An existing folder; none when cancelled.
    virtual std::optional<QString> chooseFolder(const QString& message, const QString& acceptLabel) = 0;
    // Whether the user goes ahead: true only for the button named `acceptLabel`.
    virtual bool confirm(const QString& title, const QString& message, const QString& acceptLabel) = 0;
};

// QFileDialog and QMessageBox, application-modal over the active window.
class DialogPanels final : public Panels {
public:
    std::optional<QString> chooseSaveFile(const QString& title, const QString& message,
                                          const QString& suggestedName) override;
    std::optional<QString> chooseFolder(const QString& message, const QString& acceptLabel) override;
    bool confirm(const QString& title, const QString& message, const QString& acceptLabel) override;
};

} // namespace zavri
