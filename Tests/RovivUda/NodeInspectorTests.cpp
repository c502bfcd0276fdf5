// The Graph tab's node inspector: its edge lists (read from the model's adjacency index),
// token footprint, copy text, what the rail shows with and without a selection, and its
// actions (edge rows, Copy, Pulse, Supersede).

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScrollArea>

#include "ModelFakes.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "DedozIvoZedar/GraphAdjacency.hpp"
#include "Platform/ElidedLabel.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/SelectableText.hpp"
#include "StudioViews/GraphWorkspaceView.hpp"
#include "StudioViews/InspectorEdgeLink.hpp"
#include "StudioViews/InspectorEdgeRow.hpp"
#include "StudioViews/NodeInspectorRail.hpp"
#include "StudioViews/NodeInspectorText.hpp"
#include "StudioViews/SupersedeMemorySheet.hpp"

using namespace zavri;
using namespace zavri::Testing;
using Direction = InspectorEdgeLink::Direction;

namespace {

// Builds on edge() and appends the kind and weight to the id, so parallel edges between the same
// two nodes keep distinct ids. link("a", "b", "contains", 2) ends in "-contains-2.000000", because
// std::to_string prints a double with six decimals.
MemoryEdge link(const std::string& source, const std::string& target, const std::string& kind, double weight = 1) {
    MemoryEdge e = edge(source, target);
    e.id += "-" + kind + "-" + std::to_string(weight);
    e.kind = kind;
    e.weight = weight;
    return e;
}

std::vector<std::string> ids(const std::vector<InspectorEdgeLink>& links) {
    std::vector<std::string> out;
    for (const auto& l : links) out.push_back(l.id);
    return out;
}

// Joins each row's arrow glyph with its link id, so one string comparison checks the drawn
// direction, the neighbour, the kind and the row order together.
std::vector<std::string> listed(const NodeInspectorRail& rail, Direction direction) {
    std::vector<std::string> out;
    for (const InspectorEdgeRow* row : rail.edgeRows(direction))
        out.push_back(row->arrow().toStdString() + row->link().id);
    return out;
}

QString shown(const QWidget& root, const char* name) {
    auto* text = root.findChild<SelectableText*>(QString::fromLatin1(name));
    return text ? text->plainText() : QStringLiteral("<none>");
}

QString statValue(const QWidget& root, const char* cell) {
    auto* box = root.findChild<QWidget*>(QString::fromLatin1(cell));
    auto* value = box ? box->findChild<ElidedLabel*>(QStringLiteral("value")) : nullptr;
    return value ? value->text() : QStringLiteral("<none>");
}

// The declaration order matters. Members are destroyed in reverse, so the view goes before the
// model it was given by reference, and both go before the rig that supplies the clock and the
// store.
class InspectorTest : public ::testing::Test {
protected:
    ModelRig rig;
    std::unique_ptr<DedozIvoZedar> model;
    std::unique_ptr<GraphWorkspaceView> view;

    // Call this after filling rig.store, since the model is made here from the rig. The view has
    // to be really shown, because isVisible() is false for the children of a hidden window.
    void start() {
        model = rig.make();
        view = std::make_unique<GraphWorkspaceView>(*model, rig.clock);
        view->resize(1240, 800);
        view->show();
    }
    // Dereferences the view, so it is valid only after start().
    NodeInspectorRail& rail() { return *view->inspector(); }
    // Selects by id from the model's own node list, which hands over the complete node. An id that
    // is not in the list leaves the selection as it was.
    void select(const std::string& id) {
        for (const MemoryNode& n : model->nodes())
            if (n.id == id) model->setSelectedNode(n);
    }
};

} // namespace

// ---- edge lists

