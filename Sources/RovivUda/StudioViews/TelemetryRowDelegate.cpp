/*
 * Lays out, paints and handles the pointer for the rows of the telemetry feed. geometry() is the
 * shared base: sizeHint() takes the height from it, paint() the places to draw at, and chipAt()
 * and pointerMoved() the areas to hit, so what is seen and what reacts agree. Pointer moves arrive
 * through eventFilter() and place one selectable label over the detail under the pointer, and
 * paint() leaves that detail out. Clicks arrive through editorEvent() and end in nodeRequested.
 */
#include "StudioViews/TelemetryRowDelegate.hpp"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "Platform/Clock.hpp"
#include "Platform/Fonts.hpp"
#include "RovorovUdoze/PaintedParts.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/TypeScale.hpp"
#include "RovorovUdoze/Vozudod.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/SelectableLabel.hpp"
#include "StudioViews/TelemetryFeedModel.hpp"

namespace zavri {
namespace {

constexpr int kInsetX = 22, kInsetY = 12;
constexpr int kSpacing = 12; // between the row's columns
constexpr int kAgeWidth = 56;
constexpr int kChipGap = 4; // between the detail and its chips
constexpr int kChipSpacing = 6;
constexpr int kFiguresGap = 2; // between latency and tokens
// The detail lays out as a word-wrapped label does, its text centred in the height it is given.
constexpr int kDetailFlags = Qt::AlignLeft | Qt::TextWordWrap;

const VozudodButtonStyle kChipStyle{VozudodButtonStyle::Variant::ghost, true};

// Rounds up, since a box rounded down could be narrower than its text: 40.2 gives 41.
int up(double v) { return int(std::ceil(v)); }

// What shows of a chip: a chip too wide for the detail's column is cut at its edge.
QRect visibleChip(const TelemetryRowDelegate::Geometry& g, size_t i) {
    // Used for hit testing, so the part of a chip beyond the detail's edge, which paint() clips
    // away, does not react either.
    QRect chip = g.chips[i];
    chip.setRight(std::min(chip.right(), g.detail.right()));
    return chip;
}

// A one-line text whose box is `box`: vertically centred in it, against its left or right edge.
void drawInBox(QPainter& painter, const QFont& font, const QColor& color, const QRect& box, const QString& text,
               bool right) {
    const QFontMetricsF metrics(font);
    // Right-aligned text ends at the box's edge: a box at 100 that is 40 wide puts a 30 wide text
    // at 110.
    const double x = right ? box.left() + box.width() - metrics.horizontalAdvance(text) : box.left();
    Painted::drawTextLine(painter, font, color, x, box.top() + (box.height() - metrics.height()) / 2, text);
}

} // namespace

TelemetryRowDelegate::TelemetryRowDelegate(const Clock& clock, const TelemetryFeedModel& rows, QWidget* view)
    : QAbstractItemDelegate(view),
      clock_(clock),
      rows_(rows),
      view_(view),
      monoFont_(Fonts::mono(TypeSize::kCaption)),
      detailFont_(Fonts::sys(TypeSize::kControl)),
      chips_(view) {
    monoHeight_ = up(QFontMetricsF(monoFont_).height());
    // Sizes do not depend on the palette.
    chipHeight_ = int(
        Painted::buttonSize(kChipStyle.look(DudurerOdurovu::dark(), {}), QStringLiteral("\u2192")).height());
    // A refresh or a scroll moves the rows under the selectable stand-in.
    connect(&rows_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { hideOverlay(true); });
    chips_.followPointer(this);
    if (auto* list = qobject_cast<QAbstractItemView*>(view)) {
        connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { hideOverlay(true); });
    }
}

