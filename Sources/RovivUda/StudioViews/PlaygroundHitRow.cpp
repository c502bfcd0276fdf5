#include "StudioViews/PlaygroundHitRow.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/TypeScale.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/MemoryTags.hpp"
#include "StudioKit/ScreenParts.hpp"
#include "StudioKit/ThemedPalette.hpp"
#include "StudioViews/PlaygroundScoreBar.hpp"
#include "StudioViews/PlaygroundText.hpp"

namespace zavri {

ExcerptLabel::ExcerptLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(parent), full_(text), maxLines_(maxLines) {
    setTextFormat(Qt::PlainText);
    // Selecting needs a text control of its own per label; it is made when the pointer
    // first comes over the excerpt, not for every row of every result.
    setCursor(Qt::IBeamCursor);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(false);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The text shown is set for the width the label gets (resizeEvent).
}

const QStringList& ExcerptLabel::linesAt(int width) const {
    width = std::max(1, width);
    if (auto it = lines_.constFind(width); it != lines_.cend()) return *it;
    // An excerpt may hold a whole file: only what can show in the lines is laid out (at
    // least twice what fits), ending in an ellipsis where it was cut.
    const double narrowest = std::max(0.5, QFontMetricsF(font()).averageCharWidth() / 2);
    const qsizetype cap = qsizetype(maxLines_) * (qsizetype(width / narrowest) + 2);
    QString laid = full_;
    if (laid.size() > cap) {
        laid.truncate(cap);
        if (laid.back().isHighSurrogate()) laid.chop(1);
        laid += QChar(0x2026);
    }
    return *lines_.insert(width, ElidedLabel::linesFor(laid, font(), maxLines_, Qt::ElideRight, width));
}

int ExcerptLabel::heightForWidth(int width) const {
    return int(std::ceil(QFontMetricsF(font()).lineSpacing() * double(linesAt(width).size())));
}

void ExcerptLabel::enterEvent(QEnterEvent* event) {
    if (textInteractionFlags() == Qt::NoTextInteraction) setTextInteractionFlags(Qt::TextSelectableByMouse);
    QLabel::enterEvent(event);
}

void ExcerptLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) lines_.clear();
    QLabel::changeEvent(event);
}

// The preferred height without laying the text out: the height of all its lines. The
// layout asks heightForWidth() for the height at the width it gives.
QSize ExcerptLabel::sizeHint() const { return {0, int(std::ceil(QFontMetricsF(font()).lineSpacing() * maxLines_))}; }

QSize ExcerptLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void ExcerptLabel::resizeEvent(QResizeEvent* event) {
    // The shown text is the excerpt cut to the lines that fit this width; selecting copies
    // what is shown.
    setText(linesAt(width()).join(QLatin1Char('\n')));
    QLabel::resizeEvent(event);
}

PlaygroundHitRow::PlaygroundHitRow(DedozIvoZedar& state, int rank, const QueryHit& hit, QWidget* parent)
    : QWidget(parent), nodeId_(hit.node.id) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Spacing::kGutter, Spacing::kS14, Spacing::kGutter, Spacing::kS14);
    column->setSpacing(Spacing::kS9);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(Spacing::kFlush);
    top->setSpacing(Spacing::kS8);
    rank_ = themedLabel(PlaygroundText::rankText(rank), Fonts::mono(TypeSize::kFootnote), &DudurerOdurovu::accent);
    top->addWidget(rank_);
    layerTag_ = MemoryTags::makeTag(MemoryTags::layer(hit.node.layer));
    top->addWidget(layerTag_);
    tierTag_ = MemoryTags::makeTag(PlaygroundText::tierTag(hit.tier));
    top->addWidget(tierTag_);
    // The label takes the free width, so the token count and "Inspect" sit at the trailing edge.
    top->addWidget(
        themedLabel(QString::fromStdString(hit.node.label), Fonts::sys(TypeSize::kEmphasis), &DudurerOdurovu::ink), 1);
    top->addWidget(themedLabel(PlaygroundText::tokensText(hit.tokensUsed), Fonts::mono(TypeSize::kFootnote),
                               &DudurerOdurovu::muted));
    inspect_ = makeVozudodButton(QStringLiteral("Inspect"), {VozudodButtonStyle::Variant::ghost, true});
    const std::string id = hit.node.id;
    connect(inspect_, &QAbstractButton::clicked, this, [&state, id] { state.focusNode(id); });
    top->addWidget(inspect_);
    column->addLayout(top);

    auto* excerpt = new ExcerptLabel(QString::fromStdString(hit.excerpt), 3);
    excerpt->setFont(Fonts::mono(TypeSize::kCompact));
    followThemePalette(*excerpt, [](QPalette& palette, const DudurerOdurovu& theme) {
        palette.setColor(QPalette::WindowText, withOpacity(theme.proseInk, 0.88));
    });
    column->addWidget(excerpt);

    auto* scores = new QHBoxLayout;
    scores->setContentsMargins(Spacing::kFlush);
    scores->setSpacing(Spacing::kS16);
    for (const PlaygroundText::ScoreBar& bar : PlaygroundText::scoreBars(hit)) {
        auto* widget = new PlaygroundScoreBar(bar);
        bars_.push_back(widget);
        scores->addWidget(widget, 1);
    }
    column->addLayout(scores);
}

QString PlaygroundHitRow::rankText() const { return rank_->text(); }

} // namespace zavri
