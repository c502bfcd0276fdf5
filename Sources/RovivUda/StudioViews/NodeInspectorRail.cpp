/*
 * Turns the model's selected node into a panel of freshly made widgets under a header that stays.
 * Changes to the selection, nodes or edges run rebuild(), which builds a whole new body, either
 * details plus action bar or the empty prompt, and then retires the old one. The build methods
 * also point the QPointer members at the new parts, or clear them, and edgeRows() and refreshAge()
 * rely on that. Activity, stats, beam and status changes take the cheap path through refreshAge(),
 * which rewrites one footer line. Clicks act on the model or call the supersede action.
 */
#include "StudioViews/NodeInspectorRail.hpp"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/MemoryTags.hpp"
#include "StudioKit/Pasteboard.hpp"
#include "StudioKit/ScreenParts.hpp"
#include "StudioKit/ThemedPlate.hpp"
#include "StudioKit/SelectableText.hpp"
#include "StudioViews/InspectorEdgeRow.hpp"
#include "StudioViews/NodeInspectorText.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/TypeScale.hpp"

namespace zavri {
namespace {

using Direction = InspectorEdgeLink::Direction;


// The side insets are the same for each section, so their texts line up down the rail; `vertical`
// serves as both top and bottom margin. The section owns the returned layout.
QVBoxLayout* sectionLayout(QWidget* section, int spacing, int vertical) {
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(Spacing::kPanelInset, vertical, Spacing::kPanelInset, vertical);
    layout->setSpacing(spacing);
    return layout;
}

// One cell of the token footprint: the caption over the value.
QWidget* inspectorStatCell(const QString& caption, const QString& value, bool accent) {
    auto* cell = new QWidget;
    // The name comes from the caption, so "SAVED" gives "stat-saved". The value label is called
    // "value" in each cell and has to be looked up through its cell.
    cell->setObjectName(QStringLiteral("stat-") + caption.toLower());
    auto* layout = new QVBoxLayout(cell);
    layout->setContentsMargins(Spacing::kS14, Spacing::kNone, Spacing::kS14, Spacing::kNone);
    layout->setSpacing(Spacing::kS3);
    // This stretch and the equal one below the value keep the pair vertically centred in the row's
    // fixed height.
    layout->addStretch(1);
    layout->addWidget(themedLabel(caption, Fonts::tracked(Fonts::mono(TypeSize::kMicro), 0.8), &DudurerOdurovu::muted));
    ElidedLabel* shown = themedLabel(value, Fonts::mono(TypeSize::kControl),
                                     accent ? &DudurerOdurovu::accent : &DudurerOdurovu::ink);
    shown->setObjectName(QStringLiteral("value"));
    layout->addWidget(shown);
    layout->addStretch(1);
    return cell;
}

} // namespace

NodeInspectorRail::NodeInspectorRail(DedozIvoZedar& state, QWidget* parent) : QWidget(parent), state_(state) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(Spacing::kFlush);
    layout_->setSpacing(Spacing::kNone);

    // The header is made once and outlives each rebuild; only the revision tag in it changes.
    auto* header = new QWidget;
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(Spacing::kPanelInset, Spacing::kPanelInset, Spacing::kPanelInset, Spacing::kS14);
    headerLayout->addWidget(new VozudodSectionLabel(QStringLiteral("Inspector")), 1);
    revisionTag_ = new VozudodTag(QString(), VozudodTag::Tone::neutral);
    headerLayout->addWidget(revisionTag_);
    layout_->addWidget(header);
    layout_->addWidget(new VozudodDivider(false));

