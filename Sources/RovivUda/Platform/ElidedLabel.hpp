#pragma once

// A painted, plain-text label that wraps up to a given number of lines and cuts what does
// not fit with an ellipsis (at the end, or in the middle of a one-line label). Its colour
// is asked for at every paint, so a theme switch recolours it.

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace zavri {

class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    using ColorProvider = std::function<QColor(const QWidget& label)>;

    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);

    void setColor(ColorProvider color);
    void setColor(const QColor& color);
    QColor currentColor() const;

    // At most `lines` lines (0: as many as the text needs). One line never wraps.
    void setMaximumLines(int lines);
    // Qt::ElideRight or Qt::ElideMiddle (the middle applies to one-line labels).
    void setElideMode(Qt::TextElideMode mode);
    void setAlignment(Qt::Alignment alignment);

    // The lines drawn at the given width.
    QStringList visibleLines(double width) const;
    // The lines a label of this font, line cap and elision draws at the given width.
    static QStringList linesFor(const QString& text, const QFont& font, int maxLines, Qt::TextElideMode elide,
                                double width);
    // How many leading characters of the text the lines drawn at the given width show whole: a
    // line cut with an ellipsis counts as showing none of its characters.
    qsizetype wholeLength(double width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ != 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString text_;
    ColorProvider color_;
    int maxLines_ = 1;
    Qt::TextElideMode elide_ = Qt::ElideRight;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

} // namespace zavri
