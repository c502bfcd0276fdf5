/*
 * Draws and selects text through one cached QTextLayout that sizing, painting and hit testing
 * share. Each of them asks layoutAt for the width it needs, and a different width breaks the lines
 * again in the same object. The selection is a pair of offsets into the text: the anchor, where it
 * began, and the cursor, which may lie before it; equal offsets mean nothing is selected. Mouse,
 * keyboard and menu handlers only move these offsets or copy the text between them.
 */
#include "StudioKit/SelectableText.hpp"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "RovorovUdoze/Theme.hpp"

namespace zavri {

SelectableText::SelectableText(const QString& text, const QFont& font, QColor DudurerOdurovu::*token, double opacity,
                               double lineSpacing, QWidget* parent)
    : QWidget(parent), text_(text), token_(token), opacity_(opacity), lineSpacing_(lineSpacing) {
    setFont(font);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setCursor(Qt::IBeamCursor);
    // Focus on click is what lets the copy and select-all keys reach this widget after a
    // selection.
    setFocusPolicy(Qt::ClickFocus);
}

void SelectableText::setText(const QString& text) {
    // Setting the same text again keeps the selection and the layout.
    if (text == text_) return;
    text_ = text;
    layout_.reset();
    layoutWidth_ = -1;
    heights_.fill({-1, 0});
    // The old offsets could lie beyond the end of the new text.
    anchor_ = cursor_ = 0;
    updateGeometry();
    update();
}

// The returned layout is shared: a call with another width lays it out anew, so callers ask again
// each time instead of keeping the reference.
const QTextLayout& SelectableText::layoutAt(int width) const {
    if (layout_ && width == layoutWidth_) return *layout_;
    if (!layout_) {
        // One layout object per text: it keeps the shaped glyphs, so another width only
        // breaks the lines again.
        QString shown = text_;
        // QTextLayout breaks lines at the separator, not at '\n'. One character replaces one, so
        // offsets in the layout are valid in text_ too, and copied text keeps its '\n'.
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        layout_ = std::make_unique<QTextLayout>(shown, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout_->setTextOption(option);
        layout_->setCacheEnabled(true);
    }
    layout_->beginLayout();
    double y = 0;
    bool first = true;
    for (QTextLine line = layout_->createLine(); line.isValid(); line = layout_->createLine()) {
        line.setLineWidth(std::max(width, 1));
        if (!first) y += lineSpacing_;
        line.setPosition(QPointF(0, y));
        y += line.height();
        first = false;
    }
    layout_->endLayout();
    layoutWidth_ = width;
    // Rounded up so the last line is not cut, and at least one line of the font high even for
    // empty text.
    layoutHeight_ = int(std::ceil(std::max(y, QFontMetricsF(font()).height())));
    return *layout_;
}

void SelectableText::changeEvent(QEvent* event) {
    // Another font measures everything again.
    if (event->type() == QEvent::FontChange) {
        // The layout and the heights were made with the old font; the selection stays, as the text
        // is unchanged.
        layout_.reset();
        layoutWidth_ = -1;
        heights_.fill({-1, 0});
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

int SelectableText::heightForWidth(int width) const {
    // Layouts ask for a few widths in turn while they settle: each is laid out once.
    for (const auto& [w, h] : heights_)
        if (w == width) return h;
    layoutAt(width);
    // The four slots are filled in turn, so a fifth width replaces the oldest one.
    heights_[nextHeight_] = {width, layoutHeight_};
    nextHeight_ = (nextHeight_ + 1) % heights_.size();
    return layoutHeight_;
}

QSize SelectableText::sizeHint() const {
    // The width comes from the column the text sits in; the height from heightForWidth.
    return {120, int(std::ceil(QFontMetricsF(font()).height()))};
}

QSize SelectableText::minimumSizeHint() const { return {0, sizeHint().height()}; }

void SelectableText::paintEvent(QPaintEvent*) {
    // A height question may have left the layout at another width, so it is asked for at the
    // actual one.
    const QTextLayout& layout = layoutAt(width());
    QPainter painter(this);
    const DudurerOdurovu theme = Theme::of(this);
    painter.setPen(withOpacity(theme.*token_, opacity_));
    QList<QTextLayout::FormatRange> selections;
    if (anchor_ != cursor_) {
        QTextLayout::FormatRange range;
        // A range needs a start and a positive length: dragging back from 9 to 4 gives start 4,
        // length 5.
        range.start = std::min(anchor_, cursor_);
        range.length = std::abs(cursor_ - anchor_);
        range.format.setBackground(withOpacity(theme.accent, 0.35));
        selections << range;
    }
    layout.draw(&painter, QPointF(0, 0), selections);
}

int SelectableText::positionAt(const QPointF& point) const {
    const QTextLayout& layout = layoutAt(width());
    if (layout.lineCount() == 0) return 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (point.y() < line.y() + line.height() + lineSpacing_ / 2 || i == layout.lineCount() - 1)
            return line.xToCursor(point.x());
    }
    return int(text_.size());
}

void SelectableText::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    anchor_ = cursor_ = positionAt(event->position());
    update();
}

void SelectableText::mouseMoveEvent(QMouseEvent* event) {
    // In a move event button() is always none, so the held buttons are tested. Only the cursor
    // moves; the anchor stays where the press put it.
    if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    cursor_ = positionAt(event->position());
    update();
}

void SelectableText::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    // The word under the pointer: the run of letters, digits and underscores around it.
    auto inWord = [this](int i) { return text_[i].isLetterOrNumber() || text_[i] == QLatin1Char('_'); };
    // In "a foo_1 b", position 4 grows to start 2 and end 7, selecting "foo_1". With no word
    // character on either side, both stay equal and the selection is cleared.
    int start = positionAt(event->position());
    int end = start;
    while (start > 0 && inWord(start - 1)) --start;
    while (end < int(text_.size()) && inWord(end)) ++end;
    anchor_ = start;
    cursor_ = end;
    update();
}

QString SelectableText::selectedText() const {
    return text_.mid(std::min(anchor_, cursor_), std::abs(cursor_ - anchor_));
}

void SelectableText::selectAll() {
    anchor_ = 0;
    cursor_ = int(text_.size());
    update();
}

void SelectableText::copySelection() const {
    const QString selected = selectedText();
    // With nothing selected the clipboard keeps what it had.
    if (!selected.isEmpty()) QGuiApplication::clipboard()->setText(selected);
}

void SelectableText::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) return copySelection();
    if (event->matches(QKeySequence::SelectAll)) return selectAll();
    // Other keys go to the base class, which leaves them for the parent widget.
    QWidget::keyPressEvent(event);
}

void SelectableText::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Copy"), this, [this] { copySelection(); });
    // Set once, as the menu opens; exec then blocks until it closes.
    copy->setEnabled(anchor_ != cursor_);
    menu.addAction(QStringLiteral("Select All"), this, [this] { selectAll(); });
    menu.exec(event->globalPos());
}

} // namespace zavri