    // The edge lists read the graph as well as the selection.
    connect(&state_, &DedozIvoZedar::selectedNodeChanged, this, &NodeInspectorRail::rebuild);
    connect(&state_, &DedozIvoZedar::nodesChanged, this, &NodeInspectorRail::rebuild);
    connect(&state_, &DedozIvoZedar::edgesChanged, this, &NodeInspectorRail::rebuild);
    // The footer's age moves on with every other change the model announces.
    for (auto signal : {&DedozIvoZedar::activityChanged, &DedozIvoZedar::statsChanged,
                        &DedozIvoZedar::activeBeamNodeIdsChanged, &DedozIvoZedar::statusMessageChanged})
        connect(&state_, signal, this, &NodeInspectorRail::refreshAge);
    // Runs last because it writes to revisionTag_ and adds to layout_, which must both exist by
    // now.
    rebuild();
}

// Searches the widget tree of the present details and filters by direction; the list is empty
// while the prompt is shown. Starting at details_ rather than at the rail matters: rows of a
// retired body stay alive until their deferred deletion and would otherwise be found too.
QList<InspectorEdgeRow*> NodeInspectorRail::edgeRows(Direction direction) const {
    QList<InspectorEdgeRow*> rows;
    if (!details_) return rows;
    for (InspectorEdgeRow* row : details_->widget()->findChildren<InspectorEdgeRow*>())
        if (row->link().direction == direction) rows << row;
    return rows;
}

// Replaces the whole body instead of updating it, so scroll position and text selection start
// afresh. The new body is finished before the old one is retired, and by then the part pointers
// already refer to the new widgets.
void NodeInspectorRail::rebuild() {
    const std::optional<MemoryNode>& node = state_.selectedNode();
    revisionTag_->setVisible(node.has_value());
    // Revision 3 reads "r3". Without a node the tag keeps its old text, but it is hidden.
    if (node) revisionTag_->setText(QStringLiteral("r") + QString::number(node->revision));

    QWidget* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(Spacing::kFlush);
    bodyLayout->setSpacing(Spacing::kNone);
    if (node) {
        // The details take all the spare height, so the action bar stays at the bottom edge and
        // does not scroll away with the content.
        bodyLayout->addWidget(buildDetails(*node), 1);
        bodyLayout->addWidget(new VozudodDivider(false));
        bodyLayout->addWidget(buildActionBar(*node));
    } else {
        bodyLayout->addWidget(buildEmptyState(), 1);
    }

    if (body_) {
        // A button of the old content may be running this very rebuild (an edge row).
        layout_->removeWidget(body_);
        // Hidden right away, since the deferred deletion leaves the old body alive for a while and
        // it would still be painted in the rail.
        body_->hide();
        body_->deleteLater();
    }
    // body_ is a plain pointer that does not clear itself, so it must move to the new body here,
    // before the old one is deleted.
    body_ = body;
    layout_->addWidget(body_, 1);
    // Shown now, not at the next turn of the event loop, so that it is painted in this one.
    body_->show();
}

QWidget* NodeInspectorRail::buildEmptyState() {
    // Cleared by hand: the old widgets still exist until their deferred deletion, so the QPointers
    // would not be null yet. The accessors would hand out retired buttons, and refreshAge() would
    // write to a retired line.
    copyButton_ = pulseButton_ = supersedeButton_ = nullptr;
    details_ = nullptr;
    repoLine_ = nullptr;

    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("inspector-empty"));
    auto* layout = new QVBoxLayout(empty);
    layout->setContentsMargins(Spacing::kS24, Spacing::kNone, Spacing::kS24, Spacing::kNone);
    layout->setSpacing(Spacing::kS8);
    // Together with the stretch after the text this centres the prompt vertically.
    layout->addStretch(1);
    ElidedLabel* heading = themedLabel(QStringLiteral("SELECT A NODE"),
                                       Fonts::tracked(Fonts::mono(TypeSize::kCompact), 1.3), &DudurerOdurovu::muted);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto* text = new ElidedLabel(
        QStringLiteral("Click any node on the canvas to inspect its layer, token footprint, and connected edges."));
    text->setFont(Fonts::sys(TypeSize::kControl));
    text->setMaximumLines(0);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    text->setColor([](const QWidget& self) { return withOpacity(Theme::of(&self).muted, 0.8); });
    layout->addWidget(text);
    layout->addStretch(1);
    emptyState_ = empty;
    return empty;
}

