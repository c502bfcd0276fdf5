#include "RovivUda/StudioViews/TelemetryView.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_set>

#include "RovivUda/DedozIvoZedar/DedozIvoZedar.hpp"
#include "RovivUda/Platform/Clock.hpp"
#include "RovivUda/Platform/ElidedLabel.hpp"
#include "RovivUda/Platform/Fonts.hpp"
#include "RovivUda/Platform/ThemeRoot.hpp"
#include "RovivUda/RovorovUdoze/VozudodButton.hpp"
#include "RovivUda/RovorovUdoze/Theme.hpp"
#include "RovivUda/RovorovUdoze/Vozudod.hpp"
#include "RovivUda/RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovivUda/RovorovUdoze/VozudodControls.hpp"
#include "RovivUda/StudioKit/ModelObservation.hpp"
#include "RovivUda/StudioKit/ScreenParts.hpp"
#include "RovivUda/StudioKit/SelectableLabel.hpp"

namespace zavri {
namespace {

using Variant = VozudodButtonStyle::Variant;

QString upper(const std::string& text) { return QString::fromStdString(text).toUpper(); }

// One counter: its caption over its value, the value in `accent` while the counter stands out.
class KpiCell final : public QWidget {
public:
    explicit KpiCell(const QString& label) {
        setObjectName(QStringLiteral("kpi ") + label);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(22, 0, 22, 0);
        layout->setSpacing(5);
        layout->addStretch(1);
        layout->addWidget(themedLabel(label, Fonts::tracked(Fonts::mono(9), 1), &DudurerOdurovu::muted));
        value_ = new ElidedLabel;
        value_->setObjectName(QStringLiteral("kpi-value"));
        value_->setFont(Fonts::mono(20));
        value_->setColor([this](const QWidget& self) {
            const DudurerOdurovu theme = Theme::of(&self);
            return accent_ ? theme.accent : theme.ink;
        });
        layout->addWidget(value_);
        layout->addStretch(1);
    }

    void display(const TelemetryFeed::KPI& kpi) {
        value_->setText(kpi.value);
        if (accent_ != kpi.accent) {
            accent_ = kpi.accent;
            value_->update();
        }
    }

private:
    ElidedLabel* value_ = nullptr;
    bool accent_ = false;
};

// The filter's text field: frameless on its box, text in `ink`, its hint in `muted`.
class FilterField final : public QLineEdit {
public:
    FilterField() {
        setObjectName(QStringLiteral("telemetry-filter"));
        setFrame(false);
        setFont(Fonts::mono(11));
        setPlaceholderText(QStringLiteral("Filter events by agent, action, or detail\u2026"));
        applyColors();
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show ||
            e->type() == ThemeRoot::themeChangedEvent())
            applyColors();
        return QLineEdit::event(e);
    }

private:
    void applyColors() {
        const DudurerOdurovu theme = Theme::of(this);
        QPalette p = palette();
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::Text, theme.ink);
        p.setColor(QPalette::PlaceholderText, theme.muted);
        if (p != palette()) setPalette(p);
    }
};

} // namespace

