/*
 * Turns one GraphFrameInput into a flat list of primitives in screen points, stacked in the order
 * they are appended. drawGraph runs the passes back to front: backdrop, orbits or cluster frames,
 * edges, beams while there are beam ids, then the nodes in the layout's order. Positions pass from
 * world to screen through worldToScreen, and bloomProgress is compared with the thresholds in the
 * layout to decide how far a node or edge has appeared. drawBeneathBeams stops after the edges and
 * shares that code with drawGraph. The functions keep no state between frames, and they
 * dereference the input's list, layout and theme pointers without a null test, so these must be
 * set.
 */
#include "GraphCanvasView/GraphDrawing.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <QFontMetricsF>

#include "DedozIvoZedar/ModelText.hpp"
#include "DirozIzoz/TextMeasure.hpp"
#include "Platform/Fonts.hpp"

namespace zavri::GraphDrawing {

namespace {

// Fills the fields the passes have in common; size, dash, text and nodeId keep their defaults
// until the caller sets them before moving the primitive into the plan.
GraphPrimitive primitive(GraphRole role, GraphShape shape, GraphPaint paint, std::vector<QPointF> points,
                         const QColor& color, double alpha, double width = 0) {
    GraphPrimitive p;
    p.role = role;
    p.shape = shape;
    p.paint = paint;
    p.points = std::move(points);
    p.color = color;
    p.alpha = alpha;
    p.width = width;
    return p;
}

GraphPrimitive textPrimitive(GraphRole role, QString text, double fontSize, QPointF anchor, GraphTextAnchor placement,
                             const QColor& color, double alpha) {
    GraphPrimitive p = primitive(role, GraphShape::text, GraphPaint::fill, {anchor}, color, alpha);
    p.text = std::move(text);
    p.fontSize = fontSize;
    p.textAnchor = placement;
    return p;
}

// Nodes follow the zoom only between 0.8 and 1.4, while their positions follow it fully: at zoom 3
// the distances triple but a radius grows by 1.4, so zooming in pulls crowded nodes apart.
double placedRadiusScale(double zoom) { return std::min(std::max(zoom, 0.8), 1.4); }

// An id without a bloom entry gets threshold 0 and so appears from the very start of the bloom.
double threshold(const GraphLayoutSnapshot& layout, const std::string& id) {
    auto it = layout.bloomOrder.find(id);
    return it == layout.bloomOrder.end() ? 0.0 : it->second;
}

double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

// Appends one node back to front: ripple, brackets, body, pulse, label. The caller passes g above
// 0.01 and at most 1; it drives both size and opacity.
void drawNode(GraphFramePlan& plan, const GraphFrameInput& in, const MemoryNode& node,
              const GraphNodePlacement& placement, double g, bool selected, bool beamed, bool neighbour,
              bool showAllLabels) {
    const DudurerOdurovu& theme = *in.theme;
    const QPointF at = worldToScreen(placement.position, in.size, in.panOffset, in.zoomScale);
    const double x = at.x();
    const double y = at.y();
    // A node starts near 45% of its size and grows to full: at g = 0.2 the factor is 0.11 + 0.45 =
    // 0.56.
    const double r = (g * 0.55 + 0.45) * (placement.radius * placedRadiusScale(in.zoomScale));
    const bool superseded = node.status == MemoryStatus::superseded;
    const MemoryLayer layer = node.layer;
    const bool diamondLayer = layer == MemoryLayer::l0 || layer == MemoryLayer::l4;

    // The ripple widens as it fades: at g = 0.5 it lies 6 points outside the body with alpha
    // 0.325. It ends at 0.99, where its alpha would be almost nothing.
    if (g < 0.99) {
        GraphPrimitive ripple = primitive(GraphRole::ripple, GraphShape::circle, GraphPaint::stroke, {at}, theme.accent,
                                          (1 - g) * 0.65, 1);
        ripple.size = g * 12 + r;
        ripple.nodeId = node.id;
        plan.primitives.push_back(std::move(ripple));
    }

    if (selected) {
        const double k = r + 7;
        const double m = 4.5;
        // Four point triples, clockwise from the top left, each in the order arm end, corner, arm
        // end. GraphShape::corners reads them in threes, so a point added or removed would shift
        // every later corner.
        GraphPrimitive brackets = primitive(GraphRole::brackets, GraphShape::corners, GraphPaint::stroke,
                                            {
                                                {x - k, y - k + m},
                                                {x - k, y - k},
                                                {x - k + m, y - k},
                                                {x + k - m, y - k},
                                                {x + k, y - k},
                                                {x + k, y - k + m},
                                                {x + k, y + k - m},
                                                {x + k, y + k},
                                                {x + k - m, y + k},
                                                {x - k + m, y + k},
                                                {x - k, y + k},
                                                {x - k, y + k - m},
                                            },
                                            theme.accent, g, 1.2);
        brackets.nodeId = node.id;
        plan.primitives.push_back(std::move(brackets));
    }

    // Captures by reference, so it may only be used within this call. The meaning of size depends
    // on the shape: a radius for circles, a corner radius for rounded rectangles, and 0 for the
    // diamond, whose points already carry its extent.
    auto body = [&](GraphShape shape, std::vector<QPointF> points, double size, GraphPaint paint, const QColor& color,
                    double width) {
        GraphPrimitive p = primitive(GraphRole::body, shape, paint, std::move(points), color, g, width);
        p.size = size;
        p.nodeId = node.id;
        return p;
    };
    // Tested before the layers, so a superseded node is a dashed circle whatever its layer, and
    // neither selection nor a beam recolours it. The paper fill hides the edges that run beneath
    // it.
    if (superseded) {
        plan.primitives.push_back(body(GraphShape::circle, {at}, r, GraphPaint::fill, theme.paper, 0));
        GraphPrimitive outline = body(GraphShape::circle, {at}, r, GraphPaint::stroke, theme.edge, 1);
        outline.dash = {2, 2};
        plan.primitives.push_back(std::move(outline));
    } else if (diamondLayer) {
        std::vector<QPointF> diamond{{x, y - r}, {x + r, y}, {x, y + r}, {x - r, y}};
        plan.primitives.push_back(body(GraphShape::polygon, diamond, 0, GraphPaint::fill,
                                       selected || beamed ? theme.accent : theme.panel, 0));
        plan.primitives.push_back(body(GraphShape::polygon, diamond, 0, GraphPaint::stroke, theme.accent, 1.35));
    } else if (layer == MemoryLayer::l1) {
        std::vector<QPointF> square{{x - r, y - r}, {x + r, y + r}};
        plan.primitives.push_back(
            body(GraphShape::roundedRect, square, 1.5, GraphPaint::fill, beamed ? theme.accent : theme.panel, 0));
        plan.primitives.push_back(body(GraphShape::roundedRect, square, 1.5, GraphPaint::stroke,
                                       beamed || selected ? theme.accent : theme.ink, 1.15));
    } else {
        // A beam outranks selection and neighbourhood. Without any of these, l2 is drawn in ink
        // and what is left in the muted colour.
        const QColor& fill = beamed                                                ? theme.accent
                             : (selected || neighbour || layer == MemoryLayer::l2) ? theme.ink
                                                                                   : theme.muted;
        plan.primitives.push_back(body(GraphShape::circle, {at}, r, GraphPaint::fill, fill, 0));
        if (selected || beamed)
            plan.primitives.push_back(body(GraphShape::circle, {at}, r, GraphPaint::stroke, theme.accent, 1.2));
    }

    if (beamed && !superseded) {
        const double seconds = in.now - kReferenceDateOffset;
        GraphPrimitive pulse = primitive(GraphRole::pulse, GraphShape::circle, GraphPaint::stroke, {at}, theme.accent,
                                         0.55, 0.9);
        // The radius swings between r + 3.5 and r + 5.5 about every 1.26 seconds (2π / 5). The
        // phase comes from the clock alone, so beamed nodes breathe in step.
        pulse.size = (r + 3.5) + (std::sin(seconds * 5) * 0.5 + 0.5) * 2;
        pulse.nodeId = node.id;
        pulse.animated = true;
        plan.primitives.push_back(std::move(pulse));
    }

    // Diamond layers and nodes in focus are labelled at any zoom, l1 from 0.85 or when all labels
    // show, and l2 and l3 only when all show. Superseded nodes follow the same rule, since their
    // layer still counts here.
    const bool labelled = diamondLayer || selected || beamed || neighbour ||
                          (layer == MemoryLayer::l1 && (in.zoomScale >= 0.85 || showAllLabels)) ||
                          ((layer == MemoryLayer::l2 || layer == MemoryLayer::l3) && showAllLabels);
    // Labels wait until the node is well revealed, then enter at its current opacity rather than
    // from zero. This also spares measuring the text of nodes that are still faint.
    if (g > 0.65 && labelled) {
        const bool emphasised = beamed || selected;
        const QString text = displayedLabel(node.label);
        const double fontSize = emphasised ? 10 : 9.2;
        const QColor& color = emphasised ? theme.accent : diamondLayer ? theme.ink : theme.proseInk;
        // in.measure must hold a function, as calling an empty std::function throws. The box
        // limits the result to 240 by 22 points.
        const QSizeF measured = in.measure(text, fontSize, QSizeF(240, 22));
        const double tw = measured.width();
        const double th = measured.height();
        // Uses the final placement radius, not the growing r, so the label stays put while the
        // node blooms. With radius 10 at zoom 2 the offset is 13.5 and the text is centred 24.5
        // points below the node.
        const double offset = placement.radius * std::min(std::max(in.zoomScale, 0.85), 1.35);
        const double left = x - tw * 0.5 - 5;
        const double top = (y + offset + 11) - th * 0.5 - 2;
        // The padding is 5 points at each side and 2 above and below, which is why the far corner
        // adds 10 and 4: a text 60 wide gets a plate 70 wide.
        std::vector<QPointF> plate{{left, top}, {left + tw + 10, top + th + 4}};
        GraphPrimitive plateFill = primitive(GraphRole::labelPlate, GraphShape::roundedRect, GraphPaint::fill, plate,
                                             theme.panel, g * theme.pick(0.9, 0.94));
        plateFill.size = 3;
        plateFill.nodeId = node.id;
        GraphPrimitive plateLine = primitive(GraphRole::labelPlate, GraphShape::roundedRect, GraphPaint::stroke, plate,
                                             emphasised ? theme.accent : theme.line, emphasised ? 0.65 * g : g, 1);
        plateLine.size = 3;
        plateLine.nodeId = node.id;
        // The plate goes in before the text, which it would otherwise cover.
        plan.primitives.push_back(std::move(plateFill));
        plan.primitives.push_back(std::move(plateLine));
        GraphPrimitive label = textPrimitive(GraphRole::label, text, fontSize, {x, y + offset + 11},
                                             GraphTextAnchor::center, color, g);
        label.nodeId = node.id;
        plan.primitives.push_back(std::move(label));
    }
}

} // namespace

TextMeasure fontMetricsMeasure() {
    // The platform's font settings are read once, here; each measurement makes its own font
    // from them, so that it may run on any thread.
    const QFont unit = Fonts::mono(1);
    return [unit](const QString& text, double fontSize, QSizeF proposal) {
        QFont font(unit);
        font.setPointSizeF(unit.pointSizeF() * fontSize);
        const QFontMetricsF metrics(font);
        // A text larger than the proposal is reported at the proposal's size; it is neither
        // wrapped nor shortened here.
        return QSizeF(std::min(metrics.horizontalAdvance(text), proposal.width()),
                      std::min(metrics.height(), proposal.height()));
    };
}

// The world origin lies at the middle of the view, moved by the pan, which is in screen points and
// not scaled by the zoom. In an 800 by 600 view with pan (10, 0) and zoom 2, the point (50, -20)
// lands on (510, 260).
QPointF worldToScreen(GraphPoint point, QSizeF size, QSizeF panOffset, double zoomScale) {
    return {size.width() * 0.5 + panOffset.width() + point.x * zoomScale,
            size.height() * 0.5 + panOffset.height() + point.y * zoomScale};
}

// Ramps over 0.12 of progress: p = 0.5 with t = 0.44 gives 0.5. Before the threshold the result is
// negative, so callers must test it before using it as an opacity.
double nodeReveal(double p, double t) {
    // Completes nodes with thresholds above about 0.88, whose ramp would not reach 1 by the end: t
    // = 0.95 gives only 0.4 at p = 0.998.
    if (p >= 0.999) return 1;
    return std::min((p - t) / 0.12, 1.0);
}

QString displayedLabel(const std::string& label) {
    // A label of 25 characters shrinks to 23 with the ellipsis, while one of 24 stays whole.
    if (Text::characterCount(label) > 24)
        return QString::fromStdString(Text::prefixCharacters(label, 22)) + QChar(0x2026);
    return QString::fromStdString(label);
}

void drawArchitecturalBackdrop(GraphFramePlan& plan, const GraphFrameInput& in, QPointF c) {
    const DudurerOdurovu& theme = *in.theme;
    // The spacing stays between 20.4 and 47.6 points, so zooming far out cannot flood the grid
    // with squares, and the loops below always advance.
    const double s = 34 * std::min(std::max(in.zoomScale, 0.6), 1.4);
    const double d = theme.pick(1.4, 1.6);
    // Finds the first grid column in [0, s) that lines up with the origin, so the grid moves with
    // the pan. std::fmod keeps the sign of its first argument: c.x = -10 with s = 34 gives -10,
    // which the next line turns into 24.
    double x0 = std::fmod(c.x(), s);
    if (x0 < 0) x0 += s;
    double y0 = std::fmod(c.y(), s);
    if (y0 < 0) y0 += s;
    GraphPrimitive grid = primitive(GraphRole::grid, GraphShape::squares, GraphPaint::fill, {}, theme.line,
                                    theme.pick(0.5, 0.55));
    grid.size = d;
    for (double y = y0; y < in.size.height(); y += s)
        for (double x = x0; x < in.size.width(); x += s) grid.points.emplace_back(x, y);
    plan.primitives.push_back(std::move(grid));

    plan.primitives.push_back(primitive(
        GraphRole::crosshair, GraphShape::segments, GraphPaint::stroke,
        {{c.x() - 14, c.y()}, {c.x() + 14, c.y()}, {c.x(), c.y() - 14}, {c.x(), c.y() + 14}}, theme.edge, 0.65, 1));
}

void drawGourceOrbits(GraphFramePlan& plan, const GraphFrameInput& in, QPointF c) {
    const DudurerOdurovu& theme = *in.theme;
    for (MemoryLayer layer : GraphLayoutEngine::kRingOrder) {
        // Takes the zoom unclamped, as worldToScreen does, so the rings keep their place relative
        // to the nodes at any zoom.
        const double radius = GraphLayoutEngine::layerVisual(layer).ringRadius * in.zoomScale;
        const bool solid = layer == MemoryLayer::l0 || layer == MemoryLayer::l4;
        GraphPrimitive orbit = primitive(GraphRole::orbit, GraphShape::circle, GraphPaint::stroke, {c},
                                         solid ? theme.accent : theme.line,
                                         solid ? theme.pick(0.22, 0.28) : theme.pick(0.65, 0.9), 1);
        orbit.size = radius;
        if (!solid) orbit.dash = {2, 4};
        plan.primitives.push_back(std::move(orbit));
        plan.primitives.push_back(textPrimitive(GraphRole::orbitLabel, fromUtf8View(rawValue(layer)), 9,
                                                {c.x() + radius + 8, c.y()}, GraphTextAnchor::leadingCenter,
                                                solid ? theme.accent : theme.muted, solid ? 0.78 : 0.65));
    }
}

void drawConstellationClusters(GraphFramePlan& plan, const GraphFrameInput& in) {
    const DudurerOdurovu& theme = *in.theme;
    for (const GraphClusterBadge& badge : in.layout->clusters) {
        const QPointF m = worldToScreen(badge.center, in.size, in.panOffset, in.zoomScale);
        // Half the side of the square frame: radius 40 at zoom 1.5 gives 60, so a badge centred on
        // (200, 150) spans (140, 90) to (260, 210), with its label anchored at (146, 82).
        const double h = badge.radius * in.zoomScale;
        GraphPrimitive frame = primitive(GraphRole::clusterFrame, GraphShape::roundedRect, GraphPaint::stroke,
                                         {{m.x() - h, m.y() - h}, {m.x() + h, m.y() + h}}, theme.line,
                                         theme.pick(0.65, 0.9), 1);
        frame.size = 4;
        frame.dash = {4, 6};
        plan.primitives.push_back(std::move(frame));
        plan.primitives.push_back(textPrimitive(GraphRole::clusterLabel, QString::fromStdString(badge.repoId).toUpper(),
                                                9, {m.x() - h + 6, m.y() - h - 8}, GraphTextAnchor::leadingCenter,
                                                theme.muted, 0.8));
    }
}

void drawEdges(GraphFramePlan& plan, const GraphFrameInput& in, QPointF c) {
    const DudurerOdurovu& theme = *in.theme;
    const GraphLayoutSnapshot& layout = *in.layout;
    const double p = in.bloomProgress;
    const std::unordered_set<std::string> beamSet(in.beamIds.begin(), in.beamIds.end());
    for (const MemoryEdge& edge : *in.edges) {
        const auto source = layout.placements.find(edge.source);
        const auto target = layout.placements.find(edge.target);
        // An edge needs both ends placed; otherwise it has no line to draw and is left out.
        if (source == layout.placements.end() || target == layout.placements.end()) continue;
        double e = 1;
        if (p < 0.999) {
            // The end revealed later governs the edge, so it does not run ahead to a node that has
            // yet to appear. At p = 0.5, thresholds 0.44 and 0.47 give 0.5 and 0.25, and the edge
            // takes 0.25.
            e = std::min(clamp01((p - threshold(layout, edge.source)) / 0.12),
                         clamp01((p - threshold(layout, edge.target)) / 0.12));
        }
        if (!(e > 0.02)) continue;
        const QPointF a = worldToScreen(source->second.position, in.size, in.panOffset, in.zoomScale);
        const QPointF b = worldToScreen(target->second.position, in.size, in.panOffset, in.zoomScale);
        // A beam emphasises an edge only when both ends are in it, a selection when either end is
        // the selected node.
        const bool emphasised = (beamSet.count(edge.source) && beamSet.count(edge.target)) ||
                                (in.selectedId && (edge.source == *in.selectedId || edge.target == *in.selectedId));
        GraphPrimitive stroke;
        if (in.mode == GraphRenderMode::graphify) {
            stroke = primitive(GraphRole::edge, GraphShape::line, GraphPaint::stroke, {a, b}, theme.accent, 1);
        } else {
            // The control point is the chord's midpoint drawn 18% of the way to the centre, which
            // bends edges inwards. With the centre at x = 400 and a midpoint at x = 600 it lies at
            // 564.
            const QPointF control(c.x() * 0.18 + ((a.x() + b.x()) * 0.5) * 0.82,
                                  c.y() * 0.18 + ((a.y() + b.y()) * 0.5) * 0.82);
            stroke = primitive(GraphRole::edge, GraphShape::quadCurve, GraphPaint::stroke, {a, control, b},
                               theme.accent, 1);
        }
        if (emphasised) {
            stroke.alpha = e * theme.pick(0.78, 0.82);
            stroke.width = 1.3;
        } else {
            stroke.color = theme.edge;
            // Weight adds at most 0.28, reached near 1.56, so a plain edge peaks at 0.70 or 0.78
            // depending on the theme, below the 0.78 or 0.82 of an emphasised one.
            stroke.alpha = e * (std::min(edge.weight * 0.18, 0.28) + theme.pick(0.42, 0.5));
            stroke.width = 1;
        }
        stroke.nodeId = edge.id;
        plan.primitives.push_back(std::move(stroke));
    }
}

namespace {

// Gives the same point as worldToScreen for the world origin; the two must change together, or the
// grid, rings and crosshair would drift from the nodes.
QPointF screenCenter(const GraphFrameInput& in) {
    return {in.size.width() * 0.5 + in.panOffset.width(), in.size.height() * 0.5 + in.panOffset.height()};
}

// Shared by drawGraph and drawBeneathBeams, so that for equal input the second yields exactly the
// first primitives of the full plan.
void drawBeneath(GraphFramePlan& plan, const GraphFrameInput& in, QPointF c) {
    drawArchitecturalBackdrop(plan, in, c);
    if (in.mode == GraphRenderMode::graphify) drawConstellationClusters(plan, in);
    else drawGourceOrbits(plan, in, c);
    drawEdges(plan, in, c);
}

} // namespace

GraphFramePlan drawBeneathBeams(const GraphFrameInput& in) {
    GraphFramePlan plan;
    plan.size = in.size;
    plan.primitives.reserve(in.edges->size() + 16);
    drawBeneath(plan, in, screenCenter(in));
    return plan;
}

GraphFramePlan drawGraph(const GraphFrameInput& in) {
    GraphFramePlan plan;
    plan.size = in.size;
    // About four primitives a node (body, outline, label plate and text) and one an edge.
    plan.primitives.reserve(in.edges->size() + in.nodes->size() * 4 + 64);
    const QPointF c = screenCenter(in);

    std::unordered_map<std::string, const MemoryNode*> byId;
    byId.reserve(in.nodes->size());
    // The pointers lead into the caller's list, which must stay unchanged during the call. If an
    // id occurs twice, emplace keeps the first node.
    for (const MemoryNode& node : *in.nodes) byId.emplace(node.id, &node);
    const std::unordered_set<std::string> beamSet(in.beamIds.begin(), in.beamIds.end());
    std::unordered_set<std::string> neighbours;
    if (in.selectedId) {
        for (const MemoryEdge& edge : *in.edges) {
            // Edges count in both directions, so a neighbour may be at either end.
            if (edge.source == *in.selectedId) neighbours.insert(edge.target);
            if (edge.target == *in.selectedId) neighbours.insert(edge.source);
        }
    }

    // The backdrop, orbit and edge passes read none of the lookups above.
    drawBeneath(plan, in, c);
    // Placed between the edges and the nodes, so node bodies cover the beams that reach them.
    if (!beamSet.empty()) drawAgentRetrievalBeams(plan, in, c);

    // Small graphs, up to 26 nodes, show all labels even when zoomed out.
    const bool showAllLabels = in.zoomScale >= 1.18 || in.nodes->size() < 27;
    for (const std::string& id : in.layout->orderedIds) {
        const auto node = byId.find(id);
        const auto placement = in.layout->placements.find(id);
        // The layout may name ids that the node list lacks; these are passed over, as are ids
        // without a placement.
        if (node == byId.end() || placement == in.layout->placements.end()) continue;
        const double g = nodeReveal(in.bloomProgress, threshold(*in.layout, id));
        // Drops nodes not yet begun, whose reveal is zero or negative. Written as a negation, the
        // test also drops a NaN.
        if (!(g > 0.01)) continue;
        drawNode(plan, in, *node->second, placement->second, g, in.selectedId && *in.selectedId == id,
                 beamSet.count(id) > 0, neighbours.count(id) > 0, showAllLabels);
    }
    return plan;
}

} // namespace zavri::GraphDrawing