// Stacks the sections from top to bottom in one content widget and returns the scroll area around
// it. On the way it sets repoLine_ and details_, which refreshAge() and edgeRows() use later.
QWidget* NodeInspectorRail::buildDetails(const MemoryNode& node) {
    // The retired prompt may still be alive at this point, so its pointer is reset here, as
    // buildEmptyState() does for the details.
    emptyState_ = nullptr;
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(Spacing::kFlush);
    stack->setSpacing(Spacing::kNone);

    // Identity: tags, label, path.
    auto* identity = new QWidget;
    QVBoxLayout* identityLayout = sectionLayout(identity, Spacing::kS8, Spacing::kS16);
    auto* tags = new QHBoxLayout;
    tags->setSpacing(Spacing::kS6);
    tags->addWidget(MemoryTags::makeTag(MemoryTags::layer(node.layer)));
    tags->addWidget(MemoryTags::makeTag(MemoryTags::status(node.status)));
    tags->addWidget(new VozudodTag(QString::fromStdString(node.kind).toUpper(), VozudodTag::Tone::neutral));
    // Takes the free width, so the tags keep their own size and sit at the left.
    tags->addStretch(1);
    identityLayout->addLayout(tags);
    auto* label = new SelectableText(QString::fromStdString(node.label), Fonts::sys(TypeSize::kHeadline),
                                     &DudurerOdurovu::ink);
    label->setObjectName(QStringLiteral("node-label"));
    identityLayout->addWidget(label);
    auto* path = new SelectableText(QString::fromStdString(node.path), Fonts::mono(TypeSize::kFootnote),
                                    &DudurerOdurovu::muted);
    path->setObjectName(QStringLiteral("node-path"));
    identityLayout->addWidget(path);
    stack->addWidget(identity);
    stack->addWidget(new VozudodDivider(false));

    // Token footprint.
    const TokenFootprint footprint = tokenFootprint(node);
    auto* footprintRow = new QWidget;
    footprintRow->setObjectName(QStringLiteral("token-footprint"));
    footprintRow->setFixedHeight(50);
    auto* cells = new QHBoxLayout(footprintRow);
    cells->setContentsMargins(Spacing::kFlush);
    cells->setSpacing(Spacing::kNone);
    // The cells share the stretch factor 1, which divides the width left by the dividers evenly
    // between them, whatever the length of the numbers.
    cells->addWidget(inspectorStatCell(QStringLiteral("FULL"), QString::number(footprint.full), false), 1);
    cells->addWidget(new VozudodDivider(true));
    cells->addWidget(inspectorStatCell(QStringLiteral("SUMMARY"), QString::number(footprint.summary), false), 1);
    cells->addWidget(new VozudodDivider(true));
    cells->addWidget(inspectorStatCell(QStringLiteral("SAVED"), footprint.saved, true), 1);
    stack->addWidget(footprintRow);
    stack->addWidget(new VozudodDivider(false));

    // Summary.
    auto* summary = new QWidget;
    QVBoxLayout* summaryLayout = sectionLayout(summary, Spacing::kS7, Spacing::kS14);
    summaryLayout->addWidget(new VozudodSectionLabel(QStringLiteral("Summary")));
    auto* summaryText = new SelectableText(QString::fromStdString(node.summary), Fonts::sys(TypeSize::kProse),
                                           &DudurerOdurovu::proseInk, 1, 3);
    summaryText->setObjectName(QStringLiteral("node-summary"));
    summaryLayout->addWidget(summaryText);
    stack->addWidget(summary);
    stack->addWidget(new VozudodDivider(false));

    // Content, in its box.
    auto* contentSection = new QWidget;
    QVBoxLayout* contentLayout = sectionLayout(contentSection, Spacing::kS7, Spacing::kS14);
    contentLayout->addWidget(new VozudodSectionLabel(QStringLiteral("Content")));
    // The content's box: `soft`, no border.
    auto* plate = new ThemedPlate([](const DudurerOdurovu& theme) {
        return std::pair{theme.soft, QColor(Qt::transparent)};
    });
    auto* plateLayout = new QVBoxLayout(plate);
    plateLayout->setContentsMargins(Spacing::kS10, Spacing::kS10, Spacing::kS10, Spacing::kS10);
    // The placeholder exists only on screen: inspectorCopyText() reads node.content itself, so
    // copying a node without content does not put this sentence on the clipboard.
    auto* contentText = new SelectableText(node.content.empty() ? QStringLiteral("No extended body.")
                                                                : QString::fromStdString(node.content),
                                           Fonts::mono(TypeSize::kCompact), &DudurerOdurovu::proseInk, 1, 3);
    contentText->setObjectName(QStringLiteral("node-content"));
    plateLayout->addWidget(contentText);
    contentLayout->addWidget(plate);
    stack->addWidget(contentSection);

    // Citations.
    if (!node.citations.empty()) {
        // An optional section brings the divider above it along. When it is left out, its divider
        // goes too and no two dividers meet.
        stack->addWidget(new VozudodDivider(false));
        auto* citations = new QWidget;
        citations->setObjectName(QStringLiteral("citations"));
        QVBoxLayout* citationsLayout = sectionLayout(citations, Spacing::kS6, Spacing::kS14);
        citationsLayout->addWidget(
            new VozudodSectionLabel(QStringLiteral("Citations"), QString::number(node.citations.size())));
        for (const std::string& citation : node.citations)
            citationsLayout->addWidget(new SelectableText(QStringLiteral("\u00B7 ") + QString::fromStdString(citation),
                                                          Fonts::mono(TypeSize::kFootnote), &DudurerOdurovu::muted));
        stack->addWidget(citations);
    }

    // The two edge lists.
    const auto outgoing = directedEdges(state_, node, Direction::outgoing);
    // Both lists are computed anew on each rebuild, which is why changes to nodes and edges
    // trigger one as well as a new selection.
    const auto incoming = directedEdges(state_, node, Direction::incoming);
    if (!outgoing.empty()) {
        stack->addWidget(new VozudodDivider(false));
        stack->addWidget(buildEdgeSection(node, outgoing, QStringLiteral("Outgoing Edges")));
    }
    if (!incoming.empty()) {
        stack->addWidget(new VozudodDivider(false));
        stack->addWidget(buildEdgeSection(node, incoming, QStringLiteral("Incoming Edges")));
    }
    stack->addWidget(new VozudodDivider(false));

    // Footer: identity and repository with the age of the last update.
    auto* footer = new QWidget;
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(Spacing::kPanelInset, Spacing::kS12, Spacing::kPanelInset, Spacing::kS12);
    footerLayout->setSpacing(Spacing::kS3);
    auto* idLine = new SelectableText(inspectorIdLine(node), Fonts::mono(TypeSize::kTiny), &DudurerOdurovu::muted, 0.8);
    idLine->setObjectName(QStringLiteral("footer-id"));
    footerLayout->addWidget(idLine);
    // Kept in a member because its age goes stale while the node stays the same; refreshAge()
    // replaces just this text.
    repoLine_ = new SelectableText(inspectorRepoLine(node, state_.clock()), Fonts::mono(TypeSize::kTiny),
                                   &DudurerOdurovu::muted, 0.8);
    repoLine_->setObjectName(QStringLiteral("footer-repo"));
    footerLayout->addWidget(repoLine_);
    stack->addWidget(footer);
    // Takes up the spare height when the content is shorter than the viewport, so the sections
    // stay together at the top instead of spreading out.
    stack->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so the texts are laid out for the rail. This
    // matters because the horizontal scroll bar is off and wider content could not be reached with
    // it.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(content);
    // The rail's panel shows through.
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns this property on for the widget it is given.
    content->setAutoFillBackground(false);
    details_ = scroll;
    return scroll;
}

