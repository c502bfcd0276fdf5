// The retrieval beam pass: the agent glyph, one tapering curve per placed target with a
// travelling pulse and an expanding ring, and the tag naming the agent and the count.

#include <cmath>

#include "GraphCanvasView/GraphDrawing.hpp"

namespace zavri::GraphDrawing {

namespace {

// One lap of a pulse along its beam, in the same time unit as `in.now`.
constexpr double kPulseCycle = 1.45;
// Share of a lap by which each beam's pulse runs ahead of the previous beam's, so they don't move
// in step.
constexpr double kPulseStagger = 0.17;
// Sideways offset of the control point as a fraction of the beam's length. The curve itself bows
// half as far: a beam 100 long has its control point 12 off the straight line and its middle 6
// off.
constexpr double kBend = 0.12;
constexpr int kSegmentsPerBeam = 10;

// Quadratic curve from `a` (u = 0) to `t` (u = 1), pulled towards `c` without reaching it.
QPointF bezier(QPointF a, QPointF c, QPointF t, double u) {
    const double v = 1 - u;
    return v * v * a + 2 * u * v * c + u * u * t;
}

} // namespace

// Appends to the plan in a fixed order: beams with their pulses and rings, then the glyph, then
// the tag. `in.theme`, `in.layout` and `in.measure` must be set. `targetIds` points into
// `in.beamIds` and runs parallel to `targets`.
void drawAgentRetrievalBeams(GraphFramePlan& plan, const GraphFrameInput& in, QPointF center) {
    const DudurerOdurovu& theme = *in.theme;
    std::vector<QPointF> targets;
    std::vector<const std::string*> targetIds;
    for (const std::string& id : in.beamIds) {
        // An id without a place in the layout gets no beam and isn't counted in the tag; an id
        // listed twice gets two beams.
        const auto placement = in.layout->placements.find(id);
        if (placement == in.layout->placements.end()) continue;
        targets.push_back(worldToScreen(placement->second.position, in.size, in.panOffset, in.zoomScale));
        targetIds.push_back(&id);
    }
    // Also keeps the centroid below from dividing by zero.
    if (targets.empty()) return;

    double sumX = 0;
    double sumY = 0;
    for (const QPointF& t : targets) {
        sumX += t.x();
        sumY += t.y();
    }
    const QPointF centroid(sumX / double(targets.size()), sumY / double(targets.size()));
    // The glyph stands on the side of the targets' centroid. If that coincides with `center`,
    // atan2 yields 0 and the glyph goes to the right.
    const double angle = std::atan2(centroid.y() - center.y(), centroid.x() - center.x());
    // An 800 by 600 canvas puts the glyph 240 from `center`.
    const double distance = 0.4 * std::min(in.size.width(), in.size.height());
    const QPointF glyph(center.x() + distance * std::cos(angle), center.y() + distance * std::sin(angle));

    const double elapsed = in.now - in.beamStartedAt;
    // A start later than `now` holds the phase at 0, since fmod would return a negative remainder.
    // An elapsed time of 2.0 leaves 0.55 of the second lap, a phase of about 0.38.
    const double phase = elapsed >= 0 ? std::fmod(elapsed, kPulseCycle) / kPulseCycle : 0;
    const double base = theme.pick(0.22, 0.20);
    const double slope = theme.pick(0.52, 0.56);
    const double ringPeak = theme.pick(0.72, 0.65);

    for (size_t i = 0; i < targets.size(); ++i) {
        const QPointF target = targets[i];
        const QPointF mid = (glyph + target) * 0.5;
        const QPointF d = target - glyph;
        const double side = i % 2 == 0 ? 1 : -1;
        // `d` turned by a right angle and scaled by `kBend`; the alternating sign bows successive
        // beams to opposite sides.
        const QPointF control(mid.x() - side * kBend * d.y(), mid.y() + side * kBend * d.x());

        for (int k = 0; k < kSegmentsPerBeam; ++k) {
            const double t0 = double(k) / kSegmentsPerBeam;
            const double t1 = double(k + 1) / kSegmentsPerBeam;
            GraphPrimitive segment;
            segment.role = GraphRole::beamSegment;
            segment.shape = GraphShape::line;
            segment.paint = GraphPaint::stroke;
            segment.points = {bezier(glyph, control, target, t0), bezier(glyph, control, target, t1)};
            segment.color = theme.accent;
            // Opacity and width are constant within a segment and taken at its start, so the taper
            // goes in ten steps: width falls from 2.2 at the glyph to 0.76 in the last segment,
            // while opacity rises from `base`.
            segment.alpha = base + slope * t0;
            segment.width = 0.6 + 1.6 * (1 - t0);
            segment.nodeId = *targetIds[i];
            plan.primitives.push_back(std::move(segment));
        }

        const double shifted = kPulseStagger * double(i) + phase;
        // Keeps only the fraction, so `s` stays in [0, 1) for any number of beams: beam 5 at phase
        // 0.38 gives 1.23, hence 0.23.
        const double s = shifted - std::floor(shifted);
        GraphPrimitive pulse;
        pulse.role = GraphRole::beamPulse;
        pulse.shape = GraphShape::circle;
        pulse.paint = GraphPaint::fill;
        pulse.points = {bezier(glyph, control, target, s)};
        pulse.size = 4.6 / 2;
        pulse.color = theme.accent;
        pulse.alpha = 1;
        pulse.nodeId = *targetIds[i];
        pulse.animated = true;
        plan.primitives.push_back(std::move(pulse));

        GraphPrimitive ring;
        ring.role = GraphRole::beamRing;
        ring.shape = GraphShape::circle;
        ring.paint = GraphPaint::stroke;
        ring.points = {target};
        // Uses the pulse's own `s`: the ring widens from 9 towards 24 and fades out as the pulse
        // nears the target, then starts again with the next lap.
        ring.size = 9 + 15 * s;
        ring.color = theme.accent;
        ring.alpha = ringPeak * (1 - s);
        ring.width = 1.1;
        ring.nodeId = *targetIds[i];
        ring.animated = true;
        plan.primitives.push_back(std::move(ring));
    }

    const double h = 6.5;
    GraphPrimitive diamond;
    diamond.role = GraphRole::beamGlyph;
    diamond.shape = GraphShape::polygon;
    diamond.paint = GraphPaint::fill;
    diamond.points = {
        {glyph.x(), glyph.y() - h}, {glyph.x() + h, glyph.y()}, {glyph.x(), glyph.y() + h}, {glyph.x() - h, glyph.y()}};
    diamond.color = theme.paper;
    // Copied, not moved, because the same diamond is changed into its outline below.
    plan.primitives.push_back(diamond);
    diamond.paint = GraphPaint::stroke;
    diamond.color = theme.accent;
    diamond.width = 1.4;
    plan.primitives.push_back(std::move(diamond));

    const QString agent = in.beamAgent.empty() ? QStringLiteral("AGENT")
                                               : QString::fromStdString(in.beamAgent).toUpper();
    const QString text = agent + QStringLiteral(" \u2192 ") + QString::number(targets.size());
    // The size passed here must match the label's `fontSize`, or the box won't fit its text.
    const QSizeF measured = in.measure(text, 9.5, QSizeF(240, 24));
    const double boxWidth = measured.width() + 12;
    const double boxHeight = measured.height() + 5;
    // The box clears the diamond's top, 6.5 above the glyph's centre, as long as it is less than
    // 19 high.
    const QPointF boxCenter(glyph.x(), glyph.y() - 16);
    const std::vector<QPointF> box{{boxCenter.x() - boxWidth / 2, boxCenter.y() - boxHeight / 2},
                                   {boxCenter.x() + boxWidth / 2, boxCenter.y() + boxHeight / 2}};
    GraphPrimitive plate;
    plate.role = GraphRole::beamTagBox;
    plate.shape = GraphShape::roundedRect;
    plate.paint = GraphPaint::fill;
    plate.points = box;
    plate.size = 3;
    plate.color = theme.panel;
    plate.alpha = 0.95;
    plan.primitives.push_back(plate);
    plate.paint = GraphPaint::stroke;
    plate.color = theme.accent;
    plate.alpha = 0.65;
    plate.width = 1;
    plan.primitives.push_back(std::move(plate));

    GraphPrimitive label;
    label.role = GraphRole::beamTagText;
    label.shape = GraphShape::text;
    label.paint = GraphPaint::fill;
    label.points = {boxCenter};
    label.text = text;
    label.fontSize = 9.5;
    label.textAnchor = GraphTextAnchor::center;
    label.color = theme.accent;
    plan.primitives.push_back(std::move(label));
}

} // namespace zavri::GraphDrawing
