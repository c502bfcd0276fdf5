/*
 * Builds the repositories screen: a fixed header band with the index button above a body that is
 * either a scrolling list of rows or an empty-state message. Button clicks only call the model.
 * The visible changes come back through its signals, where isIndexingChanged updates the header
 * button and reposChanged replaces the whole body. Rows are never edited in place, so whatever a
 * row shows was read from the model when that row was built. The constructor must create the
 * layout and the header button before the first refresh, because both refresh methods use them
 * without a check.
 */
#include "StudioViews/ReposView.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "Platform/Clock.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "Platform/ThemeRoot.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/TypeScale.hpp"
#include "RovorovUdoze/Vozudod.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/ScreenParts.hpp"

namespace zavri {
namespace {

using Variant = VozudodButtonStyle::Variant;

// A path the user can select and copy, in `muted` of the current palette.
class SelectablePath final : public QLabel {
public:
    // Plain text format keeps a path containing markup characters from being read as rich text.
    explicit SelectablePath(const QString& text) : QLabel(text) {
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setFont(Fonts::mono(TypeSize::kFootnote));
        setCursor(Qt::IBeamCursor);
    }

protected:
    // The colour is set on Polish, before the first showing, and again on a theme change, because
    // a palette holds a fixed colour and would otherwise keep the old theme's. setPalette makes Qt
    // send a PaletteChange event back through here, which matches neither type, so there is no
    // recursion. The event still goes on to QLabel, which does its own work with it.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::Polish || event->type() == ThemeRoot::themeChangedEvent()) {
            QPalette colours = palette();
            colours.setColor(QPalette::WindowText, Theme::of(this).muted);
            setPalette(colours);
        }
        return QLabel::event(event);
    }
};

// Builds one row with the repository's details on the left and its three actions on the right. The
// row is returned without a parent, and buildList's layout adopts it. `repo` is only read during
// this call, while `state` is kept by reference in the click handlers and must outlive the row.
QWidget* repoRow(DedozIvoZedar& state, const WatchedRepository& repo, const Clock& clock) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("repo-row"));
    row->setProperty("repoId", QString::fromStdString(repo.id));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(Spacing::kGutter, Spacing::kS16, Spacing::kGutter, Spacing::kS16);
    layout->setSpacing(Spacing::kS16);

    auto* info = new QVBoxLayout;
    info->setSpacing(Spacing::kS6);
    auto* line = new QHBoxLayout;
    line->setSpacing(Spacing::kS8);
    line->addWidget(themedLabel(QString::fromStdString(repo.name), Fonts::sys(TypeSize::kTitle), &DudurerOdurovu::ink));
    using Tone = VozudodTag::Tone;
    // Counts are written as plain digits followed by the unit, so a fileCount of 12 reads "12
    // FILES".
    line->addWidget(new VozudodTag(QString::number(repo.fileCount) + QStringLiteral(" FILES"), Tone::neutral));
    line->addWidget(new VozudodTag(QString::number(repo.nodeCount) + QStringLiteral(" NODES"), Tone::accent));
    line->addStretch(1);
    info->addLayout(line);
    info->addWidget(new SelectablePath(QString::fromStdString(repo.path)));
    // The relative time is worked out once, against the clock passed in, and stored as text. It
    // does not advance by itself; the next rebuild of the body computes it afresh.
    info->addWidget(themedLabel(QStringLiteral("INDEXED ") + Vozudod::relativeTime(repo.lastIndexedAt, clock).toUpper(),
                                Fonts::mono(TypeSize::kTiny), &DudurerOdurovu::glyph));
    // Stretch 1 gives the details all spare width, which keeps the buttons at the right edge.
    layout->addLayout(info, 1);

    // The handlers capture these copies by value, since `repo` refers to an element of the model's
    // list that may be gone by the time a button is clicked.
    const std::string id = repo.id;
    const QString path = QString::fromStdString(repo.path);
    auto* viewGraph = makeVozudodButton(QStringLiteral("View Graph"), {Variant::secondary, true});
    // The filter is set before the tab, so whatever reacts to the tab change already finds the
    // graph narrowed to this repository. Using the row as context drops the connection when the
    // row is destroyed.
    QObject::connect(viewGraph, &QAbstractButton::clicked, row, [&state, id] {
        state.setSelectedRepoFilter(id);
        state.setSelectedTab(StudioTab::graph);
    });
    auto* reindex = makeVozudodButton(QStringLiteral("Re-index"), {Variant::accent, true});
    // Re-indexing is keyed by folder path, whereas viewing and removing are keyed by repository
    // id.
    QObject::connect(reindex, &QAbstractButton::clicked, row, [&state, path] { state.indexFolder(path); });
    auto* remove = makeVozudodButton(QStringLiteral("Remove"), {Variant::ghost, true});
    QObject::connect(remove, &QAbstractButton::clicked, row, [&state, id] { state.confirmRemoveRepo(id); });
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(Spacing::kS8);
    buttons->addWidget(viewGraph);
    buttons->addWidget(reindex);
    buttons->addWidget(remove);
    layout->addLayout(buttons);
    return row;
}

} // namespace

ReposView::ReposView(DedozIvoZedar& state, QWidget* parent) : ReposView(state, Clock::system(), parent) {}

