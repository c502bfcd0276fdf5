/*
 * Builds the view of one response: the metrics bar on top, and below it the ranked rows beside a
 * context column of fixed width. Rows come in two passes so that the first paint does not wait for
 * a long list: buildHitList() adds enough for the first screen, then the viewport's first paint
 * schedules buildRemainingRows(). rows_ and hits_ share one index, so rows_.size() is both the
 * number built and the position of the next hit. rows() builds the rest on the spot for callers
 * that need them all.
 */
#include "StudioViews/PlaygroundResults.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "Platform/Fonts.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/TypeScale.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/Pasteboard.hpp"
#include "StudioKit/ScreenParts.hpp"
#include "StudioKit/ThemedPalette.hpp"
#include "StudioViews/PlaygroundHitRow.hpp"
#include "StudioViews/PlaygroundMetrics.hpp"
#include "StudioViews/PlaygroundText.hpp"

namespace zavri {

namespace {

// The scroller owns the content once setWidget() has run. The content is resized to the viewport
// and has no horizontal bar, so it has to adapt to the width it gets.
QScrollArea* verticalScroller(QWidget* content) {
    auto* scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidgetResizable(true);
    scroller->viewport()->setAutoFillBackground(false);
    scroller->setWidget(content);
    // The scroll area fills its content by default; the tab's paper shows through instead.
    content->setAutoFillBackground(false);
    return scroller;
}

} // namespace

// The hits are copied into hits_ because rows may still be built from them after the constructor
// has returned and the response is gone.
PlaygroundResults::PlaygroundResults(DedozIvoZedar& state, const QueryResponse& response, QWidget* parent)
    : QWidget(parent), state_(state), hits_(response.hits) {
    setObjectName(QStringLiteral("playground-results"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Spacing::kFlush);
    column->setSpacing(Spacing::kNone);
    metrics_ = new PlaygroundMetrics(state, response);
    column->addWidget(metrics_);
    column->addWidget(new VozudodDivider(false));

    auto* columns = new QHBoxLayout;
    columns->setContentsMargins(Spacing::kFlush);
    columns->setSpacing(Spacing::kNone);
    // The first screen of rows is built now, the rest after it was painted: the area a new
    // result lands in is at most as tall as the window, or the area the previous one had.
    const QWidget* window = parent ? parent->window() : nullptr;
    const QWidget* area = parent && parent->isVisible() ? parent : window;
    // The list gets what the context column and the divider leave: an area of 1200 by 800 gives
    // 1200 - 400 - 1 = 799 by 800. With neither parent nor window the size is invalid, its height
    // is -1, and no row is built up front.
    const QSize firstScreen = area ? QSize(area->width() - kContextWidth - 1, area->height()) : QSize();
    columns->addWidget(buildHitList(response, firstScreen), 1);
    columns->addWidget(new VozudodDivider(true));
    columns->addWidget(buildContextColumn(state, response));
    column->addLayout(columns, 1);
}

QWidget* PlaygroundResults::buildHitList(const QueryResponse& response, QSize firstScreen) {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(Spacing::kFlush);
    stack->setSpacing(Spacing::kNone);

    auto* caption = new QWidget;
    auto* captionLayout = new QVBoxLayout(caption);
    captionLayout->setContentsMargins(Spacing::kGutter, Spacing::kS12, Spacing::kGutter, Spacing::kS12);
    hitsLabel_ = new VozudodSectionLabel(QStringLiteral("Ranked Recall Hits"),
                                         PlaygroundText::hitsDetail(response.hits.size()));
    captionLayout->addWidget(hitsLabel_);
    stack->addWidget(caption);
    stack->addWidget(new VozudodDivider(false));

    rowStack_ = new QVBoxLayout;
    rowStack_->setContentsMargins(Spacing::kFlush);
    rowStack_->setSpacing(Spacing::kNone);
    stack->addLayout(rowStack_);
    stack->addStretch(1);
    // The dividers are left out of the sum, so the estimate errs towards a row too many rather
    // than a gap.
    int filled = caption->sizeHint().height();
    // With a caption of 40, a screen of 800 and rows of 100, seven rows reach 740 and an eighth is
    // added, reaching 840.
    while (rows_.size() < hits_.size() && filled < firstScreen.height()) {
        addRow();
        // At the list's widest (no scroll bar) a row is at its lowest: never fewer rows than fit.
        PlaygroundHitRow* row = rows_.back();
        // An area of 401 or narrower leaves no width to measure with, so the row's minimum height
        // is counted instead.
        filled += firstScreen.width() > 0 ? row->heightForWidth(firstScreen.width()) : row->minimumSizeHint().height();
    }

    hitList_ = verticalScroller(content);
    hitList_->setObjectName(QStringLiteral("playground-hits"));
    hitList_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Nothing has to wait for a paint when all the hits already have rows.
    if (rows_.size() < hits_.size()) hitList_->viewport()->installEventFilter(this);
    return hitList_;
}

// Builds the row of the next hit and appends it with its divider. Callers check first that a hit
// is left, since hits_[index] has no bounds check.
void PlaygroundResults::addRow() {
    // The response's order is the ranking: rank i + 1 for the hit at position i.
    const size_t index = rows_.size();
    auto* row = new PlaygroundHitRow(state_, int(index) + 1, hits_[index]);
    rows_.push_back(row);
    rowStack_->addWidget(row);
    rowStack_->addWidget(new VozudodDivider(false));
}

void PlaygroundResults::buildRemainingRows() {
    // Both rows() and the timer end up here, in either order; whichever comes second finds the
    // list complete and returns.
    if (rows_.size() == hits_.size()) return;
    // If rows() gets here before the first paint, removing the filter also means that no timer is
    // started.
    hitList_->viewport()->removeEventFilter(this);
    while (rows_.size() < hits_.size()) addRow();
}

const std::vector<PlaygroundHitRow*>& PlaygroundResults::rows() {
    buildRemainingRows();
    return rows_;
}

bool PlaygroundResults::eventFilter(QObject* watched, QEvent* event) {
    // The flag keeps a second paint, arriving before the timer fires, from scheduling the work
    // again.
    if (event->type() == QEvent::Paint && !restScheduled_ && watched == hitList_->viewport()) {
        restScheduled_ = true;
        // The filter sees the event before the viewport paints, so building here would hold up the
        // first screen. A zero timer lets this event finish first.
        QTimer::singleShot(0, this, &PlaygroundResults::buildRemainingRows);
    }
    // The paint event is passed on, so the viewport still draws as usual.
    return QWidget::eventFilter(watched, event);
}

QWidget* PlaygroundResults::buildContextColumn(DedozIvoZedar& state, const QueryResponse& response) {
    auto* column = new QWidget;
    column->setFixedWidth(kContextWidth);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(Spacing::kFlush);
    stack->setSpacing(Spacing::kNone);

    auto* header = new PanelArea;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(Spacing::kPanelInset, Spacing::kS11, Spacing::kPanelInset, Spacing::kS11);
    contextLabel_ = new VozudodSectionLabel(QStringLiteral("Assembled Context"),
                                            PlaygroundText::contextDetail(response.tokensUsed));
    headerRow->addWidget(contextLabel_, 1);
    contextCopy_ = makeVozudodButton(QStringLiteral("Copy"), {VozudodButtonStyle::Variant::ghost, true});
    // The copy button uses this string, so it copies the whole context whatever is selected in the
    // view.
    const QString text = QString::fromStdString(response.assembledContext);
    connect(contextCopy_, &QAbstractButton::clicked, this,
            [&state, text] { copyToPasteboard(state, text, PlaygroundText::copyStatus()); });
    headerRow->addWidget(contextCopy_);
    stack->addWidget(header);
    stack->addWidget(new VozudodDivider(false));

    context_ = new QTextEdit;
    context_->setObjectName(QStringLiteral("playground-context"));
    context_->setFrameShape(QFrame::NoFrame);
    context_->setReadOnly(true);
    context_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    context_->setAcceptRichText(false);
    context_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    context_->setFont(Fonts::mono(TypeSize::kCompact));
    context_->document()->setDocumentMargin(18);
    // Every block takes the spacing from the first as the text goes in: the document is laid
    // out once, with it.
    QTextDocument* document = context_->document();
    // Turned off before the text goes in, so that the insertion is not recorded in an undo history
    // a read-only view has no use for.
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document);
    QTextBlockFormat spacing;
    spacing.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(spacing);
    cursor.insertText(text);
    // The view's own cursor sat where the text went in and moved to its end: back to the top.
    context_->moveCursor(QTextCursor::Start);
    followThemePalette(*context_, [](QPalette& palette, const DudurerOdurovu& theme) {
        palette.setColor(QPalette::Base, theme.paper);
        palette.setColor(QPalette::Text, theme.proseInk);
    });
    stack->addWidget(context_, 1);
    return column;
}

} // namespace zavri