TEST(InspectorEdges, FirstEdgePerNeighbourAndKindWinsUnknownNeighboursSkippedSelfLoopInBoth) {
    // No node "ghost" is listed, so the edges that name it have a neighbour that cannot be
    // resolved.
    const std::vector<MemoryNode> nodes{node("a", MemoryLayer::l2), node("b", MemoryLayer::l3),
                                        node("c", MemoryLayer::l1)};
    // Seen from "a", outgoing edges sit at positions 0 to 4: 1 is dropped for its unknown target
    // and 3 because it repeats the neighbour and kind of 0, although its weight differs. Position
    // 2 stays, as its kind is new. Incoming are 4, 5 and 6, of which 6 is dropped for its unknown
    // source.
    const std::vector<MemoryEdge> edges{link("a", "b", "contains", 1), link("a", "ghost", "contains"),
                                        link("a", "b", "imports"),     link("a", "b", "contains", 2),
                                        link("a", "a", "loops"),       link("c", "a", "contains"),
                                        link("ghost", "a", "imports")};
    const GraphAdjacency adjacency(nodes, edges);
    const auto out = directedEdges(nodes, edges, adjacency, nodes[0], Direction::outgoing);
    EXPECT_EQ(ids(out), (std::vector<std::string>{"out:b:contains", "out:b:imports", "out:a:loops"}));
    EXPECT_EQ(out[0].target.id, "b");
    EXPECT_EQ(out[0].edgeKind, "contains");
    EXPECT_EQ(out[0].direction, Direction::outgoing);
    // The self loop comes first because it precedes the edge from "c" in the edge list; the order
    // follows the edges, not the nodes.
    const auto in = directedEdges(nodes, edges, adjacency, nodes[0], Direction::incoming);
    EXPECT_EQ(ids(in), (std::vector<std::string>{"in:a:loops", "in:c:contains"}));
    // A link's target is the neighbour, whichever way the edge points. For an incoming edge that
    // is the edge's source, here "c".
    EXPECT_EQ(in[1].target.label, "c");

    // A node the list no longer holds (a selection kept after a reload) still lists the edges
    // that remain; a node nobody links to lists none.
    const MemoryNode gone = node("gone", MemoryLayer::l4);
    // "gone" appears on an edge but not among the nodes, so its edges have to be found by id
    // alone, without a node position.
    const std::vector<MemoryEdge> toGone{link("gone", "b", "cites")};
    EXPECT_EQ(ids(directedEdges(nodes, toGone, GraphAdjacency(nodes, toGone), gone, Direction::outgoing)),
              (std::vector<std::string>{"out:b:cites"}));
    // "b" is only ever a target in these edges, so incoming edges must not leak into its outgoing
    // list.
    EXPECT_TRUE(directedEdges(nodes, edges, adjacency, nodes[1], Direction::outgoing).empty());
}

TEST(InspectorEdges, AtMostEightInTheEdgeListsOrder) {
    std::vector<MemoryNode> nodes{node("hub", MemoryLayer::l0)};
    std::vector<MemoryEdge> edges;
    for (int i = 0; i < 12; ++i) {
        nodes.push_back(node("n" + std::to_string(i), MemoryLayer::l2));
        // Incoming edges and repeats in between do not count toward the eight.
        edges.push_back(link("n" + std::to_string(i), "hub", "imports"));
        // Targets run from n11 down to n0 while the nodes are listed upwards, so a result sorted
        // by node position would fail. The eight kept are n11 to n4, the last of them found at
        // edge position 3 * 7 + 1 = 22.
        edges.push_back(link("hub", "n" + std::to_string(11 - i), "contains"));
        edges.push_back(link("hub", "n" + std::to_string(11 - i), "contains", 3));
    }
    const GraphAdjacency adjacency(nodes, edges);
    const auto out = directedEdges(nodes, edges, adjacency, nodes[0], Direction::outgoing);
    // Asserted, not just expected, because the loop below indexes the first eight entries.
    ASSERT_EQ(out.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[size_t(i)].id, "out:n" + std::to_string(11 - i) + ":contains");
    EXPECT_EQ(directedEdges(nodes, edges, adjacency, nodes[0], Direction::incoming).size(), 8u);
}

