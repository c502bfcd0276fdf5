/*
 * Paints a rounded plate behind child widgets, asking the caller's function for both colours in
 * each paintEvent, so none are cached here.
 */
#include "StudioKit/ThemedPlate.hpp"

#include <QPainter>

#include "Platform/Shapes.hpp"
#include "RovorovUdoze/Theme.hpp"

namespace zavri {

ThemedPlate::ThemedPlate(Colors colors, QWidget* parent) : QWidget(parent), colors_(std::move(colors)) {}

void ThemedPlate::paintEvent(QPaintEvent*) {
    const auto [fill, border] = colors_(Theme::of(this));
    QPainter painter(this);
    Shapes::paintPlate(painter, QRectF(rect()), 4, fill, border);
}

} // namespace zavri
