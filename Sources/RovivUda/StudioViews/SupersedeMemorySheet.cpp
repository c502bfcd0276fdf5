#include "RovivUda/StudioViews/SupersedeMemorySheet.hpp"

#include <QDialog>

#include "RovivUda/StudioKit/SupersedeTargetBox.hpp"

namespace zavri {

QDialog* makeSupersedeSheet(DedozIvoZedar&, const SupersedeTargetBox&, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setFixedSize(560, 490);
    return dialog;
}

} // namespace zavri
