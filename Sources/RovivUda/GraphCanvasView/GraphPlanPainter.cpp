#include "GraphCanvasView/GraphPlanPainter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <QPainter>
#include <QPaintDevice>
#include <QRegion>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include "GraphCanvasView/GraphPlanRegions.hpp"
#include "GraphCanvasView/GraphPrimitivePainter.hpp"
#include "GraphCanvasView/StrokeRaster/GraphStrokeRaster.hpp"
#include "Platform/Fonts.hpp"

namespace zavri {

namespace {

using PlanRegions::beneathLength;
using PlanRegions::difference;
using PlanRegions::rangeOf;
using PlanRegions::regionArea;
using PlanRegions::stillPrefixLength;
using PlanRegions::touches;

// Makes `image` an opaque picture of that many pixels at that ratio, keeping it when it is one.
void fit(QImage& image, QSize pixels, double dpr) {
    if (image.size() == pixels && image.devicePixelRatio() == dpr) return;
    image = QImage(pixels, QImage::Format_RGB32);
    image.setDevicePixelRatio(dpr);
}

} // namespace

QSize GraphPlanPainter::pixelsOf(QSizeF size, double dpr) {
    return {int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))};
}

// The system font is looked up here, on the thread making the painter: a frame may be
// painted on any thread, where the platform's font settings are not to be read.
GraphPlanPainter::GraphPlanPainter() : fontModel_(Fonts::mono(1)) {}

void GraphPlanPainter::render(const GraphFramePlan& plan, const QColor& background, double dpr, size_t still) {
    const QFont fontModel = fontModel_;
    const QSize pixels = pixelsOf(plan.size, dpr);
    const bool same = still > 0 && seenPixels_ == pixels && seenBackground_ == background &&
                      seenPrefix_.size() == still &&
                      std::equal(seenPrefix_.begin(), seenPrefix_.end(), plan.primitives.begin());
    if (!same) {
        // Cached only once a still part shows up twice: while it changes every frame (a
        // reveal, a drag) the frame is drawn directly, at no extra cost.
        seenPrefix_.assign(plan.primitives.begin(), plan.primitives.begin() + ptrdiff_t(still));
        seenPixels_ = pixels;
        seenBackground_ = background;
        cache_ = QImage();
    }
    prepareFrame(pixels, dpr);
    const PenMode penMode = penMode_;
    const bool direct = directStrokes_;
    const int threads = threads_;
    auto work = [&] {
        size_t begin = 0;
        if (same) {
            if (cache_.isNull()) {
                fit(cache_, pixels, dpr);
                cache_.fill(background);
                paintRange(cache_, plan, 0, still, penMode, fontModel, direct, threads, batches_);
            }
            std::memcpy(frame_.bits(), cache_.constBits(), size_t(cache_.sizeInBytes()));
            begin = still;
        } else {
            frame_.fill(background);
        }
        paintRange(frame_, plan, begin, plan.primitives.size(), penMode, fontModel, direct, threads, batches_);
    };
    runPainting(work);
}

void GraphPlanPainter::runPainting(const std::function<void()>& work) {
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool || pool->contains(QThread::currentThread())) {
        work();
        return;
    }
    QSemaphore done;
    pool->start([&] {
        work();
        done.release();
    });
    done.acquire();
}

bool GraphPlanPainter::renderOverSteady(const GraphFramePlan& plan, const GraphFramePlan& steady,
                                        const QColor& background, double dpr) {
    const QSize pixels = pixelsOf(plan.size, dpr);
    const QFont fontModel = fontModel_;
    const double fontScale = fontModel.pointSizeF();
    const size_t planBeneath = beneathLength(plan);
    const size_t steadyBeneath = beneathLength(steady);
    const bool kept = steadyPixels_ == pixels && steadyBackground_ == background && steadyPlan_.size == steady.size &&
                      std::equal(steadyPlan_.primitives.begin(), steadyPlan_.primitives.end(),
                                 steady.primitives.begin(), steady.primitives.begin() + ptrdiff_t(steadyBeneath));
    if (!kept) {
        steadyPlan_.size = steady.size;
        steadyPlan_.primitives.assign(steady.primitives.begin(), steady.primitives.begin() + ptrdiff_t(steadyBeneath));
        steadyPixels_ = pixels;
        steadyBackground_ = background;
        beneathImage_ = QImage();
    }
    // Where the backdrop and edges differ from the kept ones (emphasised edges).
    const QRect canvas(QPoint(0, 0), plan.size.toSize() + QSize(1, 1));
    const QRegion beneathDirty =
        difference(rangeOf(plan, 0, planBeneath), rangeOf(steady, 0, steadyBeneath), fontScale) & canvas;
    // Past half the canvas, painting everything is as cheap.
    if (regionArea(beneathDirty) > 0.5 * plan.size.width() * plan.size.height()) return false;

    prepareFrame(pixels, dpr);
    const PenMode penMode = penMode_;
    const bool direct = directStrokes_;
    const int threads = threads_;
    runPainting([&] {
        if (beneathImage_.isNull()) {
            fit(beneathImage_, pixels, dpr);
            beneathImage_.fill(background);
            paintRange(beneathImage_, steady, 0, steadyBeneath, penMode, fontModel, direct, threads, batches_);
        }
        std::memcpy(frame_.bits(), beneathImage_.constBits(), size_t(beneathImage_.sizeInBytes()));
        if (!beneathDirty.isEmpty()) {
            // The differing edges' areas painted again, back to front. The engine rounds a
            // stroke differently when it is clipped, so the primitives reaching in are drawn
            // whole into a scratch image, and only the areas are copied.
            fit(scratch_, pixels, dpr);
            scratch_.fill(background);
            {
                PrimitivePainter painter(scratch_, penMode, fontModel, direct, threads, batches_);
                const QRect reach = beneathDirty.boundingRect();
                for (size_t i = 0; i < planBeneath; ++i)
                    if (touches(beneathDirty, reach, plan.primitives[i], fontScale)) painter.paint(plan.primitives[i]);
            }
            QPainter copy(&frame_);
            copy.setCompositionMode(QPainter::CompositionMode_Source);
            copy.setClipRegion(beneathDirty);
            copy.drawImage(QPointF(0, 0), scratch_);
        }
        // Beams and nodes over it, as a full frame paints them.
        paintRange(frame_, plan, planBeneath, plan.primitives.size(), penMode, fontModel, direct, threads, batches_);
    });
    return true;
}