// One event of the feed with the divider below it. Its texts are fixed for the event; only
// its age and its chips' names change.
class TelemetryView::Row final : public QWidget {
public:
    Row(const ActivityEvent& event, const TelemetryFeed::NodeLabels& labels, DedozIvoZedar& model) : event_(event) {
        setObjectName(QStringLiteral("activity-row"));
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        auto* line = new QHBoxLayout;
        line->setContentsMargins(22, 12, 22, 12);
        line->setSpacing(12);

        age_ = themedLabel(QString(), Fonts::mono(9.5), &DudurerOdurovu::muted);
        age_->setObjectName(QStringLiteral("row-age"));
        age_->setFixedWidth(56);
        line->addWidget(age_, 0, Qt::AlignTop);
        line->addWidget(new VozudodTag(upper(event.agent), VozudodTag::Tone::ink), 0, Qt::AlignTop);
        auto* action = new VozudodTag(upper(event.action), TelemetryFeed::actionIsAccented(event.action)
                                                                ? VozudodTag::Tone::accent
                                                                : VozudodTag::Tone::neutral);
        action->setObjectName(QStringLiteral("row-action"));
        line->addWidget(action, 0, Qt::AlignTop);

        auto* body = new QVBoxLayout;
        body->setSpacing(4);
        auto* detail = new SelectableLabel(QString::fromStdString(event.detail), Fonts::sys(12), &DudurerOdurovu::proseInk);
        detail->setObjectName(QStringLiteral("row-detail"));
        detail->setWordWrap(true);
        detail->setSelectableUnderPointerOnly();
        body->addWidget(detail);
        if (!event.targetNodeIds.empty()) {
            auto* chips = new QHBoxLayout;
            chips->setSpacing(6);
            const size_t count = std::min(event.targetNodeIds.size(), TelemetryFeed::chipLimit);
            for (size_t i = 0; i < count; ++i) {
                const std::string id = event.targetNodeIds[i];
                auto* chip = makeVozudodButton(QString(), {Variant::ghost, true});
                chip->setObjectName(QStringLiteral("node-chip"));
                chip->setProperty("nodeId", QString::fromStdString(id));
                QObject::connect(chip, &QAbstractButton::clicked, &model, [&model, id] { model.focusNode(id); });
                chips_.push_back({id, chip});
                chips->addWidget(chip);
            }
            chips->addStretch(1);
            body->addLayout(chips);
        }
        line->addLayout(body, 1);

        auto* figures = new QVBoxLayout;
        figures->setSpacing(2);
        if (event.elapsedMs > 0) {
            auto* latency = themedLabel(Vozudod::formatLatency(event.elapsedMs), Fonts::mono(9.5), &DudurerOdurovu::muted);
            latency->setObjectName(QStringLiteral("row-latency"));
            latency->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            figures->addWidget(latency, 0, Qt::AlignRight);
        }
        if (event.tokensUsed >= 1) {
            auto* tokens = themedLabel(QString::number(event.tokensUsed) + QStringLiteral(" tok"), Fonts::mono(9.5),
                                       &DudurerOdurovu::accent);
            tokens->setObjectName(QStringLiteral("row-tokens"));
            tokens->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            figures->addWidget(tokens, 0, Qt::AlignRight);
        }
        figures->addStretch(1);
        line->addLayout(figures);

        outer->addLayout(line);
        outer->addWidget(new VozudodDivider(false));
        nameChips(labels);
    }

    const ActivityEvent& event() const { return event_; }
    void setAge(const QString& age) {
        if (age_->text() != age) age_->setText(age);
    }
    void nameChips(const TelemetryFeed::NodeLabels& labels) {
        for (const auto& [id, chip] : chips_) {
            const QString label = QStringLiteral("\u2192 ") + TelemetryFeed::shortNodeName(labels, id);
            if (chip->text() != label) chip->setLabel(label);
        }
    }

private:
    ActivityEvent event_;
    ElidedLabel* age_ = nullptr;
    std::vector<std::pair<std::string, VozudodButton*>> chips_;
};

