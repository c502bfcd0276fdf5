/*
 * Paints a memory as a row of three lines and turns clicks on its two buttons into signals. The
 * fonts, button sizes and the one height shared by all rows are worked out in the constructor, so
 * a size hint measures no text. line1() places the buttons for painting, hovering and clicking
 * alike, which keeps the clickable areas on what is drawn. Pointer moves come in through
 * eventFilter() and clicks through editorEvent(); both leave the button states to buttons_, which
 * paint() asks for the look. The state, clock, row model and view are used by reference or pointer
 * and must outlive the delegate's use of them.
 */
#include "StudioViews/VaultRowDelegate.hpp"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "Platform/Clock.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "RovorovUdoze/PaintedParts.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/TypeScale.hpp"
#include "RovorovUdoze/Vozudod.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/MemoryTags.hpp"
#include "StudioViews/VaultListModel.hpp"

namespace zavri {
namespace {

// The row's buttons as RowButtons numbers them.
int slot(VaultRowDelegate::Button button) { return button == VaultRowDelegate::Button::none ? -1 : int(button); }

// The bar's width is kept free in rows that are not selected too, so selecting a row does not
// shift its text.
constexpr double kBarWidth = 2.5;
constexpr double kInsetX = 20, kInsetY = 14;
constexpr double kLineGap = 7;      // between the three lines
constexpr double kLine1Spacing = 8; // between the items of the first line
constexpr double kLine3Spacing = 14;
constexpr int kSummaryLines = 2;
// A summary is cut before it is laid out: two lines never show more.
constexpr qsizetype kSummaryExcerpt = 1000;

const VozudodButtonStyle kGraphStyle{VozudodButtonStyle::Variant::ghost, true};
const VozudodButtonStyle kSupersedeStyle{VozudodButtonStyle::Variant::secondary, true};


bool isSuperseded(const MemoryNode& node) { return node.status == MemoryStatus::superseded; }

const QString kGraphText = QStringLiteral("Graph");
const QString kSupersedeText = QStringLiteral("Supersede");

} // namespace

// Where the first line's items go: the size-and-age text and the buttons are right-aligned,
// the label takes what remains.
struct VaultRowDelegate::Line1 {
    double top = 0, height = 0;
    // The supersede box stays empty for a node that is already superseded.
    QRectF graph, supersede;
    // The right end of the age text, one gap left of the graph button.
    double ageRight = 0;
    QString age;
};

VaultRowDelegate::VaultRowDelegate(const DedozIvoZedar& state, const Clock& clock, const VaultListModel& rows,
                                   QWidget* view)
    : QAbstractItemDelegate(view),
      state_(state),
      clock_(clock),
      rows_(rows),
      view_(view),
      labelFont_(Fonts::sys(TypeSize::kHeading)),
      summaryFont_(Fonts::sys(TypeSize::kProse)),
      monoFont_(Fonts::mono(TypeSize::kCaption)),
      summaryLines_(new ElidedLabel),
      buttons_(view) {
    summaryLines_->setFont(summaryFont_);
    summaryLines_->setMaximumLines(kSummaryLines);
    // Sizes do not depend on the palette.
    const DudurerOdurovu& anyTheme = DudurerOdurovu::dark();
    graphSize_ = Painted::buttonSize(kGraphStyle.look(anyTheme, {}), kGraphText);
    supersedeSize_ = Painted::buttonSize(kSupersedeStyle.look(anyTheme, {}), kSupersedeText);
    // The tallest item sets the line's height, and the others are centred in it; the tag text here
    // serves only to measure a tag.
    line1Height_ = std::max({VozudodTag::sizeFor(QStringLiteral("L0")).height(), QFontMetricsF(labelFont_).height(),
                             QFontMetricsF(monoFont_).height(), graphSize_.height()});
    const double summary = QFontMetricsF(summaryFont_).lineSpacing() * kSummaryLines;
    // The sum is rounded up so that no line is cut. With a first line of 24, summary lines of 18
    // and a mono height of 12.4 it is 14 + 24 + 7 + 36 + 7 + 12.4 + 14 = 114.4, so 115, and 116
    // with the divider.
    rowHeight_ = int(std::ceil(kInsetY + line1Height_ + kLineGap + summary + kLineGap +
                               QFontMetricsF(monoFont_).height() + kInsetY)) +
                 1; // the divider under the row
    buttons_.followPointer(this);
}

// The label is created without a parent and serves only to break summaries into lines, so it is
// deleted by hand.
VaultRowDelegate::~VaultRowDelegate() { delete summaryLines_; }

int VaultRowDelegate::rowHeight() const { return rowHeight_; }

QSize VaultRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), rowHeight());
}

