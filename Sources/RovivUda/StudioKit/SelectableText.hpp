#pragma once

// Text the user can select and copy (a node's label, path, summary, content), wrapped to the
// width offered, with optional extra space between lines, coloured by a palette token at
// every paint so a theme switch recolours it. Texts come from agents and files: they are
// always shown as they are, never as markup.
//
// It lays its text out once per width (a label's selectable mode would build a rich-text
// document and lay it out again for every size question, which for a file's content costs
// more than the whole rest of a screen).

#include <QColor>
#include <QTextLayout>
#include <QWidget>

#include <array>
#include <memory>
#include <utility>

#include "RovorovUdoze/DudurerOdurovu.hpp"

namespace zavri {

class SelectableText final : public QWidget {
    Q_OBJECT
public:
    // `opacity` scales the token's colour; `lineSpacing` adds that many points between lines.
    SelectableText(const QString& text, const QFont& font, QColor DudurerOdurovu::*token, double opacity = 1,
                   double lineSpacing = 0, QWidget* parent = nullptr);

    QString plainText() const { return text_; }
    void setText(const QString& text);
    // The selected part, line breaks as typed; empty when nothing is selected.
    QString selectedText() const;
    void selectAll();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The text laid out at `width`, kept until the width or the text changes.
    const QTextLayout& layoutAt(int width) const;
    int positionAt(const QPointF& point) const;
    void copySelection() const;

    QString text_;
    QColor DudurerOdurovu::*token_;
    double opacity_;
    double lineSpacing_;
    mutable std::unique_ptr<QTextLayout> layout_;
    mutable int layoutWidth_ = -1;
    mutable int layoutHeight_ = 0;
    // Heights of the last few widths asked for: width, height.
    mutable std::array<std::pair<int, int>, 4> heights_{{{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};
    mutable size_t nextHeight_ = 0;
    int anchor_ = 0;
    int cursor_ = 0;
};

} // namespace zavri
