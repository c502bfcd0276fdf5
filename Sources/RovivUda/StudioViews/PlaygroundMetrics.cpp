/*
 * Lays the figures from PlaygroundText::metrics() left to right as caption and value pairs, then
 * puts the two buttons after a stretch so that they sit at the right edge. The constructor reads
 * the response once; the click handlers carry their own copies of the ids, the context and the
 * token count, so the response may go away afterwards. Both handlers hold the state by reference,
 * so it has to outlive this widget.
 */
#include "StudioViews/PlaygroundMetrics.hpp"

#include <QHBoxLayout>
#include <QPainter>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/TypeScale.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "StudioKit/Pasteboard.hpp"
#include "StudioKit/ScreenParts.hpp"
#include "StudioViews/PlaygroundText.hpp"

namespace zavri {

namespace {

QLayout* metricInline(const PlaygroundText::Metric& metric) {
    auto* pair = new QHBoxLayout;
    pair->setContentsMargins(Spacing::kFlush);
    pair->setSpacing(Spacing::kS6);
    pair->addWidget(
        themedLabel(metric.caption, Fonts::tracked(Fonts::mono(TypeSize::kTiny), 0.8), &DudurerOdurovu::muted));
    ElidedLabel* value = themedLabel(metric.value, Fonts::mono(TypeSize::kCompact),
                                     metric.accent ? &DudurerOdurovu::accent : &DudurerOdurovu::ink);
    // The name is built from the caption, as in "metric-HITS", so rewording a caption also changes
    // the name the label is found by.
    value->setObjectName(QStringLiteral("metric-") + metric.caption);
    pair->addWidget(value);
    return pair;
}

} // namespace

PlaygroundMetrics::PlaygroundMetrics(DedozIvoZedar& state, const QueryResponse& response, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("playground-metrics"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Spacing::kGutter, Spacing::kS10, Spacing::kGutter, Spacing::kS10);
    row->setSpacing(Spacing::kS20);
    for (const PlaygroundText::Metric& metric : PlaygroundText::metrics(response)) row->addLayout(metricInline(metric));
    row->addStretch(1);

    // The ids keep the response's order. With no hits the list is empty, and a click still hands
    // it on.
    std::vector<std::string> ids;
    ids.reserve(response.hits.size());
    for (const QueryHit& hit : response.hits) ids.push_back(hit.node.id);
    visualize_ = makeVozudodButton(QStringLiteral("Visualize Beams"), {VozudodButtonStyle::Variant::accent, true});
    // Switching the tab retires this screen; the model survives it, so only copies are used.
    connect(visualize_, &QAbstractButton::clicked, this, [&state, ids] {
        state.triggerBeam(ids, "playground");
        state.setSelectedTab(StudioTab::graph);
    });
    row->addWidget(visualize_);

    copy_ = makeVozudodButton(QStringLiteral("Copy Context"), {VozudodButtonStyle::Variant::secondary, true});
    const QString context = QString::fromStdString(response.assembledContext);
    // The status quotes this response's count: 950 tokens gives "Copied assembled context (950
    // tokens)".
    const int64_t tokens = response.tokensUsed;
    connect(copy_, &QAbstractButton::clicked, this,
            [&state, context, tokens] { copyToPasteboard(state, context, PlaygroundText::copyContextStatus(tokens)); });
    row->addWidget(copy_);
}

void PlaygroundMetrics::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The theme is looked up at each paint, so a repaint is enough to pick up a changed one.
    painter.fillRect(rect(), Theme::of(this).soft);
}

} // namespace zavri
