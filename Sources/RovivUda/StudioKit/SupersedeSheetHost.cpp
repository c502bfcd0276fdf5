/*
 * Keeps the target and its sheet in step: setTarget retires the old sheet, announces the new
 * target and then builds and opens its sheet, while the dialog's finished signal leads back to no
 * target.
 */
#include "StudioKit/SupersedeSheetHost.hpp"

#include <QDialog>
#include <QWidget>

namespace zavri {

SupersedeSheetHost::SupersedeSheetHost(QWidget* host) : QObject(host), host_(host) {}

SupersedeSheetHost::~SupersedeSheetHost() { retireSheet(); }

QDialog* SupersedeSheetHost::sheet() const { return sheet_; }

void SupersedeSheetHost::retireSheet() {
    if (!sheet_) return;
    QDialog* dialog = sheet_;
    sheet_ = nullptr;
    // Cut off before close(), whose finished signal would otherwise reach the handler set up in
    // setTarget.
    dialog->disconnect(this);
    dialog->close();
    // The sheet may be inside one of its own handlers (a publish closes it): never delete it here.
    dialog->deleteLater();
}

void SupersedeSheetHost::setTarget(std::optional<SupersedeTargetBox> target) {
    // An equal target is ignored only while its sheet exists; without one, the sheet is built
    // again.
    if (target && target_ && *target == *target_ && sheet_) return;
    retireSheet();
    target_ = std::move(target);
    emit targetChanged();
    if (!target_ || !builder_) return;
    QDialog* dialog = builder_(*target_, host_);
    if (!dialog) return;
    sheet_ = dialog;
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (sheet_ != dialog) return;
        sheet_ = nullptr;
        target_.reset();
        dialog->deleteLater();
        emit targetChanged();
    });
    dialog->open();
}

} // namespace zavri