TEST(InspectorEdges, TheIndexHoldsEveryIdThatEdgesNameBeyondItsFirstSize) {
    // Far more ids on edges than nodes: the index grows and keeps every edge in order.
    const std::vector<MemoryNode> nodes{node("hub", MemoryLayer::l0)};
    std::vector<MemoryEdge> edges;
    // Each pass adds two edges, at positions 2i and 2i + 1. Together they name 1001 different ids
    // (500 x, 500 y and "hub") against a single node.
    for (int i = 0; i < 500; ++i) {
        edges.push_back(link("x" + std::to_string(i), "y" + std::to_string(i), "cites"));
        edges.push_back(link("x" + std::to_string(i), "hub", "imports"));
    }
    const GraphAdjacency adjacency(nodes, edges);
    ASSERT_EQ(adjacency.incoming("hub").size(), 500u);
    // The index stores positions in the edge vector. The last edge into "hub" comes from i = 499
    // and so sits at 2 * 499 + 1 = 999.
    EXPECT_EQ(adjacency.incoming("hub")[499], 999u);
    // For i = 7 the two edges sit at 14 and 15, and both leave x7. The range is copied into a
    // vector so that it can be compared and printed.
    EXPECT_EQ(std::vector<uint32_t>(adjacency.outgoing("x7").begin(), adjacency.outgoing("x7").end()),
              (std::vector<uint32_t>{14, 15}));
    EXPECT_EQ(adjacency.nodeIndex("hub"), std::optional<size_t>(0));
    // Having edges does not make an id a node: x7 has outgoing edges above, yet no place in the
    // node list.
    EXPECT_FALSE(adjacency.nodeIndex("x7"));
    EXPECT_TRUE(adjacency.outgoing("nobody").empty());
    // An index built from nothing must answer lookups too, with an empty range.
    EXPECT_TRUE(GraphAdjacency().incoming("hub").empty());
}

TEST_F(InspectorTest, TheIndexFollowsTheModelsNodesAndEdges) {
    rig.store->nodes = {node("a", MemoryLayer::l0), node("b", MemoryLayer::l2), node("c", MemoryLayer::l2)};
    rig.store->edges = {link("a", "b", "contains")};
    model = rig.make();
    // Taken as a copy, so it stays usable across the reloads below, which change the model's node
    // list.
    const MemoryNode a = model->nodes()[0];
    EXPECT_EQ(ids(directedEdges(*model, a, Direction::outgoing)), (std::vector<std::string>{"out:b:contains"}));

    rig.store->edges.push_back(link("a", "c", "imports"));
    // Changing the store alone is not what the test relies on; the new edge is expected in the
    // lists after this reload.
    model->reload();
    EXPECT_EQ(ids(directedEdges(*model, a, Direction::outgoing)),
              (std::vector<std::string>{"out:b:contains", "out:c:imports"}));

    // A neighbour that leaves the node list leaves the rows with it.
    rig.store->nodes.erase(rig.store->nodes.begin() + 1);
    model->reload();
    // The edge from "a" to "b" is still in the store. It drops out only because its neighbour can
    // no longer be resolved.
    EXPECT_EQ(ids(directedEdges(*model, a, Direction::outgoing)), (std::vector<std::string>{"out:c:imports"}));
    // With "b" erased, "c" moves from position 2 to 1, so positions from before a reload must not
    // be kept.
    EXPECT_EQ(model->adjacency().nodeIndex("c"), std::optional<size_t>(1));
    EXPECT_FALSE(model->adjacency().nodeIndex("b"));
}

// ---- texts

TEST(InspectorText, TokenFootprintAndSaving) {
    struct Case {
        size_t content, summary;
        int64_t full, shortened;
        const char* saved;
    };
    // Expected counts are a quarter of the length, rounded down, but at least 1: 10 gives 2, while
    // 3 and 0 give 1. The saving is cut to a whole percent, so 12 and 3 become 3 and 1 and (3 - 1)
    // / 3 reads 66, not 67. A summary longer than the content saves 0 and never goes negative.
    for (const Case& c : {Case{400, 10, 100, 2, "-98%"}, Case{3, 3, 1, 1, "-0%"}, Case{0, 0, 1, 1, "-0%"},
                          Case{100, 100, 25, 25, "-0%"}, Case{100, 200, 25, 50, "-0%"}, Case{12, 3, 3, 1, "-66%"},
                          Case{400, 100, 100, 25, "-75%"}}) {
        MemoryNode n;
        n.content = std::string(c.content, 'x');
        n.summary = std::string(c.summary, 'y');
        const TokenFootprint f = tokenFootprint(n);
        EXPECT_EQ(f.full, c.full) << c.content;
        EXPECT_EQ(f.summary, c.shortened) << c.summary;
        EXPECT_EQ(f.saved, QString::fromLatin1(c.saved)) << c.content << "/" << c.summary;
    }
    // The shortened count comes first and the full count second; swapped, the result would not be
    // a saving of two thirds.
    EXPECT_EQ(savedText(1, 3), "-66%");
}

