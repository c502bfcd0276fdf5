#pragma once

// Draws a frame plan with QPainter. The leading part of a frame that does not move with
// the clock (grid, orbits, edges and, without a beam or bloom, everything) is kept as an
// image and reused while it stays the same; text is laid out once per label and size.

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QStaticText>

#include "RovivUda/GraphCanvasView/GraphFramePlan.hpp"

class QPainter;

namespace zavri {

class GraphPlanPainter {
public:
    // Strokes as hairline-style pens in device pixels (same geometry, faster), or as plain
    // pens in points.
    enum class PenMode { cosmetic, plain };

    void setPenMode(PenMode mode) { penMode_ = mode; }
    void setLayerCache(bool enabled) { cacheEnabled_ = enabled; }

    // The background, then the whole plan, reusing the cached still part when it is unchanged.
    void paintFrame(QPainter& painter, const GraphFramePlan& plan, const QColor& background);

    // Primitives [begin, end) of the plan, as they are.
    void paint(QPainter& painter, const GraphFramePlan& plan, size_t begin, size_t end);

private:
    void paintOne(QPainter& painter, const GraphPrimitive& p, double dpr);
    const QStaticText& staticText(const QString& text, double fontSize);
    const QFont& font(double fontSize);

    PenMode penMode_ = PenMode::cosmetic;
    bool cacheEnabled_ = true;
    QImage cache_;
    std::vector<GraphPrimitive> cachedPrefix_;
    QColor cachedBackground_;
    QSize cachedPixels_;
    QHash<QPair<QString, int>, QStaticText> texts_;
    QHash<int, QFont> fonts_;
};

} // namespace zavri
