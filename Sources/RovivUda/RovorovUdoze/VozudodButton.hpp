#pragma once

// A painted push button: its colours, font, padding and opacity come from a look that is
// asked again for every paint with the button's current state (hovered, pressed, enabled),
// so a theme switch or a hover recolours it at once without changing its size.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMarginsF>

#include <functional>

namespace zavri {

struct ButtonState {
    bool hovered = false;
    bool pressed = false;
    bool enabled = true;
};

struct ButtonLook {
    QFont font;
    QColor text;
    QColor symbol; // invalid: the text's colour
    QColor ground = Qt::transparent;
    QColor border = Qt::transparent;
    QMarginsF padding;
    double radius = 4;
    double opacity = 1; // of the whole control
};

class VozudodButton : public QAbstractButton {
    Q_OBJECT
public:
    using LookProvider = std::function<ButtonLook(const QWidget& button, const ButtonState& state)>;

    explicit VozudodButton(const QString& text = {}, QWidget* parent = nullptr);

    // Changes the label, drawn as it is (use this rather than setText(), which would take an
    // ampersand for a keyboard mnemonic).
    void setLabel(const QString& text);

    void setLook(LookProvider look);
    ButtonLook currentLook() const;
    ButtonState state() const;

    // A named symbol before the text, `size` pixels square, `spacing` pixels from the text.
    void setSymbol(const QString& name, double size, double spacing = 4);
    QString symbol() const { return symbol_; }

    // Where the label sits when the button is wider than its content (default: centred).
    void setContentAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QSizeF contentSize(const ButtonLook& look) const;

    LookProvider look_;
    QString symbol_;
    double symbolSize_ = 0;
    double symbolSpacing_ = 4;
    Qt::Alignment alignment_ = Qt::AlignCenter;
    bool hovered_ = false;
};

} // namespace zavri
