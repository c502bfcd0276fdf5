#pragma once

// Where the primitives of a frame plan paint, and where two plans differ: what lets the
// painter keep a layer and paint again only the areas that changed.

#include <QRect>
#include <QRegion>

#include <cstddef>
#include <utility>

#include "GraphCanvasView/GraphFramePlan.hpp"

namespace zavri::PlanRegions {

// A run of a plan's primitives, [first, second).
using Range = std::pair<const GraphPrimitive*, const GraphPrimitive*>;
Range rangeOf(const GraphFramePlan& plan, size_t begin, size_t end);

// Where the still part of a frame ends: the first primitive that moves with the clock.
size_t stillPrefixLength(const GraphFramePlan& plan);

// How many of a plan's first primitives are the backdrop and the edges: everything drawn
// beneath beams and nodes.
size_t beneathLength(const GraphFramePlan& plan);

// Where one run of primitives differs from another: what either draws in the groups (a node
// or an edge by its id, the rest by role) that differ. `fontScale` sizes the texts.
QRegion difference(Range plan, Range steady, double fontScale);

// Whether a primitive may touch `area`, whose bounding rectangle is `reach`.
bool touches(const QRegion& area, const QRect& reach, const GraphPrimitive& p, double fontScale);

// The pixels a region covers.
double regionArea(const QRegion& region);

} // namespace zavri::PlanRegions
