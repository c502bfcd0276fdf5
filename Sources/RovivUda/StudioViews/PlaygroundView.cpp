/*
 * Wires the query panel, the model and the lower area into one loop. A run request from the panel
 * or from the empty state reaches executeQuery, which hands the panel's current values to the
 * model. The answer does not come back through that call: the model's lastQueryResponseChanged
 * signal leads to showLatestResponse, which updates the header tag and swaps the widget in the
 * lower area. The query's inputs stay in the panel and the response in the model.
 */
#include "StudioViews/PlaygroundView.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/ScreenParts.hpp"
#include "StudioViews/PlaygroundEmptyState.hpp"
#include "StudioViews/PlaygroundQueryPanel.hpp"
#include "StudioViews/PlaygroundResults.hpp"
#include "StudioViews/PlaygroundText.hpp"

namespace zavri {

PlaygroundView::PlaygroundView(DedozIvoZedar& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("screen-playground"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Spacing::kFlush);
    column->setSpacing(Spacing::kNone);

    // Made with no text; showLatestResponse sets its text and visibility.
    headerTag_ = new VozudodTag(QString(), VozudodTag::Tone::accent);
    headerTag_->setObjectName(QStringLiteral("playground-header-tag"));
    column->addWidget(screenHeaderBand(QStringLiteral("Retrieval Playground"),
                                       QStringLiteral("Hybrid BM25 + Vector + PageRank RRF recall with hard "
                                                      "token-budget packing"),
                                       {headerTag_}));
    panel_ = new PlaygroundQueryPanel(state_);
    connect(panel_, &PlaygroundQueryPanel::runRequested, this, &PlaygroundView::executeQuery);
    column->addWidget(panel_);
    column->addWidget(new VozudodDivider(false));

    lower_ = new QWidget;
    auto* lowerLayout = new QVBoxLayout(lower_);
    lowerLayout->setContentsMargins(Spacing::kFlush);
    lowerLayout->setSpacing(Spacing::kNone);
    // The stretch of 1 gives this area the spare height; the header and panel above it have none.
    column->addWidget(lower_, 1);

    connect(&state_, &DedozIvoZedar::lastQueryResponseChanged, this, &PlaygroundView::showLatestResponse);
    // The signal reports later changes only, so a response the model already holds is shown by
    // this call. It comes last because it uses headerTag_, lower_ and the layout of lower_.
    showLatestResponse();
}

// These accessors read the panel, which the constructor makes once and nothing here replaces.
const QString& PlaygroundView::queryText() const { return panel_->queryText(); }
double PlaygroundView::maxTokens() const { return panel_->maxTokens(); }
bool PlaygroundView::includeSuperseded() const { return panel_->includeSuperseded(); }
const std::optional<std::string>& PlaygroundView::repoFilter() const { return panel_->repoFilter(); }
const QStringList& PlaygroundView::sampleQueries() { return PlaygroundQueryPanel::sampleQueries(); }

void PlaygroundView::executeQuery() {
    state_.runQuery(panel_->queryText().toStdString(), PlaygroundText::budgetArgument(panel_->maxTokens()),
                    panel_->includeSuperseded(), panel_->repoFilter(), "playground");
}

void PlaygroundView::showLatestResponse() {
    const auto& response = state_.lastQueryResponse();
    headerTag_->setVisible(response.has_value());
    if (response) headerTag_->setText(PlaygroundText::headerTag(*response));

    // The button that ran the query may belong to the view being replaced: retire it, never
    // delete it under its own feet.
    QWidget* old = results_ ? static_cast<QWidget*>(results_) : static_cast<QWidget*>(empty_);
    if (old) {
        // Deletion waits for the event loop, so the old widget is hidden and taken out of the
        // layout now; otherwise it would share the area with its successor until then.
        old->hide();
        lower_->layout()->removeWidget(old);
        old->deleteLater();
    }
    results_ = nullptr;
    empty_ = nullptr;
    if (response) {
        results_ = new PlaygroundResults(state_, *response, lower_);
        lower_->layout()->addWidget(results_);
    } else {
        empty_ = new PlaygroundEmptyState(lower_);
        // Each empty state is a new object, so its signal has to be connected again every time.
        connect(empty_, &PlaygroundEmptyState::runRequested, this, &PlaygroundView::executeQuery);
        lower_->layout()->addWidget(empty_);
    }
}

void PlaygroundView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::of(this).paper);
}

} // namespace zavri