// Builds one titled list with a clickable row per link. The caller passes only lists that are not
// empty, so the heading does not show a count of 0.
QWidget* NodeInspectorRail::buildEdgeSection(const MemoryNode& node, const std::vector<InspectorEdgeLink>& links,
                                             const QString& title) {
    auto* section = new QWidget;
    // "Outgoing Edges" becomes "outgoing-edges".
    section->setObjectName(title.toLower().replace(QLatin1Char(' '), QLatin1Char('-')));
    QVBoxLayout* layout = sectionLayout(section, Spacing::kS6, Spacing::kS14);
    layout->addWidget(new VozudodSectionLabel(title, QString::number(links.size())));
    // Copied because the handlers run long after this call, when the `node` reference may no
    // longer hold the inspected node.
    const std::string inspectedId = node.id;
    for (const InspectorEdgeLink& link : links) {
        auto* row = new InspectorEdgeRow(link);
        connect(row, &QAbstractButton::clicked, this, [this, inspectedId, target = link.target] {
            // Selecting the target rebuilds the rail and retires the row whose click is being
            // handled. The row is deleted only later, so the captured ids are still valid for the
            // beam below, which runs from the formerly inspected node to the target for both edge
            // directions.
            state_.setSelectedNode(target);
            state_.triggerBeam({inspectedId, target.id}, "studio");
        });
        layout->addWidget(row);
    }
    return section;
}

