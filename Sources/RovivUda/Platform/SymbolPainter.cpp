/*
 * Draws vector symbols looked up by name in a table of drawing functions. Painting maps the unit
 * square onto the target box, works out a stroke width in unit coordinates and hands both to the
 * chosen function through a small pen. Pixmaps and icons go through the same painting path, so a
 * symbol added to the table is available to them all.
 */
#include "Platform/SymbolPainter.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <functional>
#include <map>

namespace zavri::SymbolPainter {

namespace {

// Drawing in a unit square: (0, 0) top left, (1, 1) bottom right; `stroke` is the line
// width for this box in unit coordinates.
struct Pen {
    QPainter& p;
    QColor color;
    double stroke;

    // Joins the points in order as one open line. The width factor multiplies the box's stroke, so
    // a symbol can be drawn heavier or lighter and still scale with its size.
    void line(std::initializer_list<QPointF> points, double widthFactor = 1.0) const {
        QPainterPath path;
        bool first = true;
        for (const QPointF& pt : points) {
            if (first) path.moveTo(pt);
            else path.lineTo(pt);
            first = false;
        }
        outline(path, widthFactor);
    }
    void outline(const QPainterPath& path, double widthFactor = 1.0) const {
        QPen pen(color, stroke * widthFactor, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.strokePath(path, pen);
    }
    void fill(const QPainterPath& path) const { p.fillPath(path, color); }
};

QPainterPath circle(QPointF centre, double radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// The three points are the left tip, the low corner and the high right tip, since y grows
// downwards.
void checkmark(const Pen& pen) { pen.line({{0.14, 0.54}, {0.40, 0.80}, {0.88, 0.20}}, 1.15); }

void chevronDown(const Pen& pen) { pen.line({{0.12, 0.33}, {0.50, 0.71}, {0.88, 0.33}}, 1.15); }

void moon(const Pen& pen) {
    // A crescent: the rim of a disc, and the rim of a second disc that takes a bite out of
    // it towards the upper right, joined where the two circles cross.
    const QPointF c1(0.47, 0.53), c2(0.74, 0.30);
    // The centres lie about 0.355 apart, more than the difference of the radii and less than their
    // sum, so the circles cross at two points. Changed numbers must keep that true, or acos gets a
    // value outside its range.
    const double r1 = 0.38, r2 = 0.33;
    const QPointF delta = c2 - c1;
    const double d = std::hypot(delta.x(), delta.y());
    // Direction from the disc to the bite, about 40 degrees. The y difference is negated because
    // arc angles in QPainterPath run counterclockwise while y grows downwards.
    const double toBite = std::atan2(-delta.y(), delta.x()) * 180 / M_PI; // degrees, y up
    // By the law of cosines, half the angle the shared part spans as seen from the disc's centre,
    // about 53 degrees; beta is the same from the bite's centre, about 67.
    const double alpha = std::acos((d * d + r1 * r1 - r2 * r2) / (2 * d * r1)) * 180 / M_PI;
    const double beta = std::acos((d * d + r2 * r2 - r1 * r1) / (2 * d * r2)) * 180 / M_PI;
    const QRectF disc(c1.x() - r1, c1.y() - r1, 2 * r1, 2 * r1);
    const QRectF bite(c2.x() - r2, c2.y() - r2, 2 * r2, 2 * r2);
    QPainterPath crescent;
    crescent.arcMoveTo(disc, toBite + alpha);
    // Goes counterclockwise round the part of the rim outside the bite: from about 94 degrees
    // through 253, ending at the lower crossing near (0.84, 0.61).
    crescent.arcTo(disc, toBite + alpha, 360 - 2 * alpha);
    // Starts at that same crossing, seen from the other centre at about 288 degrees, so no joining
    // line appears. The negative sweep runs back clockwise along the inner edge to the first
    // crossing.
    crescent.arcTo(bite, toBite + 180 + beta, -2 * beta);
    crescent.closeSubpath();
    pen.outline(crescent);
}

void sunMax(const Pen& pen) {
    pen.outline(circle({0.5, 0.5}, 0.19));
    for (int i = 0; i < 8; ++i) {
        // Eight rays, 45 degrees apart, starting at 0.33 from the centre to leave a gap around the
        // disc of radius 0.19.
        const double angle = i * M_PI / 4;
        const QPointF dir(std::cos(angle), std::sin(angle));
        pen.line({QPointF(0.5, 0.5) + dir * 0.33, QPointF(0.5, 0.5) + dir * 0.46});
    }
}

void circleLeftHalfFilled(const Pen& pen) {
    const double r = 0.42;
    QPainterPath half;
    half.moveTo(0.5, 0.5 - r);
    // From the top, 180 degrees counterclockwise passes through the left side to the bottom;
    // closing the path then adds the vertical edge.
    half.arcTo(QRectF(0.5 - r, 0.5 - r, 2 * r, 2 * r), 90, 180);
    half.closeSubpath();
    pen.fill(half);
    pen.outline(circle({0.5, 0.5}, r));
}

void squareStack3dUpFill(const Pen& pen) {
    // Three square plates seen from above and stacked: the top one solid, the two below
    // showing only their front edges.
    QPainterPath top;
    top.moveTo(0.50, 0.08);
    top.lineTo(0.92, 0.29);
    top.lineTo(0.50, 0.50);
    top.lineTo(0.08, 0.29);
    top.closeSubpath();
    pen.fill(top);
    pen.outline(top, 0.6);
    // The top plate's front edges moved down by 0.21, and by 0.42 for the next line, which keeps
    // the layers evenly spaced.
    pen.line({{0.08, 0.50}, {0.50, 0.71}, {0.92, 0.50}}, 1.2);
    pen.line({{0.08, 0.71}, {0.50, 0.92}, {0.92, 0.71}}, 1.2);
}

void playFill(const Pen& pen) {
    QPainterPath triangle;
    triangle.moveTo(0.24, 0.12);
    triangle.lineTo(0.86, 0.50);
    triangle.lineTo(0.24, 0.88);
    triangle.closeSubpath();
    pen.fill(triangle);
    pen.outline(triangle, 0.7); // softens the points
}

void pauseFill(const Pen& pen) {
    QPainterPath bars;
    // The bars span 0.20 to 0.41 and 0.59 to 0.80, mirrored about the middle.
    bars.addRoundedRect(QRectF(0.20, 0.12, 0.21, 0.76), 0.05, 0.05);
    bars.addRoundedRect(QRectF(0.59, 0.12, 0.21, 0.76), 0.05, 0.05);
    pen.fill(bars);
}

void magnifyingGlass(const Pen& pen) {
    pen.outline(circle({0.42, 0.42}, 0.29));
    // The rim crosses the diagonal at about 0.625, so the handle's round cap at 0.64 meets it
    // without entering the lens.
    pen.line({{0.64, 0.64}, {0.88, 0.88}}, 1.5);
}

// Built on the first call and then shared. The map is sorted, so names() lists the symbols in key
// order, not in the order written here.
const std::map<QString, std::function<void(const Pen&)>>& drawings() {
    static const std::map<QString, std::function<void(const Pen&)>> table{
        {QStringLiteral("checkmark"), checkmark},
        {QStringLiteral("chevron.down"), chevronDown},
        {QStringLiteral("moon"), moon},
        {QStringLiteral("sun.max"), sunMax},
        {QStringLiteral("circle.lefthalf.filled"), circleLeftHalfFilled},
        {QStringLiteral("square.stack.3d.up.fill"), squareStack3dUpFill},
        {QStringLiteral("play.fill"), playFill},
        {QStringLiteral("pause.fill"), pauseFill},
        {QStringLiteral("magnifyingglass"), magnifyingGlass},
    };
    return table;
}

} // namespace

QStringList names() {
    QStringList out;
    for (const auto& [name, draw] : drawings()) out << name;
    return out;
}

bool has(const QString& name) { return drawings().count(name) != 0; }

void paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color) {
    auto it = drawings().find(name);
    if (it == drawings().end() || box.isEmpty()) return;
    const double side = std::min(box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Centres the square: a 40 by 16 box at the origin gives a side of 16 and an offset of (12,
    // 0).
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side, side);
    // About 1.4 pixels at 16 pixels, never thinner than one pixel.
    const double stroke = std::max(1.0, side * 0.085) / side;
    // The stroke was divided by the side because the painter's scale multiplies it again: a side
    // of 9 gives 1/9 of a unit, one pixel on screen.
    it->second(Pen{painter, color, stroke});
    painter.restore();
}

QPixmap pixmap(const QString& name, const QColor& color, int size, double devicePixelRatio) {
    // Size 16 at ratio 2 allocates 32 by 32 device pixels; with the ratio set before painting
    // starts, drawing still uses coordinates from 0 to 16.
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    paint(painter, name, QRectF(0, 0, size, size), color);
    return pm;
}

QIcon icon(const QString& name, const QColor& color, int size) {
    QIcon result;
    result.addPixmap(pixmap(name, color, size, 1.0));
    result.addPixmap(pixmap(name, color, size, 2.0));
    return result;
}

} // namespace zavri::SymbolPainter
