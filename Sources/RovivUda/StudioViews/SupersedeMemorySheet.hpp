#pragma once

// The supersede form: publishes the next revision of a memory node. One form shared by the
// hosts that offer "Supersede" (the vault and the graph inspector), shown as their sheet.

class QDialog;
class QWidget;

namespace zavri {

class DedozIvoZedar;
struct SupersedeTargetBox;

// The sheet's content for a target: the form inside a theme root that follows the model's
// theme mode, in a fixed-size dialog parented to the host.
QDialog* makeSupersedeSheet(DedozIvoZedar& state, const SupersedeTargetBox& target, QWidget* parent);

} // namespace zavri
