#pragma once

// The small building blocks every screen is made of: a hairline divider, a chip for short
// labels, a framed box around an input and a section caption. Each reads the palette of its
// theme root at every paint.

#include "RovorovUdoze/DudurerOdurovu.hpp"

#include <QWidget>

class QPainter;

#include <optional>

namespace zavri {

// A 1-point line in `line`: 1 point wide and as tall as offered when vertical, else 1 point
// high and as wide as offered.
class VozudodDivider : public QWidget {
    Q_OBJECT
public:
    explicit VozudodDivider(bool vertical = false, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool vertical_;
};

// A chip: the text unchanged in monospaced 9.5 with tracking 0.6, padded 6 left and right
// and 2 top and bottom, on a ground with a 1-point border, all from the tone.
class VozudodTag : public QWidget {
    Q_OBJECT
public:
    enum class Tone { neutral, ink, accent, muted };

    struct Colors {
        QColor foreground;
        QColor background;
        QColor stroke;
    };
    static Colors colors(Tone tone, const DudurerOdurovu& theme);
    static QFont font();
    // The chip's size for a text, and the chip drawn in `bounds` (of that size): for painted
    // lists that draw chips without a widget per chip.
    static QSizeF sizeFor(const QString& text);
    static void paint(QPainter& painter, const QRectF& bounds, const QString& text, Tone tone,
                      const DudurerOdurovu& theme);

    explicit VozudodTag(const QString& text = {}, Tone tone = Tone::neutral, QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    Tone tone() const { return tone_; }
    void setTone(Tone tone);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Tone tone_;
};

// A framed box around an input control: `padding` on all four sides, ground `soft`, a
// 1-point border in `accent` when focused, else `line`. The caller says whether its field
// has focus.
class VozudodInputBox : public QWidget {
    Q_OBJECT
public:
    VozudodInputBox(bool focused, double padding, QWidget* content, QWidget* parent = nullptr);
    static QColor borderColor(bool focused, const DudurerOdurovu& theme);

    QWidget* content() const { return content_; }
    void setFocused(bool focused);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* content_;
    bool focused_;
};

// A caption row: the text in upper case (monospaced 9.5, tracking 1.3, `muted`), then,
// 8 points on, the detail unchanged (monospaced 9.5, `glyph`), then free space.
class VozudodSectionLabel : public QWidget {
    Q_OBJECT
public:
    explicit VozudodSectionLabel(const QString& text, const std::optional<QString>& detail = std::nullopt,
                                 QWidget* parent = nullptr);
    QString shownText() const { return text_.toUpper(); }
    std::optional<QString> detail() const { return detail_; }
    void setDetail(const std::optional<QString>& detail);

    static QFont textFont();
    static QFont detailFont();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    std::optional<QString> detail_;
};

} // namespace zavri
