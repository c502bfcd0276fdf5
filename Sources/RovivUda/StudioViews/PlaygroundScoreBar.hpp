#pragma once

// One score of a hit: its label and raw value over a thin bar whose fill shows the value
// against the score's scale (a stub of 2 points at least, so a zero score still shows).

#include <QFont>
#include <QWidget>

#include "StudioViews/PlaygroundText.hpp"

namespace zavri {

class PlaygroundScoreBar final : public QWidget {
    Q_OBJECT

public:
    explicit PlaygroundScoreBar(PlaygroundText::ScoreBar bar, QWidget* parent = nullptr);

    const PlaygroundText::ScoreBar& bar() const { return bar_; }
    QString valueText() const { return PlaygroundText::scoreValueText(bar_.value); }
    // The bar's track and fill at the widget's present width.
    QRectF trackRect() const;
    QRectF fillRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double textHeight() const;

    PlaygroundText::ScoreBar bar_;
    QFont labelFont_;
    QFont valueFont_;
};

} // namespace zavri