// Only the position and the width of the rectangle are read, never its height, so sizeHint() can
// pass a height of 0 to find out how tall the row must be.
TelemetryRowDelegate::Geometry TelemetryRowDelegate::geometry(const TelemetryRow& row, const QRect& rect) const {
    Geometry g;
    // Here right is the first position past the content: a row at 0 that is 600 wide gives left 22
    // and right 578.
    const int left = rect.left() + kInsetX, right = rect.left() + rect.width() - kInsetX, top = rect.top() + kInsetY;
    g.age = QRect(left, top, kAgeWidth, monoHeight_);
    // QRect::right() is the last pixel inside the box, hence the added 1: an age box at 22 that is
    // 56 wide ends at 77, and the agent starts at 90.
    int x = g.age.right() + 1 + kSpacing;
    g.agent = QRect(QPoint(x, top), tagSizes_(row.agent).toSize());
    x += g.agent.width() + kSpacing;
    g.action = QRect(QPoint(x, top), tagSizes_(row.action).toSize());
    x += g.action.width() + kSpacing;

    // Latency over tokens, right-aligned in a column as wide as the wider of them.
    const QFontMetricsF mono(monoFont_);
    const int latencyWidth = row.latency.isEmpty() ? 0 : up(mono.horizontalAdvance(row.latency));
    const int tokensWidth = row.tokens.isEmpty() ? 0 : up(mono.horizontalAdvance(row.tokens));
    int figuresHeight = 0, bodyRight = right;
    if (!row.latency.isEmpty() || !row.tokens.isEmpty()) {
        if (!row.latency.isEmpty()) {
            g.latency = QRect(right - latencyWidth, top, latencyWidth, monoHeight_);
            figuresHeight = monoHeight_;
        }
        if (!row.tokens.isEmpty()) {
            // The gap counts only when a latency stands above. With a line height of 14, the
            // tokens start 16 below the top, or right at the top without a latency.
            if (figuresHeight > 0) figuresHeight += kFiguresGap;
            g.tokens = QRect(right - tokensWidth, top + figuresHeight, tokensWidth, monoHeight_);
            figuresHeight += monoHeight_;
        }
        // With right at 578 and figures 40 and 52 wide, the detail has to end at 514. A row
        // without figures gives the detail that space as well.
        bodyRight = right - std::max(latencyWidth, tokensWidth) - kSpacing;
    }

    // In a narrow view the columns on the left can pass bodyRight, and the width must not become
    // negative.
    const int bodyWidth = std::max(0, bodyRight - x);
    // Has to use the font and flags that paint() draws with, or the lines would break elsewhere
    // and the height would not fit.
    const int detailHeight =
        QFontMetrics(detailFont_).boundingRect(0, 0, bodyWidth, 2000, kDetailFlags, row.detail).height();
    const int chipsHeight = row.chipIds.empty() ? 0 : kChipGap + chipHeight_;
    // The tallest column sets the height. The detail box then takes what the chips leave: with
    // figures 30 high, no chips and a detail of 16, the box is 30 and the text is centred in it.
    const int height = std::max(
        {g.age.height(), g.agent.height(), g.action.height(), detailHeight + chipsHeight, figuresHeight});
    g.detail = QRect(x, top, bodyWidth, height - chipsHeight);
    if (!row.chipIds.empty()) {
        const ButtonLook look = kChipStyle.look(DudurerOdurovu::dark(), {});
        int chipX = x;
        for (const QString& name : row.chipNames) {
            // A chip that would start past the detail's edge is dropped with the ones after it, so
            // there may be fewer boxes than names. Those kept have the same positions as in
            // chipNames and chipIds.
            if (chipX >= g.detail.left() + g.detail.width()) break;
            const QSize size = Painted::buttonSize(look, name).toSize();
            g.chips.emplace_back(chipX, g.detail.bottom() + 1 + kChipGap, size.width(), size.height());
            chipX += size.width() + kChipSpacing;
        }
    }
    // The extra pixel is for the separator that paint() draws along the bottom: a content height
    // of 40 gives 12 + 40 + 12 + 1 = 65.
    g.height = kInsetY + height + kInsetY + 1;
    return g;
}

QString TelemetryRowDelegate::age(const TelemetryRow& row) const {
    return Vozudod::relativeTime(row.event.timestamp, clock_);
}

// Returns a position in the row's chipIds, or -1 when the point is on no visible chip.
int TelemetryRowDelegate::chipAt(const TelemetryRow& row, const QRect& rect, const QPoint& point) const {
    const Geometry g = geometry(row, rect);
    for (size_t i = 0; i < g.chips.size(); ++i)
        if (visibleChip(g, i).contains(point)) return int(i);
    return -1;
}

QSize TelemetryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rows_.rowCount()) return {};
    auto* list = qobject_cast<QAbstractItemView*>(view_);
    const int width = list ? list->viewport()->width() : option.rect.width();
    const TelemetryRow& row = rows_.row(index.row());
    // The height is kept on the row itself, so it survives a refresh for as long as the model
    // keeps the row. The width is a sufficient key, because chips stay on one line and new chip
    // names cannot change the height.
    if (row.measuredWidth != width) {
        row.measuredHeight = geometry(row, QRect(0, 0, width, 0)).height;
        row.measuredWidth = width;
    }
    return QSize(width, row.measuredHeight);
}

void TelemetryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rows_.rowCount()) return;
    const TelemetryRow& row = rows_.row(index.row());
    const DudurerOdurovu theme = Theme::of(option.widget ? option.widget : view_);
    const QRect rect = option.rect;
    const Geometry g = geometry(row, rect);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), theme.line);

    // The age is worked out at each paint because it depends on the clock, so it is not among the
    // row's prepared texts.
    drawInBox(*painter, monoFont_, theme.muted, g.age,
              QFontMetricsF(monoFont_).elidedText(age(row), Qt::ElideRight, g.age.width()), false);
    VozudodTag::paint(*painter, QRectF(g.agent), row.agent, VozudodTag::Tone::ink, theme);
    VozudodTag::paint(*painter, QRectF(g.action), row.action,
                      row.actionAccented ? VozudodTag::Tone::accent : VozudodTag::Tone::neutral, theme);

    // Under the pointer the selectable stand-in shows the detail.
    if (&row != overlayRow_ || !overlay_ || !overlay_->isVisible()) {
        painter->setFont(detailFont_);
        painter->setPen(theme.proseInk);
        painter->drawText(g.detail, kDetailFlags | Qt::AlignVCenter, row.detail);
    }

    // The clip cuts chips at the detail's edge. Its own save and restore end it before the
    // figures, which lie outside that area.
    painter->save();
    painter->setClipRect(QRect(g.detail.left(), rect.top(), g.detail.width(), rect.height()));
    for (size_t i = 0; i < g.chips.size(); ++i) {
        const int chip = int(i);
        Painted::paintButton(*painter, QRectF(g.chips[i]), kChipStyle.look(theme, chips_.state(index, chip)),
                             row.chipNames[qsizetype(i)]);
    }
    painter->restore();

    if (!g.latency.isEmpty()) drawInBox(*painter, monoFont_, theme.muted, g.latency, row.latency, true);
    if (!g.tokens.isEmpty()) drawInBox(*painter, monoFont_, theme.accent, g.tokens, row.tokens, true);
    painter->restore();
}

SelectableLabel* TelemetryRowDelegate::detailOverlay() const {
    return overlay_ && overlay_->isVisible() ? overlay_.data() : nullptr;
}

// A pointer that merely leaves passes false, so a selection survives to be copied. A scroll or a
// reset passes true, since the row under the label moves or goes away.
void TelemetryRowDelegate::hideOverlay(bool evenWithSelection) {
    if (!overlay_ || !overlay_->isVisible()) return;
    if (!evenWithSelection && overlay_->hasSelectedText()) return;
    overlay_->hide();
    overlayRow_ = nullptr;
    // The painted detail was left out while the label stood over it, so the row needs painting
    // again.
    if (auto* list = qobject_cast<QAbstractItemView*>(view_)) list->viewport()->update();
}

void TelemetryRowDelegate::pointerMoved(const QPoint& point) {
    auto* list = qobject_cast<QAbstractItemView*>(view_);
    const QModelIndex index = list->indexAt(point);
    if (!index.isValid() || index.row() >= rows_.rowCount()) {
        chips_.hover({}, -1);
        hideOverlay(false);
        return;
    }
    const TelemetryRow& row = rows_.row(index.row());
    const QRect rect = list->visualRect(index);
    const Geometry g = geometry(row, rect);
    const int chip = chipAt(row, rect, point);
    chips_.hover(index, chip);

    if (!g.detail.contains(point) || row.detail.isEmpty()) {
        hideOverlay(false);
        return;
    }
    // Setting the text again on each move within the same detail would lose the selection being
    // made.
    if (overlayRow_ == &row && overlay_ && overlay_->isVisible()) return;
    // Made on first use and then reused for each row. As a child of the viewport it shares the
    // coordinates of visualRect() and so of the detail box.
    if (!overlay_) {
        overlay_ = new SelectableLabel(QString(), detailFont_, &DudurerOdurovu::proseInk, list->viewport());
        overlay_->setObjectName(QStringLiteral("row-detail"));
        overlay_->setWordWrap(true);
        overlay_->setSelectableUnderPointerOnly();
    }
    overlay_->hide();
    overlay_->setText(row.detail);
    overlay_->setGeometry(g.detail);
    overlayRow_ = &row;
    overlay_->show();
    // Repaints the row so that its own detail text gives way to the label.
    list->update(index);
}

// Only observes the moves: each event still goes on to the base class, whose answer is returned.
bool TelemetryRowDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (const std::optional<QPoint> point = chips_.pointerMove(watched, event)) pointerMoved(*point);
    return QAbstractItemDelegate::eventFilter(watched, event);
}

bool TelemetryRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    if (!index.isValid() || index.row() >= rows_.rowCount()) return false;
    const TelemetryRow& row = rows_.row(index.row());
    int clicked = -1;
    // The hit test uses the rectangle the view gives for this row, so a point is compared with the
    // chips where they were painted. clicked stays -1 unless a chip was clicked.
    const bool taken = chips_.mouseEvent(
        event, index, clicked, [&](const QPointF& point) { return chipAt(row, option.rect, point.toPoint()); });
    // A copy: focusing the node leaves the screen, which takes the rows with it.
    if (clicked >= 0) emit nodeRequested(std::string(row.chipIds[size_t(clicked)]));
    return taken;
}

} // namespace zavri
