#include "GraphCanvasView/GraphFrameMaker.hpp"

#include <cmath>


namespace zavri {

QSizeF GraphFrameMaker::measureText(const QString& text, double fontSize, QSizeF proposal) {
    const QPair<QString, int> key(text, int(std::lround(fontSize * 100)));
    std::lock_guard lock(measuring_);
    auto it = measured_.constFind(key);
    if (it != measured_.constEnd()) return *it;
    if (measured_.size() > 20000) measured_.clear();
    // Every text of the canvas fits one line of the proposals used (240 points wide).
    return *measured_.insert(key, measure_(text, fontSize, proposal));
}

QImage GraphFrameMaker::paint(const GraphFrameOrder& order, GraphPlanPainter::LastFrame& how) {
    std::lock_guard lock(painting_);
    if (retired_) return {};
    GraphDrawing::GraphFrameInput frame = order.input;
    const GraphFramePlan plan = GraphDrawing::drawGraph(frame);
    QImage image;
    if (order.overSteadyLayer) {
        // The kept layer leaves out what changes alone: the beams and, while none plays,
        // the selection (a click then strokes only the edges it emphasises). While beams
        // play, the selection stays in the layer, so their 30 frames a second repaint only
        // the edges the beams emphasise.
        if (frame.beamIds.empty()) frame.selectedId.reset();
        frame.beamIds.clear();
        frame.beamAgent.clear();
        image = painter_.frameImage(plan, GraphDrawing::drawBeneathBeams(frame), order.theme.paper, order.dpr);
    } else {
        image = painter_.revealFrameImage(plan, order.theme.paper, order.dpr);
    }
    how = painter_.lastFrame();
    return image;
}

void GraphFrameMaker::releaseWorkingMemory() {
    std::lock_guard lock(painting_);
    painter_.releaseWorkingMemory();
}

size_t GraphFrameMaker::workingMemoryBytes() {
    std::lock_guard lock(painting_);
    return painter_.workingMemoryBytes();
}

void GraphFrameMaker::handedToPool() {
    std::lock_guard lock(pooled_);
    ++onThePool_;
}

void GraphFrameMaker::overOnThePool() {
    std::lock_guard lock(pooled_);
    --onThePool_;
    allOver_.notify_all();
}

void GraphFrameMaker::waitForThePool() {
    std::unique_lock lock(pooled_);
    allOver_.wait(lock, [this] { return onThePool_ == 0; });
}

} // namespace zavri
