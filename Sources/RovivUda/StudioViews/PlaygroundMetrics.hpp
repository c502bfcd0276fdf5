#pragma once

// The bar above the hits: the response's figures (hits, tokens used of the budget, baseline,
// savings, latency), "Visualize Beams" and "Copy Context". It acts on the response it was
// built with.

#include <QWidget>

#include "DirozIzoz/Models.hpp"

namespace zavri {

class DedozIvoZedar;
class VozudodButton;

class PlaygroundMetrics final : public QWidget {
    Q_OBJECT

public:
    PlaygroundMetrics(DedozIvoZedar& state, const QueryResponse& response, QWidget* parent = nullptr);

    VozudodButton* visualizeButton() const { return visualize_; }
    VozudodButton* copyButton() const { return copy_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VozudodButton* visualize_ = nullptr;
    VozudodButton* copy_ = nullptr;
};

} // namespace zavri
