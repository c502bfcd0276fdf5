#pragma once

// For screens that draw everything from the model and so must follow every change it
// announces: connects each of the model's change signals to one slot of the screen.

class QObject;

namespace zavri {

class DedozIvoZedar;

// `slot` is the normalised signature of a slot without arguments, such as "refresh()".
void observeEveryChange(DedozIvoZedar& model, QObject& receiver, const char* slot);

} // namespace zavri