TEST(InspectorText, CopyTextEndsWithTheContentOrTwoLineFeeds) {
    MemoryNode n = node("ranker", MemoryLayer::l2);
    n.label = "Ranker";
    n.summary = "Fuses scores";
    // The blank line after the summary is written even when there is no content, so the text then
    // ends in two line feeds.
    EXPECT_EQ(inspectorCopyText(n), "# Ranker [L2]\nFuses scores\n\n");
    n.content = "body";
    EXPECT_EQ(inspectorCopyText(n), "# Ranker [L2]\nFuses scores\n\nbody");
}

// ---- the rail

TEST_F(InspectorTest, WithoutSelectionOnlyThePrompt) {
    start();
    // Guards the premise of the test. Tests that put nodes in the store can find one selected
    // right after start(), without calling select().
    ASSERT_FALSE(model->selectedNode());
    EXPECT_TRUE(rail().emptyState() && rail().emptyState()->isVisible());
    // The revision tag exists all the time and is merely hidden, whereas the details and the
    // buttons are null without a selection. Callers have to check those pointers.
    EXPECT_FALSE(rail().revisionTag()->isVisible());
    EXPECT_FALSE(rail().details());
    EXPECT_FALSE(rail().copyButton());
    EXPECT_FALSE(rail().supersedeButton());
    const auto texts = rail().emptyState()->findChildren<ElidedLabel*>();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0]->text(), "SELECT A NODE");
}

TEST_F(InspectorTest, ASelectedNodeShowsItsPartsAndTheActionsItAllows) {
    MemoryNode old = node("old", MemoryLayer::l4, "repo-a");
    old.label = "Ranker";
    old.kind = "decision";
    old.path = "src/rank.ts";
    old.summary = std::string(10, 's');
    old.content = std::string(400, 'c');
    old.status = MemoryStatus::superseded;
    old.revision = 3;
    old.citations = {"one", "two"};
    // Measured from the clock that the view also receives, so the footer can print a fixed age of
    // 42 seconds.
    old.updatedAt = rig.clock.now() - 42;
    rig.store->nodes = {old, node("plain", MemoryLayer::l2, "repo-a")};
    start();
    select("old");
    EXPECT_FALSE(rail().emptyState());
    EXPECT_TRUE(rail().revisionTag()->isVisible());
    EXPECT_EQ(rail().revisionTag()->text(), "r3");
    EXPECT_EQ(rail().revisionTag()->tone(), VozudodTag::Tone::neutral);
    // The parts are looked up inside the scroll area's content widget. The revision tag lies
    // outside it, which is why "r3" is missing from the tags collected below.
    QWidget& details = *rail().details()->widget();
    QStringList tags;
    for (auto* tag : details.findChildren<VozudodTag*>()) tags << tag->text();
    // findChildren walks the children in order, so this also fixes the sequence of the tags:
    // layer, status, kind. The check after it relies on that when it takes index 1 as the status.
    EXPECT_EQ(tags, (QStringList{"L4", "SUPERSEDED", "DECISION"}));
    EXPECT_EQ(details.findChildren<VozudodTag*>()[1]->tone(), VozudodTag::Tone::muted);
    EXPECT_EQ(shown(details, "node-label"), "Ranker");
    EXPECT_EQ(shown(details, "node-path"), "src/rank.ts");
    // 400 characters of content count as 100 and 10 of summary as 2, which leaves a saving of 98
    // percent.
    EXPECT_EQ(statValue(details, "stat-full"), "100");
    EXPECT_EQ(statValue(details, "stat-summary"), "2");
    EXPECT_EQ(statValue(details, "stat-saved"), "-98%");
    EXPECT_TRUE(details.findChild<QWidget*>("citations"));
    EXPECT_EQ(shown(details, "footer-id"), "ID  old");
    EXPECT_EQ(shown(details, "footer-repo"), QStringLiteral("REPO  repo-a \u00B7 42s ago"));
    // A superseded node can be copied and pulsed, not superseded again.
    EXPECT_TRUE(rail().copyButton());
    EXPECT_TRUE(rail().pulseButton());
    EXPECT_FALSE(rail().supersedeButton());

    select("plain");
    // Fetched again after the selection changed, so the checks read the content built for "plain"
    // and not the widget of the node before.
    QWidget& plain = *rail().details()->widget();
    EXPECT_EQ(shown(plain, "node-content"), "No extended body.");
    // The placeholder text is not counted: an empty content has the minimum footprint of 1.
    EXPECT_EQ(statValue(plain, "stat-full"), "1");
    EXPECT_FALSE(plain.findChild<QWidget*>("citations"));
    EXPECT_FALSE(plain.findChild<QWidget*>("outgoing-edges"));
    ASSERT_TRUE(rail().supersedeButton());
    EXPECT_EQ(rail().supersedeButton()->text(), "Supersede");
}

