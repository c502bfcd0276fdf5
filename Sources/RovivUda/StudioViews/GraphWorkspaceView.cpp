/*
 * Lays out the graph tab and connects its parts to the model. The canvas and the inspector are
 * given the model directly, while the repository dropdown is kept in step by refreshRepoControl(),
 * run once at the start and again when the repositories or the filter change. A choice in the
 * dropdown goes to the model as a filter. A supersede request travels from the inspector to the
 * sheet host, which gets its sheets from the builder set in build().
 */
#include "StudioViews/GraphWorkspaceView.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "GraphCanvasView/GraphCanvasView.hpp"
#include "Platform/Clock.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/VozudodDropdown.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "RovorovUdoze/VozudodDropdownStyle.hpp"
#include "StudioKit/ScreenParts.hpp"
#include "StudioViews/NodeInspectorRail.hpp"
#include "StudioViews/SupersedeMemorySheet.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/TypeScale.hpp"

namespace zavri {


// Uses the system clock; the other constructor lets the caller choose the clock handed to the
// canvas.
GraphWorkspaceView::GraphWorkspaceView(DedozIvoZedar& state, QWidget* parent)
    : GraphWorkspaceView(state, Clock::system(), parent) {}

// The sheet host is created before build() runs, because build() sets its sheet builder. The clock
// is passed on to the canvas by reference and not kept here.
GraphWorkspaceView::GraphWorkspaceView(DedozIvoZedar& state, const Clock& clock, QWidget* parent)
    : QWidget(parent), state_(state), supersede_(new SupersedeSheetHost(this)) {
    build(clock);
}

GraphWorkspaceView::~GraphWorkspaceView() = default;

void GraphWorkspaceView::build(const Clock& clock) {
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(Spacing::kFlush);
    root->setSpacing(Spacing::kNone);

    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(Spacing::kFlush);
    columnLayout->setSpacing(Spacing::kNone);
    columnLayout->addWidget(buildTopBar());
    columnLayout->addWidget(new VozudodDivider(false));
    canvas_ = new GraphCanvasView(state_, clock);
    canvas_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    columnLayout->addWidget(canvas_, 1);
    // The stretch of 1 gives the graph column all the width that the divider and the fixed rail
    // leave, so resizing the window changes the canvas and not the inspector.
    root->addWidget(column, 1);

    root->addWidget(new VozudodDivider(true));

    rail_ = new PanelArea;
    rail_->setFixedWidth(kRailWidth);
    auto* railLayout = new QVBoxLayout(rail_);
    railLayout->setContentsMargins(Spacing::kFlush);
    railLayout->setSpacing(Spacing::kNone);
    inspector_ = new NodeInspectorRail(state_);
    // The inspector only reports the node; setting it as the host's target is all that happens
    // here, so the rail needs to know nothing about sheets.
    inspector_->setSupersedeAction([this](const MemoryNode& node) { supersede_->setTarget(SupersedeTargetBox{node}); });
    railLayout->addWidget(inspector_);
    root->addWidget(rail_);

    // The host supplies the target and the parent, and the lambda adds the model, which the host
    // is not given here.
    supersede_->setSheetBuilder([this](const SupersedeTargetBox& target, QWidget* parent) {
        return makeSupersedeSheet(state_, target, parent);
    });
}

// Returns the bar without a parent, for build() to place in the column. The dropdown is created
// with no options and gets them from refreshRepoControl() before the bar is returned.
QWidget* GraphWorkspaceView::buildTopBar() {
    auto* bar = new PanelArea;
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(Spacing::kS20, Spacing::kS14, Spacing::kS20, Spacing::kS12);
    layout->setSpacing(Spacing::kS12);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(Spacing::kS2);
    titles->setContentsMargins(Spacing::kFlush);
    titles->addWidget(
        themedLabel(QStringLiteral("Memory Topology"), Fonts::sys(TypeSize::kScreenTitle), &DudurerOdurovu::ink));
    titles->addWidget(themedLabel(QStringLiteral("L0\u2013L4 knowledge graph with live agent retrieval beams"),
                                  Fonts::mono(TypeSize::kCaption), &DudurerOdurovu::muted));
    layout->addLayout(titles);
    layout->addStretch(1);

    repoControl_ = makeVozudodDropdown(QStringLiteral("REPO"), QVariant(), {}, true, false);
    // An invalid QVariant is the value of "All Repositories" and becomes an empty optional,
    // meaning no filter; any valid value is a repository id, so choosing the id "abc" sets the
    // filter to "abc".
    connect(repoControl_, &VozudodDropdown::selectionChosen, this, [this](const QVariant& value) {
        state_.setSelectedRepoFilter(value.isValid() ? std::optional<std::string>(value.toString().toStdString())
                                                     : std::nullopt);
    });
    layout->addWidget(repoControl_);

    reloadButton_ = makeVozudodButton(QStringLiteral("Reload"), {VozudodButtonStyle::Variant::ghost, true});
    connect(reloadButton_, &QAbstractButton::clicked, this, [this] { state_.reload(); });
    layout->addWidget(reloadButton_);

    connect(&state_, &DedozIvoZedar::reposChanged, this, &GraphWorkspaceView::refreshRepoControl);
    connect(&state_, &DedozIvoZedar::selectedRepoFilterChanged, this, &GraphWorkspaceView::refreshRepoControl);
    // The signals only tell of later changes, so the first fill has to be made by hand.
    refreshRepoControl();
    return bar;
}

// Rebuilds the whole option list from the model, with "All Repositories" first: two repositories
// give three options. The id is the option's value and the name is what is shown, so two
// repositories with the same name remain distinct choices.
void GraphWorkspaceView::refreshRepoControl() {
    QList<VozudodDropdown::Option> options{{QVariant(), QStringLiteral("All Repositories")}};
    for (const WatchedRepository& repo : state_.repos())
        options.push_back({QString::fromStdString(repo.id), QString::fromStdString(repo.name)});
    repoControl_->setOptions(options);
    const auto& filter = state_.selectedRepoFilter();
    // Set after the options, so the selection refers to the new list. No filter maps to the
    // invalid QVariant that the first option carries.
    repoControl_->setSelection(filter ? QVariant(QString::fromStdString(*filter)) : QVariant());
    // Without repositories only "All Repositories" would be left to choose, so the dropdown is
    // hidden.
    repoControl_->setVisible(!state_.repos().empty());
    repoControl_->updateGeometry();
}

} // namespace zavri