// Places the items from the right edge inwards. With the right edge at 600, a supersede button 80
// wide takes 500 to 580, a graph button 50 wide takes 442 to 492, and the age ends at 434. On a
// superseded node the graph button moves to 530 to 580 and the age ends at 522.
VaultRowDelegate::Line1 VaultRowDelegate::line1(const QRectF& rect, const MemoryNode& node) const {
    Line1 line;
    line.top = rect.top() + kInsetY;
    line.height = line1Height_;
    double right = rect.right() - kInsetX;
    // Centres a box on the line and moves the right edge one gap past it, so the order of the
    // calls is the order on screen from the right.
    const auto place = [&](const QSizeF& size) {
        const QRectF box(right - size.width(), line.top + (line.height - size.height()) / 2, size.width(),
                         size.height());
        right = box.left() - kLine1Spacing;
        return box;
    };
    if (!isSuperseded(node)) line.supersede = place(supersedeSize_);
    line.graph = place(graphSize_);
    line.ageRight = right;
    line.age = QString::number(node.tokensFull()) + QStringLiteral(" tok \u00b7 ") +
               Vozudod::relativeTime(node.updatedAt, clock_);
    return line;
}

// The result is empty for no button and for a supersede button the node does not have.
QRectF VaultRowDelegate::buttonRect(const QRectF& rect, const MemoryNode& node, Button button) const {
    const Line1 line = line1(rect, node);
    switch (button) {
    case Button::graph: return line.graph;
    case Button::supersede: return line.supersede;
    case Button::none: break;
    }
    return {};
}

VaultRowDelegate::Button VaultRowDelegate::buttonAt(const QRectF& rect, const MemoryNode& node,
                                                    const QPointF& point) const {
    const Line1 line = line1(rect, node);
    if (line.graph.contains(point)) return Button::graph;
    if (!line.supersede.isEmpty() && line.supersede.contains(point)) return Button::supersede;
    return Button::none;
}

void VaultRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rows_.rowCount()) return;
    const MemoryNode& node = rows_.node(index.row());
    const DudurerOdurovu theme = Theme::of(option.widget ? option.widget : view_);
    // The last pixel row is left to the divider. line1() reads only the top and right edges, so
    // the buttons sit where buttonAt() finds them from the full rectangle.
    const QRectF row = QRectF(option.rect).adjusted(0, 0, 0, -1);
    const bool superseded = isSuperseded(node);
    // The selection belongs to the application state, not to the list, and is matched by id.
    const auto& selected = state_.selectedNode();
    const bool isSelected = selected && selected->id == node.id;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (isSelected) {
        painter->fillRect(row, withOpacity(theme.panel, 0.65));
        painter->fillRect(QRectF(row.left(), row.top(), kBarWidth, row.height()), theme.accent);
    }
    // QRect's bottom() is the last row inside the rectangle: for a top of 0 and a height of 116 it
    // is 115, just below the area of row.
    painter->fillRect(QRectF(option.rect.left(), option.rect.bottom(), option.rect.width(), 1), theme.line);

    // Line 1: tags, revision, label ... size and age, buttons.
    const Line1 line = line1(row, node);
    const double left = row.left() + kBarWidth + kInsetX;
    double x = left;
    // From here x walks to the right, and each item leaves it one gap past its own end.
    for (const MemoryTags::TagText& tag : {MemoryTags::layer(node.layer), MemoryTags::status(node.status)}) {
        const QSizeF size = tagSizes_(tag.text);
        VozudodTag::paint(*painter, QRectF(QPointF(x, line.top + (line.height - size.height()) / 2), size), tag.text,
                          tag.tone, theme);
        x += size.width() + kLine1Spacing;
    }
    const QFontMetricsF mono(monoFont_);
    const double monoTop = line.top + (line.height - mono.height()) / 2;
    const QString revision = QStringLiteral("r") + QString::number(node.revision);
    Painted::drawTextLine(*painter, monoFont_, theme.muted, x, monoTop, revision);
    x += mono.horizontalAdvance(revision) + kLine1Spacing;

    const double ageWidth = mono.horizontalAdvance(line.age);
    Painted::drawTextLine(*painter, monoFont_, theme.muted, line.ageRight - ageWidth, monoTop, line.age);

    const QFontMetricsF labelMetrics(labelFont_);
    // The label gets what lies between the revision and the age. With x at 140, the age ending at
    // 434 and 90 wide, that is 434 - 90 - 8 - 140 = 196. A row too narrow for this gives zero, not
    // a negative width.
    const double labelRoom = std::max(0.0, line.ageRight - ageWidth - kLine1Spacing - x);
    const QString label = labelMetrics.elidedText(QString::fromStdString(node.label), Qt::ElideRight, labelRoom);
    const double labelTop = line.top + (line.height - labelMetrics.height()) / 2;
    Painted::drawTextLine(*painter, labelFont_, superseded ? theme.muted : theme.ink, x, labelTop, label);
    if (superseded) {
        const double labelWidth = labelMetrics.horizontalAdvance(label);
        // The line runs through the middle of the lower-case letters. A top of 20, an ascent of 15
        // and an x-height of 8 give 31, and the added half puts it at 31.5, the centre of a pixel
        // row, where antialiasing does not blur it over two.
        const double y = std::round(labelTop + labelMetrics.ascent() - labelMetrics.xHeight() / 2) + 0.5;
        QPen strike(theme.edge, 1);
        // A cosmetic pen stays one pixel wide when the painter is scaled.
        strike.setCosmetic(true);
        painter->setPen(strike);
        painter->drawLine(QPointF(x, y), QPointF(x + labelWidth, y));
    }

    const auto stateOf = [&](Button button) { return buttons_.state(index, slot(button)); };
    Painted::paintButton(*painter, line.graph, kGraphStyle.look(theme, stateOf(Button::graph)), kGraphText);
    if (!line.supersede.isEmpty())
        Painted::paintButton(*painter, line.supersede, kSupersedeStyle.look(theme, stateOf(Button::supersede)),
                             kSupersedeText);

    // Line 2: the summary, two lines at most.
    const QFontMetricsF summaryMetrics(summaryFont_);
    const double summaryTop = line.top + line.height + kLineGap;
    const double width = row.right() - kInsetX - left;
    // One label serves all rows, so the text must be set before each use and holds only until the
    // next row is painted.
    summaryLines_->setText(QString::fromStdString(node.summary).left(kSummaryExcerpt));
    painter->save();
    // Multiplying keeps an opacity the painter already had; the inner save and restore limit the
    // change to the summary.
    if (superseded) painter->setOpacity(painter->opacity() * 0.75);
    double y = summaryTop;
    for (const QString& text : summaryLines_->visibleLines(width)) {
        Painted::drawTextLine(*painter, summaryFont_, superseded ? theme.muted : theme.proseInk, left, y, text);
        y += summaryMetrics.lineSpacing();
    }
    painter->restore();

    // Line 3: path, kind, citations.
    const double line3Top = summaryTop + summaryMetrics.lineSpacing() * kSummaryLines + kLineGap;
    // line3Top counts two summary lines however many were drawn, so the third line stands at the
    // same height in each row.
    const QString kind = QStringLiteral("KIND ") + QString::fromStdString(node.kind).toUpper();
    const QString citations = node.citations.empty()
                                  ? QString()
                                  : QString::number(node.citations.size()) + QStringLiteral(" CITATIONS");
    const double kindWidth = mono.horizontalAdvance(kind);
    // The path is the only part that shrinks. With a width of 500, a kind of 70 and citations of
    // 80 it gets 500 - 84 - 94 = 322.
    double tail = kindWidth + kLine3Spacing;
    if (!citations.isEmpty()) tail += mono.horizontalAdvance(citations) + kLine3Spacing;
    const QString path = mono.elidedText(QString::fromStdString(node.path), Qt::ElideMiddle,
                                         std::max(0.0, width - tail));
    x = left;
    // An empty path leaves no gap, and the kind starts at the left edge.
    if (!path.isEmpty()) {
        Painted::drawTextLine(*painter, monoFont_, theme.muted, x, line3Top, path);
        x += mono.horizontalAdvance(path) + kLine3Spacing;
    }
    Painted::drawTextLine(*painter, monoFont_, theme.glyph, x, line3Top, kind);
    x += kindWidth + kLine3Spacing;
    if (!citations.isEmpty()) Painted::drawTextLine(*painter, monoFont_, theme.accent, x, line3Top, citations);
    painter->restore();
}

bool VaultRowDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (const std::optional<QPoint> point = buttons_.pointerMove(watched, event)) {
        // The view has to be an item view, since the row under the pointer is found through it.
        auto* list = qobject_cast<QAbstractItemView*>(view_);
        const QModelIndex index = list->indexAt(*point);
        Button button = Button::none;
        if (index.isValid()) button = buttonAt(QRectF(list->visualRect(index)), rows_.node(index.row()), *point);
        // Away from the rows or beside the buttons the slot is -1, so a move off a button is
        // reported as well as a move onto one.
        buttons_.hover(index, slot(button));
    }
    // The event is passed on in either case, so the list still handles the move itself.
    return QAbstractItemDelegate::eventFilter(watched, event);
}

bool VaultRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    // Rows are checked against the row model, because node() does no check of its own.
    if (!index.isValid() || index.row() >= rows_.rowCount()) return false;
    const MemoryNode& node = rows_.node(index.row());
    // Stays -1 unless the event completes a click on a button.
    int clicked = -1;
    const bool taken = buttons_.mouseEvent(
        event, index, clicked, [&](const QPointF& point) { return slot(buttonAt(QRectF(option.rect), node, point)); });
    // Copies: the request may replace the list (Graph leaves the screen, a commit reloads it).
    if (clicked == slot(Button::graph)) emit graphRequested(std::string(node.id));
    else if (clicked == slot(Button::supersede)) emit supersedeRequested(MemoryNode(node));
    // After a signal the node may be gone, so only the local result is read here.
    return taken;
}

} // namespace zavri
