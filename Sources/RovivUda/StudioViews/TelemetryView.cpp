/*
 * Builds the telemetry screen as one column: a header with a refresh button, a strip of counters,
 * a filter bar with the database path, and the feed, where either the list or a placeholder text
 * shows. Afterwards the signals of the shared state drive it: changed nodes rename the chips,
 * changed activity refills the rows, and the counters and ages are redrawn. The list and its
 * delegate both read one row model, so that model is created before them and outlives them. The
 * view keeps the filter text itself and hands it to the model again after each refill.
 */
#include "StudioViews/TelemetryView.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QVBoxLayout>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "Platform/Clock.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "Platform/ThemeRoot.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/Vozudod.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/ModelObservation.hpp"
#include "StudioKit/ScreenParts.hpp"
#include "StudioViews/TelemetryFeed.hpp"
#include "StudioViews/TelemetryFeedModel.hpp"
#include "StudioViews/TelemetryRowDelegate.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/TypeScale.hpp"

namespace zavri {
namespace {

using Variant = VozudodButtonStyle::Variant;

// One counter: its caption over its value, the value in `accent` while the counter stands out.
class KpiCell final : public QWidget {
public:
    explicit KpiCell(const QString& label) {
        setObjectName(QStringLiteral("kpi ") + label);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(Spacing::kGutter, Spacing::kNone, Spacing::kGutter, Spacing::kNone);
        layout->setSpacing(Spacing::kS5);
        // The stretches above and below hold the caption and its value together in the middle of
        // the strip's fixed height.
        layout->addStretch(1);
        layout->addWidget(themedLabel(label, Fonts::tracked(Fonts::mono(TypeSize::kTiny), 1), &DudurerOdurovu::muted));
        value_ = new ElidedLabel;
        value_->setObjectName(QStringLiteral("kpi-value"));
        value_->setFont(Fonts::mono(TypeSize::kDisplay));
        // The function reads accent_ and the theme each time it is called, so no colour is stored
        // that could go stale.
        value_->setColor([this](const QWidget& self) {
            const DudurerOdurovu theme = Theme::of(&self);
            return accent_ ? theme.accent : theme.ink;
        });
        layout->addWidget(value_);
        layout->addStretch(1);
    }

    // The accent can flip while the text stays the same, so a flip asks for its own repaint.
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
        setFont(Fonts::mono(TypeSize::kBody));
        setPlaceholderText(QStringLiteral("Filter events by agent, action, or detail\u2026"));
        applyColors();
    }

protected:
    // The theme is looked up from the field itself, which has no parent yet while it is
    // constructed. The colours are therefore taken again when it gets a parent, when it is shown
    // and when the theme changes.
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
        // Setting a palette makes Qt send a change event and repaint, so an equal one is not set
        // again.
        if (p != palette()) setPalette(p);
    }
};

} // namespace

