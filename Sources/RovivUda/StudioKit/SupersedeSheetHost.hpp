#pragma once

// What a screen that opens the supersede form keeps: its optional `supersedeTarget` and the
// one window-modal sheet shown while it is set. Setting a target with the identity of the one
// shown keeps that sheet (no second one is stacked); another target replaces it; when the
// sheet closes, by its own buttons or by the window system, the target returns to none.

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

#include "StudioKit/SupersedeTargetBox.hpp"

class QDialog;
class QWidget;

namespace zavri {

class SupersedeSheetHost final : public QObject {
    Q_OBJECT

public:
    // Builds the sheet for a target, parented to the host widget.
    using SheetBuilder = std::function<QDialog*(const SupersedeTargetBox& target, QWidget* parent)>;

    explicit SupersedeSheetHost(QWidget* host);
    ~SupersedeSheetHost() override;

    void setSheetBuilder(SheetBuilder builder) { builder_ = std::move(builder); }
    const std::optional<SupersedeTargetBox>& target() const { return target_; }
    void setTarget(std::optional<SupersedeTargetBox> target);
    // The sheet on screen, if any.
    QDialog* sheet() const;

signals:
    void targetChanged();

private:
    void retireSheet();

    QWidget* host_;
    SheetBuilder builder_;
    std::optional<SupersedeTargetBox> target_;
    QPointer<QDialog> sheet_;
};

} // namespace zavri