bool GraphPlanPainter::renderOverRevealLayer(const GraphFramePlan& plan, const QColor& background, double dpr) {
    const QSize pixels = pixelsOf(plan.size, dpr);
    const size_t beneathEnd = beneathLength(plan);
    // The backdrop comes first, then the edges, each known by its id.
    const auto& all = plan.primitives;
    const size_t edgesFrom = size_t(std::find_if(all.begin(), all.begin() + ptrdiff_t(beneathEnd),
                                                 [](const GraphPrimitive& p) { return p.role == GraphRole::edge; }) -
                                    all.begin());
    // Strokes of one colour make the same picture in any order (up to rounding), so edges
    // join the image in the order they stop changing, but only those of the colour most
    // edges have: the others (emphasised by a selection or a beam) are painted over the image
    // in every frame, and show above the rest while the reveal plays.
    std::vector<std::pair<QRgb, size_t>> colors;
    for (size_t i = edgesFrom; i < beneathEnd; ++i) {
        const QRgb rgb = all[i].color.rgba();
        auto it = std::find_if(colors.begin(), colors.end(), [&](const auto& c) { return c.first == rgb; });
        if (it == colors.end()) colors.emplace_back(rgb, 1);
        else ++it->second;
    }
    const QRgb layerColor = colors.empty()
                                ? revealColor_
                                : std::max_element(colors.begin(), colors.end(), [](const auto& a, const auto& b) {
                                      return a.second < b.second;
                                  })->first;
    const quint64 frame = ++revealFrame_;
    bool fresh = revealImage_.isNull() || revealPixels_ != pixels || revealBackground_ != background ||
                 revealColor_ != layerColor ||
                 !std::equal(revealBackdrop_.begin(), revealBackdrop_.end(), all.begin(),
                             all.begin() + ptrdiff_t(edgesFrom));
    // An edge of that colour drawn the same way in the last frame has stopped changing and
    // joins the image; the others are painted over the image in every frame. An edge of the
    // image that changed or went (a new selection, the reveal started again) makes the image
    // afresh.
    struct Seen {
        const GraphPrimitive* primitive;
        RevealEdge* edge;
        bool unchanged;
    };
    std::vector<Seen> seen;
    seen.reserve(beneathEnd - edgesFrom);
    size_t inImage = 0;
    for (size_t i = edgesFrom; i < beneathEnd; ++i) {
        const GraphPrimitive& p = all[i];
        if (p.role != GraphRole::edge || p.nodeId.empty()) return false;
        RevealEdge& edge = revealEdges_[p.nodeId];
        if (edge.seen == frame) return false; // two edges of one id
        const bool unchanged = edge.seen + 1 == frame && edge.last == p && p.color.rgba() == layerColor;
        edge.seen = frame;
        if (!unchanged) edge.last = p;
        if (edge.inImage) {
            ++inImage;
            fresh = fresh || !unchanged;
        }
        seen.push_back({&p, &edge, unchanged});
    }
    if (!fresh) {
        size_t held = 0;
        for (const auto& [id, edge] : revealEdges_) held += edge.inImage;
        fresh = held != inImage;
    }
    if (fresh) {
        for (auto it = revealEdges_.begin(); it != revealEdges_.end();) {
            it->second.inImage = false;
            it = it->second.seen == frame ? std::next(it) : revealEdges_.erase(it);
        }
    }
    std::vector<const GraphPrimitive*> settling, fading;
    for (const Seen& s : seen) {
        if (s.edge->inImage) continue;
        (s.unchanged ? settling : fading).push_back(s.primitive);
        s.edge->inImage = s.unchanged;
    }

    const QFont fontModel = fontModel_;
    prepareFrame(pixels, dpr);
    const PenMode penMode = penMode_;
    const bool direct = directStrokes_;
    const int threads = threads_;
    runPainting([&] {
        if (fresh) {
            fit(revealImage_, pixels, dpr);
            revealImage_.fill(background);
            revealPixels_ = pixels;
            revealBackground_ = background;
            revealColor_ = layerColor;
            revealBackdrop_.assign(all.begin(), all.begin() + ptrdiff_t(edgesFrom));
            paintRange(revealImage_, plan, 0, edgesFrom, penMode, fontModel, direct, threads, batches_);
        }
        if (!settling.empty()) {
            PrimitivePainter painter(revealImage_, penMode, fontModel, direct, threads, batches_);
            for (const GraphPrimitive* p : settling) painter.paint(*p);
        }
        std::memcpy(frame_.bits(), revealImage_.constBits(), size_t(revealImage_.sizeInBytes()));
        {
            PrimitivePainter painter(frame_, penMode, fontModel, direct, threads, batches_);
            for (const GraphPrimitive* p : fading) painter.paint(*p);
        }
        paintRange(frame_, plan, beneathEnd, all.size(), penMode, fontModel, direct, threads, batches_);
    });
    return true;
}

