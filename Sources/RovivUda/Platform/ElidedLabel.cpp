/*
 * Draws text that wraps to a limited number of lines and is cut with an ellipsis where it does not
 * fit. Painting, size hints, height for width and wholeLength all go through layOut with the same
 * text, font, limit and mode, so measured and painted lines agree for a given width. Nothing is
 * cached: each query lays the text out again. Setters that can alter the line count or width also
 * call updateGeometry; the others only repaint.
 */
#include "Platform/ElidedLabel.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace zavri {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void ElidedLabel::setColor(ColorProvider color) {
    color_ = std::move(color);
    update();
}

void ElidedLabel::setColor(const QColor& color) {
    setColor([color](const QWidget&) { return color; });
}

// The provider runs at each paint, so its colour may depend on the widget's current state; without
// one the palette decides.
QColor ElidedLabel::currentColor() const { return color_ ? color_(*this) : palette().color(QPalette::WindowText); }

void ElidedLabel::setMaximumLines(int lines) {
    // Zero means no limit, and negative values become zero. A single line has the same height at
    // any width, so height-for-width is turned off for it.
    maxLines_ = std::max(0, lines);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(maxLines_ != 1);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
    // No geometry update is needed: the mode only affects how a single line is cut, never how many
    // lines there are.
    elide_ = mode;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QStringList ElidedLabel::visibleLines(double width) const { return linesFor(text_, font(), maxLines_, elide_, width); }

namespace {

struct LaidText {
    QStringList lines;
    qsizetype whole = 0; // leading characters shown whole
};

LaidText layOut(const QString& text, const QFont& font, int maxLines, Qt::TextElideMode elide, double width) {
    const QFontMetricsF metrics(font);
    if (maxLines == 1) {
        QString flat = text;
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QString line = metrics.elidedText(flat, elide == Qt::ElideMiddle ? Qt::ElideMiddle : Qt::ElideRight,
                                                width);
        // A cut single line counts as zero whole characters, even though its beginning is visible.
        return {{line}, line == flat ? text.size() : 0};
    }
    QString laid = text;
    // QTextLayout breaks at a line separator, not at a newline. The swap is one character for one,
    // so positions in the laid text are also positions in the original.
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    LaidText out;
    out.whole = laid.size();
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // With a limit of 2, "a\nb\nc" gives "a" and then "b c" if that fits, and all 5 characters
        // count as whole. If the second line has to be cut, whole is its start, 2. A limit of zero
        // never enters here.
        if (maxLines > 0 && out.lines.size() == maxLines - 1) {
            // The last allowed line takes the rest of the text, cut at the end.
            QString rest = laid.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            const bool more = line.textStart() + line.textLength() < laid.size();
            const QString last = more ? metrics.elidedText(rest, Qt::ElideRight, width) : rest.trimmed();
            // A last line that holds all the rest, uncut, shows it whole.
            if (last != rest && last != rest.trimmed()) out.whole = line.textStart();
            out.lines << last;
            break;
        }
        QString piece = laid.mid(line.textStart(), line.textLength());
        piece.remove(QChar::LineSeparator);
        while (piece.endsWith(QLatin1Char(' '))) piece.chop(1);
        out.lines << piece;
    }
    layout.endLayout();
    // Callers multiply the line count by the line height, so there must be at least one line.
    if (out.lines.isEmpty()) out.lines << QString();
    return out;
}

} // namespace

QStringList ElidedLabel::linesFor(const QString& text, const QFont& font, int maxLines, Qt::TextElideMode elide,
                                  double width) {
    return layOut(text, font, maxLines, elide, width).lines;
}

qsizetype ElidedLabel::wholeLength(double width) const { return layOut(text_, font(), maxLines_, elide_, width).whole; }

QSize ElidedLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    double width = 0;
    for (const QString& part : text_.split(QLatin1Char('\n'))) width = std::max(width, metrics.horizontalAdvance(part));
    // The width is that of the widest paragraph unwrapped; empty text is laid out at width 1
    // instead of 0.
    const int lines = maxLines_ == 1 ? 1 : static_cast<int>(visibleLines(std::max(1.0, width)).size());
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height() * lines)));
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetricsF metrics(font());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("\u2026")))),
                 static_cast<int>(std::ceil(metrics.height())));
}

int ElidedLabel::heightForWidth(int width) const {
    const QFontMetricsF metrics(font());
    return static_cast<int>(std::ceil(metrics.height() * visibleLines(std::max(1, width)).size()));
}

void ElidedLabel::changeEvent(QEvent* event) {
    // Both size hints and the wrapping are measured with the font.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(currentColor());
    const QFontMetricsF metrics(font());
    const QStringList lines = visibleLines(width());
    const double blockHeight = metrics.height() * lines.size();
    double y = 0;
    // With height 60 and two lines of 15, centring starts at 15. A block taller than the widget
    // gets a negative start and overflows equally above and below.
    if (alignment_ & Qt::AlignVCenter) y = (height() - blockHeight) / 2;
    else if (alignment_ & Qt::AlignBottom) y = height() - blockHeight;
    for (const QString& line : lines) {
        double x = 0;
        const double advance = metrics.horizontalAdvance(line);
        if (alignment_ & Qt::AlignHCenter) x = (width() - advance) / 2;
        else if (alignment_ & Qt::AlignRight) x = width() - advance;
        // drawText takes the baseline, so the ascent is added to the top of the line.
        painter.drawText(QPointF(x, y + metrics.ascent()), line);
        y += metrics.height();
    }
}

} // namespace zavri