// Makes the buttons for one particular node. Their handlers hold copies of what they need, so a
// click acts on the node the bar was built for and does not ask the model for the selection.
QWidget* NodeInspectorRail::buildActionBar(const MemoryNode& node) {
    auto* bar = new QWidget;
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(Spacing::kS16, Spacing::kS12, Spacing::kS16, Spacing::kS12);
    layout->setSpacing(Spacing::kS8);

    copyButton_ = makeVozudodButton(QStringLiteral("Copy"), {VozudodButtonStyle::Variant::secondary, true});
    // The text is composed now, not at the click, so it matches the node this body was built from.
    connect(copyButton_, &QAbstractButton::clicked, this, [this, text = inspectorCopyText(node)] {
        copyToPasteboard(state_, text, QStringLiteral("Copied node context"));
    });
    layout->addWidget(copyButton_);

    pulseButton_ = makeVozudodButton(QStringLiteral("Pulse"), {VozudodButtonStyle::Variant::ghost, true});
    connect(pulseButton_, &QAbstractButton::clicked, this,
            [this, id = node.id] { state_.triggerBeam({id}, "studio"); });
    layout->addWidget(pulseButton_);
    // Separates Copy and Pulse at the left from Supersede at the right edge.
    layout->addStretch(1);

    // Reset first, since a superseded node gets no such button and the one from the previous body
    // may still be alive.
    supersedeButton_ = nullptr;
    if (node.status != MemoryStatus::superseded) {
        supersedeButton_ = makeVozudodButton(QStringLiteral("Supersede"), {VozudodButtonStyle::Variant::accent, true});
        // The closure holds its own copy of the node. supersede_ is read only at the click, so an
        // action set after this bar was built still works; with no action set, the click does
        // nothing.
        connect(supersedeButton_, &QAbstractButton::clicked, this, [this, node] {
            if (supersede_) supersede_(node);
        });
        layout->addWidget(supersedeButton_);
    }
    return bar;
}

// Rewrites the repository line alone, leaving the widgets and the scroll position as they are.
// While the prompt is shown repoLine_ is null and nothing happens.
void NodeInspectorRail::refreshAge() {
    const std::optional<MemoryNode>& node = state_.selectedNode();
    if (repoLine_ && node) repoLine_->setText(inspectorRepoLine(*node, state_.clock()));
}

} // namespace zavri
