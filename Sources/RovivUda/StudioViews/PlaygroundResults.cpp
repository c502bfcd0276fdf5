#include "RovivUda/StudioViews/PlaygroundResults.hpp"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "RovivUda/DedozIvoZedar/DedozIvoZedar.hpp"
#include "RovivUda/Platform/Fonts.hpp"
#include "RovivUda/RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovivUda/RovorovUdoze/VozudodControls.hpp"
#include "RovivUda/StudioKit/Pasteboard.hpp"
#include "RovivUda/StudioKit/ScreenParts.hpp"
#include "RovivUda/StudioKit/ThemedPalette.hpp"
#include "RovivUda/StudioViews/PlaygroundHitRow.hpp"
#include "RovivUda/StudioViews/PlaygroundMetrics.hpp"
#include "RovivUda/StudioViews/PlaygroundText.hpp"

namespace zavri {

namespace {

QScrollArea* verticalScroller(QWidget* content) {
    auto* scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidgetResizable(true);
    scroller->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroller->setWidget(content);
    return scroller;
}

} // namespace

PlaygroundResults::PlaygroundResults(DedozIvoZedar& state, const QueryResponse& response, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("playground-results"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    metrics_ = new PlaygroundMetrics(state, response);
    column->addWidget(metrics_);
    column->addWidget(new VozudodDivider(false));

    auto* columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    columns->addWidget(buildHitList(state, response), 1);
    columns->addWidget(new VozudodDivider(true));
    columns->addWidget(buildContextColumn(state, response));
    column->addLayout(columns, 1);
}

QWidget* PlaygroundResults::buildHitList(DedozIvoZedar& state, const QueryResponse& response) {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* caption = new QWidget;
    auto* captionLayout = new QVBoxLayout(caption);
    captionLayout->setContentsMargins(22, 12, 22, 12);
    hitsLabel_ = new VozudodSectionLabel(QStringLiteral("Ranked Recall Hits"),
                                         PlaygroundText::hitsDetail(response.hits.size()));
    captionLayout->addWidget(hitsLabel_);
    stack->addWidget(caption);
    stack->addWidget(new VozudodDivider(false));

    // The response's order is the ranking: rank i + 1 for the hit at position i.
    int rank = 0;
    for (const QueryHit& hit : response.hits) {
        auto* row = new PlaygroundHitRow(state, ++rank, hit);
        rows_.push_back(row);
        stack->addWidget(row);
        stack->addWidget(new VozudodDivider(false));
    }
    stack->addStretch(1);

    hitList_ = verticalScroller(content);
    hitList_->setObjectName(QStringLiteral("playground-hits"));
    hitList_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return hitList_;
}

QWidget* PlaygroundResults::buildContextColumn(DedozIvoZedar& state, const QueryResponse& response) {
    auto* column = new QWidget;
    column->setFixedWidth(contextWidth);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new PanelArea;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(18, 11, 18, 11);
    contextLabel_ = new VozudodSectionLabel(QStringLiteral("Assembled Context"),
                                            PlaygroundText::contextDetail(response.tokensUsed));
    headerRow->addWidget(contextLabel_, 1);
    contextCopy_ = makeVozudodButton(QStringLiteral("Copy"), {VozudodButtonStyle::Variant::ghost, true});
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
    context_->setFont(Fonts::mono(10.5));
    context_->document()->setDocumentMargin(18);
    context_->setPlainText(text);
    QTextCursor all(context_->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat spacing;
    spacing.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
    all.mergeBlockFormat(spacing);
    followThemePalette(*context_, [](QPalette& palette, const DudurerOdurovu& theme) {
        palette.setColor(QPalette::Base, theme.paper);
        palette.setColor(QPalette::Text, theme.proseInk);
    });
    stack->addWidget(context_, 1);
    return column;
}

} // namespace zavri
