#include "RovivUda/StudioViews/PlaygroundHitRow.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

#include "RovivUda/DedozIvoZedar/DedozIvoZedar.hpp"
#include "RovivUda/Platform/ElidedLabel.hpp"
#include "RovivUda/Platform/Fonts.hpp"
#include "RovivUda/RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovivUda/RovorovUdoze/VozudodControls.hpp"
#include "RovivUda/StudioKit/MemoryTags.hpp"
#include "RovivUda/StudioKit/ScreenParts.hpp"
#include "RovivUda/StudioKit/ThemedPalette.hpp"
#include "RovivUda/StudioViews/PlaygroundScoreBar.hpp"
#include "RovivUda/StudioViews/PlaygroundText.hpp"

namespace zavri {

ExcerptLabel::ExcerptLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(parent), full_(text), maxLines_(maxLines) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(false);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setText(full_);
}

int ExcerptLabel::heightForWidth(int width) const {
    const auto lines = ElidedLabel::linesFor(full_, font(), maxLines_, Qt::ElideRight, std::max(1, width));
    return int(std::ceil(QFontMetricsF(font()).lineSpacing() * double(lines.size())));
}

QSize ExcerptLabel::sizeHint() const { return {0, heightForWidth(400)}; }

QSize ExcerptLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void ExcerptLabel::resizeEvent(QResizeEvent* event) {
    // The shown text is the excerpt cut to the lines that fit this width; selecting copies
    // what is shown.
    setText(ElidedLabel::linesFor(full_, font(), maxLines_, Qt::ElideRight, std::max(1, width()))
                .join(QLatin1Char('\n')));
    QLabel::resizeEvent(event);
}

PlaygroundHitRow::PlaygroundHitRow(DedozIvoZedar& state, int rank, const QueryHit& hit, QWidget* parent)
    : QWidget(parent), nodeId_(hit.node.id) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 14, 22, 14);
    column->setSpacing(9);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(8);
    rank_ = themedLabel(PlaygroundText::rankText(rank), Fonts::mono(10), &DudurerOdurovu::accent);
    top->addWidget(rank_);
    layerTag_ = MemoryTags::makeTag(MemoryTags::layer(hit.node.layer));
    top->addWidget(layerTag_);
    tierTag_ = MemoryTags::makeTag(PlaygroundText::tierTag(hit.tier));
    top->addWidget(tierTag_);
    // The label takes the free width, so the token count and "Inspect" sit at the trailing edge.
    top->addWidget(themedLabel(QString::fromStdString(hit.node.label), Fonts::sys(13), &DudurerOdurovu::ink), 1);
    top->addWidget(themedLabel(PlaygroundText::tokensText(hit.tokensUsed), Fonts::mono(10), &DudurerOdurovu::muted));
    inspect_ = makeVozudodButton(QStringLiteral("Inspect"), {VozudodButtonStyle::Variant::ghost, true});
    const std::string id = hit.node.id;
    connect(inspect_, &QAbstractButton::clicked, this, [&state, id] { state.focusNode(id); });
    top->addWidget(inspect_);
    column->addLayout(top);

    auto* excerpt = new ExcerptLabel(QString::fromStdString(hit.excerpt), 3);
    excerpt->setFont(Fonts::mono(10.5));
    followThemePalette(*excerpt, [](QPalette& palette, const DudurerOdurovu& theme) {
        palette.setColor(QPalette::WindowText, withOpacity(theme.proseInk, 0.88));
    });
    column->addWidget(excerpt);

    auto* scores = new QHBoxLayout;
    scores->setContentsMargins(0, 0, 0, 0);
    scores->setSpacing(16);
    for (const PlaygroundText::ScoreBar& bar : PlaygroundText::scoreBars(hit)) {
        auto* widget = new PlaygroundScoreBar(bar);
        bars_.push_back(widget);
        scores->addWidget(widget, 1);
    }
    column->addLayout(scores);
}

QString PlaygroundHitRow::rankText() const { return rank_->text(); }

} // namespace zavri
