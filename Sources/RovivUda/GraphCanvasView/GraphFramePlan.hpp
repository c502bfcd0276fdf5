#pragma once

// One frame of the graph canvas as a list of primitives, back to front. The drawing passes
// build it from the model's data, the layout, the time and the bloom progress; a thin
// painter turns it into pixels. Everything is in canvas points (y grows downwards).

#include <string>
#include <vector>

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>

namespace zavri {

// What a primitive draws, so that tests and the painter can find it.
enum class GraphRole {
    grid,         // the backdrop's dot grid: one fill of many squares
    crosshair,    // the two strokes at the world origin
    orbit,        // a gource ring
    orbitLabel,   // its layer name
    clusterFrame, // a graphify cluster frame
    clusterLabel, // its repository id
    edge,
    beamSegment, // one of the ten strokes of a retrieval beam
    beamPulse,   // the travelling dot on a beam
    beamRing,    // the expanding ring around a beam target
    beamGlyph,   // the agent diamond (one fill, one outline)
    beamTagBox,  // the tag's plate (one fill, one outline)
    beamTagText,
    ripple,     // a node's bloom ripple
    brackets,   // selection corner marks
    body,       // a node's body (fill, then outline)
    pulse,      // the breathing ring of a beamed node
    labelPlate, // a label's plate (fill, then outline)
    label,
};

enum class GraphShape {
    squares,     // points are square centres, `size` the side
    segments,    // consecutive point pairs are separate straight strokes (one path)
    corners,     // consecutive point triples are open two-stroke paths (start, corner, end)
    line,        // a straight stroke from points[0] to points[1]
    quadCurve,   // points: start, control point, end
    circle,      // points[0] centre, `size` the radius
    polygon,     // closed, through every point
    roundedRect, // points: top-left and bottom-right; `size` the corner radius
    text,        // points[0] the anchor, see `textAnchor`
};

enum class GraphPaint { fill, stroke };

enum class GraphTextAnchor {
    center,        // the text's box is centred on the anchor
    leadingCenter, // the box's left edge is at the anchor, vertically centred on it
};

struct GraphPrimitive {
    GraphRole role = GraphRole::grid;
    GraphShape shape = GraphShape::line;
    GraphPaint paint = GraphPaint::stroke;
    std::vector<QPointF> points;
    double size = 0;          // square side, circle radius or corner radius
    QColor color;             // the palette token
    double alpha = 1;         // the token's opacity is multiplied by this
    double width = 0;         // stroke width in points; 0 for fills
    std::vector<double> dash; // on and off lengths in points; empty: solid
    QString text;
    double fontSize = 0; // monospaced system font, points
    GraphTextAnchor textAnchor = GraphTextAnchor::center;
    std::string nodeId;    // the node it belongs to (for an edge: the edge's id)
    bool animated = false; // changes from frame to frame with the clock alone

    bool operator==(const GraphPrimitive&) const = default;
};

struct GraphFramePlan {
    QSizeF size;
    std::vector<GraphPrimitive> primitives;
};

} // namespace zavri
