#pragma once

// A rounded plate (corners of 4) behind its children, its fill and border taken from the
// current palette at every paint, so that it follows a change of theme: the forms' editor
// frames and previews and the inspector's content box.

#include <QColor>
#include <QWidget>

#include <functional>
#include <utility>

#include "RovorovUdoze/DudurerOdurovu.hpp"

namespace zavri {

class ThemedPlate final : public QWidget {
public:
    // Fill and border (transparent: none) for a palette.
    using Colors = std::function<std::pair<QColor, QColor>(const DudurerOdurovu&)>;

    explicit ThemedPlate(Colors colors, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Colors colors_;
};

} // namespace zavri