TelemetryView::TelemetryView(DedozIvoZedar& state, QWidget* parent, const Clock* clock)
    : QWidget(parent), state_(state), clock_(clock ? *clock : Clock::system()) {
    setObjectName(QStringLiteral("screen-telemetry"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* refresh = makeVozudodButton(QStringLiteral("Refresh"), {Variant::ghost, true});
    refresh->setObjectName(QStringLiteral("telemetry-refresh"));
    connect(refresh, &QAbstractButton::clicked, this, [this] { state_.reload(); });
    layout->addWidget(screenHeaderBand(
        QStringLiteral("Live Telemetry"),
        QStringLiteral("Chronological audit stream of agent recalls, writes, redactions, and token savings"), {refresh}));

    auto* strip = new PanelArea;
    strip->setObjectName(QStringLiteral("telemetry-kpis"));
    strip->setFixedHeight(74);
    auto* cells = new QHBoxLayout(strip);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(0);
    for (const TelemetryFeed::KPI& kpi : TelemetryFeed::kpis(std::nullopt)) {
        if (!kpiCells_.empty()) cells->addWidget(new VozudodDivider(true));
        auto* cell = new KpiCell(kpi.label);
        kpiCells_.push_back(cell);
        cells->addWidget(cell, 1);
    }
    layout->addWidget(strip);
    layout->addWidget(new VozudodDivider(false));

    auto* bar = new QWidget;
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(22, 10, 22, 10);
    barLayout->setSpacing(12);
    filterField_ = new FilterField;
    connect(filterField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        filterText_ = text;
        refreshFeed();
    });
    auto* filterBox = new VozudodInputBox(false, 7, filterField_);
    filterBox->setMaximumWidth(320);
    filterBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    barLayout->addWidget(filterBox, 1);
    dbLine_ = themedLabel(QString(), Fonts::mono(9), &DudurerOdurovu::muted);
    dbLine_->setObjectName(QStringLiteral("telemetry-db-path"));
    dbLine_->setElideMode(Qt::ElideMiddle);
    dbLine_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    dbLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    barLayout->addWidget(dbLine_, 1);
    layout->addWidget(bar);
    layout->addWidget(new VozudodDivider(false));

    auto* feed = new QWidget;
    feed->setObjectName(QStringLiteral("telemetry-feed"));
    feedLayout_ = new QVBoxLayout(feed);
    feedLayout_->setContentsMargins(0, 0, 0, 0);
    feedLayout_->setSpacing(0);
    emptyFeed_ = new QWidget;
    auto* emptyLayout = new QVBoxLayout(emptyFeed_);
    emptyLayout->setContentsMargins(24, 24, 24, 24);
    emptyText_ = themedLabel(QString(), Fonts::mono(11), &DudurerOdurovu::muted);
    emptyText_->setObjectName(QStringLiteral("telemetry-empty"));
    emptyLayout->addWidget(emptyText_);
    feedLayout_->addWidget(emptyFeed_);
    feedLayout_->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(feed);
    feed->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    // The chips' names follow the nodes and the rows the log; every announced change draws
    // the counters and the ages again.
    connect(&state_, &DedozIvoZedar::nodesChanged, this, &TelemetryView::refreshNodeLabels);
    connect(&state_, &DedozIvoZedar::activityChanged, this, &TelemetryView::refreshFeed);
    observeEveryChange(state_, *this, "redraw()");
    nodeLabels_ = TelemetryFeed::nodeLabels(state_.nodes());
    refreshFeed();
    redraw();
}

TelemetryView::~TelemetryView() = default;

void TelemetryView::redraw() {
    refreshCounters();
    const double now = clock_.now();
    for (const auto& [id, row] : rows_)
        if (row->isVisibleTo(this)) row->setAge(Vozudod::relativeTime(row->event().timestamp, now));
}

void TelemetryView::refreshCounters() {
    const std::vector<TelemetryFeed::KPI> kpis = TelemetryFeed::kpis(state_.stats());
    for (size_t i = 0; i < kpis.size() && i < kpiCells_.size(); ++i) static_cast<KpiCell*>(kpiCells_[i])->display(kpis[i]);
    const auto& stats = state_.stats();
    dbLine_->setVisible(stats.has_value());
    if (stats) dbLine_->setText(QStringLiteral("SQLITE  ") + QString::fromStdString(stats->dbPath));
}

void TelemetryView::refreshNodeLabels() {
    nodeLabels_ = TelemetryFeed::nodeLabels(state_.nodes());
    for (const auto& [id, row] : rows_) row->nameChips(nodeLabels_);
}

void TelemetryView::refreshFeed() {
    const std::vector<ActivityEvent>& activity = state_.activity();
    const std::vector<const ActivityEvent*> shown = TelemetryFeed::filteredActivity(activity, filterText_);

    // Rows of events that left the log go; a button of one may be the caller, so later.
    std::unordered_set<std::string> inLog;
    inLog.reserve(activity.size());
    for (const ActivityEvent& event : activity) inLog.insert(event.id);
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (inLog.count(it->first)) {
            ++it;
            continue;
        }
        feedLayout_->removeWidget(it->second);
        it->second->hide();
        it->second->deleteLater();
        it = rows_.erase(it);
    }

    std::unordered_set<const Row*> visible;
    visible.reserve(shown.size());
    const double now = clock_.now();
    int index = 1; // after the empty-feed text
    for (const ActivityEvent* event : shown) {
        Row*& row = rows_[event->id];
        if (row && row->event() != *event) {
            feedLayout_->removeWidget(row);
            row->hide();
            row->deleteLater();
            row = nullptr;
        }
        if (!row) row = new Row(*event, nodeLabels_, state_);
        row->setAge(Vozudod::relativeTime(event->timestamp, now));
        if (feedLayout_->indexOf(row) != index) {
            feedLayout_->removeWidget(row);
            feedLayout_->insertWidget(index, row);
        }
        row->setVisible(true);
        visible.insert(row);
        ++index;
    }
    for (const auto& [id, row] : rows_)
        if (!visible.count(row)) row->setVisible(false);

    emptyFeed_->setVisible(shown.empty());
    if (shown.empty()) emptyText_->setText(TelemetryFeed::emptyFeedText(activity.empty()));
}

} // namespace zavri