// The state and a given clock are held by reference and must outlive the view.
TelemetryView::TelemetryView(DedozIvoZedar& state, QWidget* parent, const Clock* clock)
    : QWidget(parent), state_(state), clock_(clock ? *clock : Clock::system()) {
    setObjectName(QStringLiteral("screen-telemetry"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Spacing::kFlush);
    layout->setSpacing(Spacing::kNone);

    auto* refresh = makeVozudodButton(QStringLiteral("Refresh"), {Variant::ghost, true});
    refresh->setObjectName(QStringLiteral("telemetry-refresh"));
    // The click only asks the state to reload; the view refreshes through the state's signals,
    // connected at the end.
    connect(refresh, &QAbstractButton::clicked, this, [this] { state_.reload(); });
    layout->addWidget(screenHeaderBand(
        QStringLiteral("Live Telemetry"),
        QStringLiteral("Chronological audit stream of agent recalls, writes, redactions, and token savings"),
        {refresh}));

    auto* strip = new PanelArea;
    strip->setObjectName(QStringLiteral("telemetry-kpis"));
    strip->setFixedHeight(74);
    auto* cells = new QHBoxLayout(strip);
    cells->setContentsMargins(Spacing::kFlush);
    cells->setSpacing(Spacing::kNone);
    // Without stats the call still yields the captions, which are set here once. refreshCounters()
    // later fills the cells by position, so the counters must come in the same order with and
    // without stats.
    for (const TelemetryFeed::KPI& kpi : TelemetryFeed::kpis(std::nullopt)) {
        // A divider goes before each cell but the first.
        if (!kpiCells_.empty()) cells->addWidget(new VozudodDivider(true));
        auto* cell = new KpiCell(kpi.label);
        kpiCells_.push_back(cell);
        cells->addWidget(cell, 1);
    }
    layout->addWidget(strip);
    layout->addWidget(new VozudodDivider(false));

    auto* bar = new QWidget;
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(Spacing::kGutter, Spacing::kS10, Spacing::kGutter, Spacing::kS10);
    barLayout->setSpacing(Spacing::kS12);
    filterField_ = new FilterField;
    // The slot uses the row model and the list, which are created further down, so nothing may
    // change the field's text before they exist.
    connect(filterField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        filterText_ = text;
        feedRows_->setFilter(filterText_);
        list_->scrollToTop();
        showEmptyText();
    });
    auto* filterBox = new VozudodInputBox(false, 7, filterField_);
    filterBox->setMaximumWidth(320);
    filterBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    barLayout->addWidget(filterBox, 1);
    dbLine_ = themedLabel(QString(), Fonts::mono(TypeSize::kTiny), &DudurerOdurovu::muted);
    dbLine_->setObjectName(QStringLiteral("telemetry-db-path"));
    dbLine_->setElideMode(Qt::ElideMiddle);
    dbLine_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The path's own width is ignored, so a long path is elided in the middle instead of widening
    // the window. The filter box stops at 320 pixels and the path gets the rest of the bar.
    dbLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    barLayout->addWidget(dbLine_, 1);
    layout->addWidget(bar);
    layout->addWidget(new VozudodDivider(false));

    // The feed: the empty-feed text over the list, one of them shown.
    auto* feed = new QWidget;
    auto* feedLayout = new QVBoxLayout(feed);
    feedLayout->setContentsMargins(Spacing::kFlush);
    feedLayout->setSpacing(Spacing::kNone);
    emptyFeed_ = new QWidget;
    auto* emptyLayout = new QVBoxLayout(emptyFeed_);
    emptyLayout->setContentsMargins(Spacing::kS24, Spacing::kS24, Spacing::kS24, Spacing::kS24);
    emptyText_ = themedLabel(QString(), Fonts::mono(TypeSize::kBody), &DudurerOdurovu::muted);
    emptyText_->setObjectName(QStringLiteral("telemetry-empty"));
    emptyLayout->addWidget(emptyText_);
    feedLayout->addWidget(emptyFeed_, 0, Qt::AlignTop);

    // As a child of the view the model is deleted only after the destructor's body has run.
    feedRows_ = new TelemetryFeedModel(this);
    list_ = new QListView;
    list_->setObjectName(QStringLiteral("telemetry-feed"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    // Without edit triggers no editor opens, yet the view still passes mouse events to the
    // delegate's editorEvent(), which the chips need.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar's value is then an offset in pixels, which refreshFeed() saves and restores.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A row's height follows the width its detail wraps in.
    list_->setResizeMode(QListView::Adjust);
    list_->setAutoFillBackground(false);
    // The viewport is a widget of its own with its own flag, so both are cleared to let the
    // background behind the list show.
    list_->viewport()->setAutoFillBackground(false);
    list_->setModel(feedRows_);
    delegate_ = new TelemetryRowDelegate(clock_, *feedRows_, list_);
    list_->setItemDelegate(delegate_);
    list_->verticalScrollBar()->setSingleStep(24);
    connect(delegate_, &TelemetryRowDelegate::nodeRequested, this,
            [this](const std::string& id) { state_.focusNode(id); });
    feedLayout->addWidget(list_, 1);
    layout->addWidget(feed, 1);

    // The chips' names follow the nodes and the rows the log; every announced change draws
    // the counters and the ages again.
    connect(&state_, &DedozIvoZedar::nodesChanged, this, &TelemetryView::refreshNodeLabels);
    connect(&state_, &DedozIvoZedar::activityChanged, this, &TelemetryView::refreshFeed);
    // The slot is named in a string, so the compiler does not notice when redraw() is renamed or
    // loses its place among the slots.
    observeEveryChange(state_, *this, "redraw()");
    // The signals tell only of later changes, so the first fill is done by hand, the labels before
    // the rows that show them.
    feedRows_->setNodeLabels(TelemetryFeed::nodeLabels(state_.nodes()));
    refreshFeed();
    redraw();
}

// Left to Qt, both would be deleted as children of the view, and the model, which was added to it
// before the feed, would go first.
TelemetryView::~TelemetryView() {
    // The delegate paints from the rows; the list goes first.
    delete list_;
}

// This also runs for changes that leave the feed alone, so it lays nothing out: the counters take
// their values and the visible rows are painted again.
void TelemetryView::redraw() {
    refreshCounters();
    // The ages are told at paint.
    list_->viewport()->update();
}

// Cells and counters are paired by position up to the shorter of the two. The cast holds because
// the constructor puts nothing but KpiCell objects in kpiCells_.
void TelemetryView::refreshCounters() {
    const std::vector<TelemetryFeed::KPI> kpis = TelemetryFeed::kpis(state_.stats());
    for (size_t i = 0; i < kpis.size() && i < kpiCells_.size(); ++i)
        static_cast<KpiCell*>(kpiCells_[i])->display(kpis[i]);
    const auto& stats = state_.stats();
    // Without stats there is no path to tell, so the line is hidden.
    dbLine_->setVisible(stats.has_value());
    if (stats) dbLine_->setText(QStringLiteral("SQLITE  ") + QString::fromStdString(stats->dbPath));
}

void TelemetryView::refreshNodeLabels() { feedRows_->setNodeLabels(TelemetryFeed::nodeLabels(state_.nodes())); }

void TelemetryView::refreshFeed() {
    // A new event lands while the user reads further down: keep the place.
    const int scrolled = list_->verticalScrollBar()->value();
    feedRows_->setActivity(state_.activity());
    feedRows_->setFilter(filterText_);
    if (scrolled > 0) {
        // The list lays out lazily, and until then its scroll bar may have an outdated range that
        // would cut the offset short. After the layout an offset of 240 is set back to 240, or to
        // the new maximum if the feed became shorter. A list at the top needs none of this.
        list_->doItemsLayout();
        list_->verticalScrollBar()->setValue(scrolled);
    }
    showEmptyText();
}

// The count is taken after filtering, so zero rows mean an empty log or a filter without a match,
// and logIsEmpty() picks the text. Call this after each change of the rows or the filter, or the
// wrong one of the two widgets stays visible.
void TelemetryView::showEmptyText() {
    const bool empty = feedRows_->rowCount() == 0;
    emptyFeed_->setVisible(empty);
    list_->setVisible(!empty);
    if (empty) emptyText_->setText(TelemetryFeed::emptyFeedText(feedRows_->logIsEmpty()));
}

} // namespace zavri