void GraphPlanPainter::prepareFrame(QSize pixels, double dpr) {
    if (!frame_.isNull() && !frame_.isDetached()) {
        // A caller still shows the last frame: paint into a spare nobody holds, or a new image.
        for (QImage& spare : spareFrames_) {
            if (spare.isNull() || spare.isDetached()) {
                std::swap(frame_, spare);
                break;
            }
        }
        if (!frame_.isNull() && !frame_.isDetached()) frame_ = QImage();
    }
    fit(frame_, pixels, dpr);
}

void GraphPlanPainter::releaseWorkingMemory() {
    for (const auto& batch : batches_) batch->release();
    for (QImage& spare : spareFrames_) spare = QImage();
    scratch_ = QImage();
    cache_ = QImage();
    std::vector<GraphPrimitive>().swap(seenPrefix_);
    revealImage_ = QImage();
    revealEdges_.clear();
    std::vector<GraphPrimitive>().swap(revealBackdrop_);
}

size_t GraphPlanPainter::workingMemoryBytes() const {
    size_t bytes = 0;
    for (const auto& batch : batches_) bytes += batch->strokeBytes();
    for (const QImage* image : {&spareFrames_[0], &spareFrames_[1], &scratch_, &cache_, &revealImage_})
        bytes += size_t(image->sizeInBytes());
    return bytes + (seenPrefix_.capacity() + revealBackdrop_.capacity()) * sizeof(GraphPrimitive);
}

QImage GraphPlanPainter::revealFrameImage(const GraphFramePlan& plan, const QColor& background, double dpr) {
    if (cacheEnabled_ && renderOverRevealLayer(plan, background, dpr)) {
        lastFrame_ = LastFrame::fromRevealLayer;
        return frame_;
    }
    return frameImage(plan, background, dpr);
}

QImage GraphPlanPainter::frameImage(const GraphFramePlan& plan, const QColor& background, double dpr) {
    const size_t still = cacheEnabled_ ? stillPrefixLength(plan) : 0;
    render(plan, background, dpr, still);
    lastFrame_ = cache_.isNull() ? LastFrame::full : LastFrame::fromStillPart;
    return frame_;
}

QImage GraphPlanPainter::frameImage(const GraphFramePlan& plan, const GraphFramePlan& steady, const QColor& background,
                                    double dpr) {
    // The reveal is over: its layer is not wanted any more.
    revealImage_ = QImage();
    revealEdges_.clear();
    if (cacheEnabled_ && renderOverSteady(plan, steady, background, dpr)) {
        lastFrame_ = LastFrame::fromSteadyLayer;
        return frame_;
    }
    return frameImage(plan, background, dpr);
}

namespace {

double dprOf(const QPainter& target) { return target.device() ? target.device()->devicePixelRatioF() : 1.0; }

} // namespace

void GraphPlanPainter::paintRevealFrame(QPainter& target, const GraphFramePlan& plan, const QColor& background) {
    target.drawImage(QPointF(0, 0), revealFrameImage(plan, background, dprOf(target)));
}

void GraphPlanPainter::paintFrame(QPainter& target, const GraphFramePlan& plan, const QColor& background) {
    target.drawImage(QPointF(0, 0), frameImage(plan, background, dprOf(target)));
}

void GraphPlanPainter::paintFrame(QPainter& target, const GraphFramePlan& plan, const GraphFramePlan& steady,
                                  const QColor& background) {
    target.drawImage(QPointF(0, 0), frameImage(plan, steady, background, dprOf(target)));
}

} // namespace zavri