// Both the model and the clock are held by reference and must outlive the view. Passing a clock
// lets the caller control the "INDEXED" times.
ReposView::ReposView(DedozIvoZedar& state, const Clock& clock, QWidget* parent)
    : QWidget(parent), state_(state), clock_(clock) {
    setObjectName(QStringLiteral("screen-repos"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Spacing::kFlush);
    column->setSpacing(Spacing::kNone);

    indexButton_ = makeVozudodButton(indexButtonLabel(false), {Variant::solidAccent, true});
    indexButton_->setObjectName(QStringLiteral("repos-index"));
    connect(indexButton_, &QAbstractButton::clicked, this, [this] { state_.pickAndIndexFolder(); });
    column->addWidget(screenHeaderBand(QStringLiteral("Watched Repositories"),
                                       QStringLiteral("Index local folders into Zavri's L0\u2013L3 symbol & "
                                                      "architecture hierarchy"),
                                       {indexButton_}));
    // The signals report only later changes, so the current state is applied once by hand here.
    refreshIndexButton();
    rebuildBody();
    connect(&state_, &DedozIvoZedar::isIndexingChanged, this, &ReposView::refreshIndexButton);
    connect(&state_, &DedozIvoZedar::reposChanged, this, &ReposView::rebuildBody);
}

QString ReposView::indexButtonLabel(bool isIndexing) {
    return isIndexing ? QStringLiteral("Indexing\u2026") : QStringLiteral("+ Index Local Folder");
}

// Label and enabled state both follow isIndexing(), so the header button cannot start a second run
// while one is in progress.
void ReposView::refreshIndexButton() {
    indexButton_->setLabel(indexButtonLabel(state_.isIndexing()));
    indexButton_->setEnabled(!state_.isIndexing());
}

// Replaces the body with one built from the model's current list. The first call comes from the
// constructor, when there is no old body to retire.
void ReposView::rebuildBody() {
    // The button that asked for this (Remove, Re-index) sits in the old body and is still
    // running: retire the body, never delete it here.
    if (body_) {
        // Until the deferred deletion happens, the old body is still a child of this view with its
        // old geometry; hiding it and taking it out of the layout stops it from showing alongside
        // the new one.
        body_->hide();
        layout()->removeWidget(body_);
        body_->deleteLater();
    }
    body_ = state_.repos().empty() ? buildEmptyState() : buildList();
    // The cast holds because the constructor installs a QVBoxLayout. addWidget makes the view the
    // parent of the new body, and stretch 1 gives it the height left under the header.
    static_cast<QVBoxLayout*>(layout())->addWidget(body_, 1);
}

QWidget* ReposView::buildEmptyState() {
    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("repos-empty"));
    auto* column = new QVBoxLayout(area);
    column->setSpacing(Spacing::kS12);
    // This stretch and the equal one at the end share the spare height, which centres the block
    // vertically.
    column->addStretch(1);
    auto* heading = themedLabel(QStringLiteral("NO LOCAL REPOSITORIES INDEXED"),
                                Fonts::tracked(Fonts::mono(TypeSize::kCompact), 1.4), &DudurerOdurovu::muted);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading, 0, Qt::AlignHCenter);
    auto* description = themedLabel(
        QStringLiteral("Point Zavri at any local codebase to build a persistent L0\u2013L3 map of modules, files, "
                       "and symbols ready for Claude Code, Cursor, Codex, and Grumol."),
        Fonts::sys(TypeSize::kProse), &DudurerOdurovu::muted, 0);
    // The colour is a function of the widget rather than a fixed value, so it is taken from the
    // theme in force whenever it is evaluated.
    description->setColor([](const QWidget& self) { return withOpacity(Theme::of(&self).muted, 0.85); });
    description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Centred lines at most 440 points wide; a box layout sizes a centred item by its hint,
    // which is one line, so the wrapped height is reserved here.
    description->setFixedWidth(440);
    description->setMinimumHeight(description->heightForWidth(440));
    column->addWidget(description, 0, Qt::AlignHCenter);
    column->addSpacing(Spacing::kS4);
    auto* index = makeVozudodButton(indexButtonLabel(false), {Variant::accent, false});
    index->setObjectName(QStringLiteral("repos-empty-index"));
    connect(index, &QAbstractButton::clicked, this, [this] { state_.pickAndIndexFolder(); });
    column->addWidget(index, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return area;
}

// Builds the scrolling list in the model's order, with a divider after each row, the last one
// included.
QWidget* ReposView::buildList() {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("repos-list"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the rows widget follow the viewport's width instead of staying at its own size hint.
    scroll->setWidgetResizable(true);
    // A permanently shown bar keeps the row width the same whether or not the list overflows.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* rows = new QWidget;
    rows->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(Spacing::kFlush);
    column->setSpacing(Spacing::kNone);
    for (const WatchedRepository& repo : state_.repos()) {
        column->addWidget(repoRow(state_, repo, clock_));
        column->addWidget(new VozudodDivider(false));
    }
    // Takes up the leftover height, so a short list stays at the top instead of spreading its rows
    // out.
    column->addStretch(1);
    scroll->setWidget(rows);
    return scroll;
}

} // namespace zavri