TEST_F(InspectorTest, AnEdgeRowMovesTheSelectionAndBeamsBothNodes) {
    rig.store->nodes = {node("a", MemoryLayer::l0), node("b", MemoryLayer::l2)};
    // One edge each way between the same two nodes, so every direction has exactly one row and a
    // mix-up of the two would show.
    rig.store->edges = {link("a", "b", "contains"), link("b", "a", "imports")};
    start();
    ASSERT_EQ(model->selectedNode()->id, "a");
    // toStdString() yields UTF-8, so the arrow in the literal matches only if the compiler also
    // encodes narrow strings as UTF-8.
    EXPECT_EQ(listed(rail(), Direction::outgoing), (std::vector<std::string>{"\u2192out:b:contains"}));
    EXPECT_EQ(listed(rail(), Direction::incoming), (std::vector<std::string>{"\u2190in:b:imports"}));
    auto* section = rail().details()->widget()->findChild<QWidget*>("outgoing-edges");
    ASSERT_TRUE(section);
    EXPECT_EQ(section->findChild<VozudodSectionLabel*>()->detail(), std::optional<QString>("1"));

    // The click changes the selection and with it the rows, so the clicked row must not be used
    // afterwards; later checks ask the rail for its rows again.
    rail().edgeRows(Direction::outgoing)[0]->click();
    EXPECT_EQ(model->selectedNode()->id, "b");
    // The beam names the node that was left first and the node arrived at second.
    EXPECT_EQ(model->activeBeamNodeIds(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(model->activeBeamAgent(), "studio");
    // The edge just followed is now seen from its other end: what was "out:b:contains" for "a" is
    // "in:a:contains" for "b".
    EXPECT_EQ(listed(rail(), Direction::incoming), (std::vector<std::string>{"\u2190in:a:contains"}));
    // No event loop runs here, so widgets handed to deleteLater() would linger. Sending these
    // events now deletes them while the view and the model are still alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(InspectorTest, CopyAndPulse) {
    MemoryNode ranker = node("ranker", MemoryLayer::l2);
    ranker.label = "Ranker";
    ranker.summary = "Fuses scores";
    rig.store->nodes = {ranker};
    start();
    rail().copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "# Ranker [L2]\nFuses scores\n\n");
    EXPECT_EQ(model->statusMessage(), std::optional<QString>("Copied node context"));
    rail().pulseButton()->click();
    // Pulse beams the inspected node alone, unlike an edge row, which beams both ends.
    EXPECT_EQ(model->activeBeamNodeIds(), (std::vector<std::string>{"ranker"}));
    EXPECT_EQ(model->activeBeamAgent(), "studio");
}

TEST_F(InspectorTest, SupersedeOpensOneSheetForTheInspectedNode) {
    MemoryNode target = node("t", MemoryLayer::l4);
    target.revision = 1;
    rig.store->nodes = {target};
    start();
    rail().supersedeButton()->click();
    // The dialog is only the window; the form itself is a child of it and is searched for
    // separately.
    QDialog* dialog = view->supersede().sheet();
    ASSERT_TRUE(dialog);
    auto* sheet = dialog->findChild<SupersedeMemorySheet*>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(sheet->targetNode().id, "t");
    // The title pairs the node's current revision with the next one, so revision 1 reads r1 to r2.
    EXPECT_EQ(sheet->title(), QStringLiteral("Supersede Memory \u00B7 r1 \u2192 r2"));
    // The same node again keeps the sheet.
    rail().supersedeButton()->click();
    // Compares the pointers, so a second dialog with the same contents would fail.
    EXPECT_EQ(view->supersede().sheet(), dialog);
    sheet->cancelButton()->click();
    // Cancelling clears the target, and the store must have received no supersede request.
    EXPECT_FALSE(view->supersede().target());
    EXPECT_TRUE(rig.store->superseded.empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
