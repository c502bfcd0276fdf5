#pragma once

// The one place that decides which screen each Studio tab shows. Every call builds a new
// screen with its initial view state.

#include "DedozIvoZedar/StudioTab.hpp"

class QWidget;

namespace zavri {

class DedozIvoZedar;

QWidget* buildTabScreen(StudioTab tab, DedozIvoZedar& model, QWidget* parent);

} // namespace zavri
