// The Vault tab: what the search and the status chips keep, the newest-first order, the count,
// the row buttons, and a reload that finds the same nodes leaving the list alone.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>

#include "ModelFakes.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "StudioViews/VaultFilter.hpp"
#include "StudioViews/VaultListModel.hpp"
#include "StudioViews/VaultRowDelegate.hpp"
#include "StudioViews/VaultView.hpp"

using namespace zavri;
using namespace zavri::Testing;

namespace {

// Starts from the rig's plain node on layer l4 and overwrites the label, the date and the status,
// the values that the sort order and the chips depend on. Search fields such as summary, path and
// content are left for the caller to fill in.
MemoryNode memory(std::string id, std::string label, Date updatedAt, MemoryStatus status = MemoryStatus::accepted) {
    MemoryNode n = node(id, MemoryLayer::l4);
    n.label = std::move(label);
    n.updatedAt = updatedAt;
    n.status = status;
    return n;
}

// Builds a new index for each call and maps the positions that filterVault returns back to ids.
// The ids stay in the order of those positions, so a comparison with the result checks the sorting
// as well as what was kept. A status of nullopt means no status filter.
std::vector<std::string> keptIds(const std::vector<MemoryNode>& nodes, const QString& search,
                                 std::optional<MemoryStatus> status = std::nullopt) {
    const VaultIndex index(nodes);
    std::vector<std::string> ids;
    for (int position : filterVault(index, vaultQuery(search), status)) ids.push_back(nodes[size_t(position)].id);
    return ids;
}

// The dates 30, 20 and 10 make newest-first the same as a, b, c. The word cache is in a's label
// and in c's path and content in two different spellings, while b does not have it, so one search
// can show both which fields are read and that case is ignored.
std::vector<MemoryNode> searchable() {
    MemoryNode a = memory("a", "cache", 30);
    a.summary = "layer tiers";
    a.path = "src/a.swift";
    a.kind = "decision";
    a.content = "uses wal";
    MemoryNode b = memory("b", "Caf\u00e9 notes", 20);
    b.kind = "pattern";
    MemoryNode c = memory("c", "Other", 10);
    c.path = "docs/CACHE.md";
    c.kind = "constraint";
    c.content = "Keep the Cache warm";
    return {a, b, c};
}

} // namespace

TEST(VaultFilter, SearchesEveryFieldFoldedAndTrimmed) {
    using Ids = std::vector<std::string>;
    // The search text is matched as one run of characters, not word by word: c's content holds
    // both Cache and warm, but in the other order, so "warm cache" keeps nothing. Accents count
    // too, which is why a plain "cafe" misses b.
    const struct Case {
        QString search;
        Ids kept;
    } cases[] = {
        {"", {"a", "b", "c"}},     {"  \n\t ", {"a", "b", "c"}},
        {"CACHE", {"a", "c"}},     // label, path and content, either case
        {"  cache  ", {"a", "c"}}, // surrounding white space is not searched for
        {"tiers", {"a"}},          // the summary, though the placeholder does not name it
        {"cache layer", {"a"}},    // label and summary are joined by one space
        {"constraint", {"c"}},     // kind
        {"docs/", {"c"}},          // path
        {"cafe\u0301", {"b"}},     // a combining accent finds the precomposed letter
        {"CAF\u00c9", {"b"}},      {"cafe", {}},
        {"warm cache", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(keptIds(searchable(), c.search), c.kept) << c.search.toStdString();
}

TEST(VaultFilter, StatusChipsKeepTheirStatusAndAllKeepsSuperseded) {
    const std::vector<MemoryNode> nodes = {
        memory("acc", "a", 5, MemoryStatus::accepted), memory("pro", "b", 4, MemoryStatus::proposed),
        memory("rec", "c", 3, MemoryStatus::recorded), memory("sup", "d", 2, MemoryStatus::superseded)};
    EXPECT_EQ(keptIds(nodes, ""), (std::vector<std::string>{"acc", "pro", "rec", "sup"}));
    EXPECT_EQ(keptIds(nodes, "", MemoryStatus::superseded), std::vector<std::string>{"sup"});
    EXPECT_EQ(keptIds(nodes, "", MemoryStatus::proposed), std::vector<std::string>{"pro"});
    // Text and status must both match. The next check searches for the same label under another
    // status, where the only accepted node is labelled "a", and so keeps nothing.
    EXPECT_EQ(keptIds(nodes, "b", MemoryStatus::proposed), std::vector<std::string>{"pro"});
    EXPECT_TRUE(keptIds(nodes, "b", MemoryStatus::accepted).empty());
}

TEST(VaultFilter, NewestFirstThenLabelsByCodePointThenTheModelsOrder) {
    const std::vector<MemoryNode> nodes = {
        memory("old", "aaa", 1),
        memory("alpha", "alpha", 5),
        memory("zeta", "Zeta", 5), // upper case before lower case
        memory("same1", "same", 5),
        memory("new", "zzz", 9),
        memory("same2", "same", 5), // equal labels keep the model's order
        memory("composed", "\u00e9t\u00e9", 5),
        memory("decomposed", "e\u0301te\u0301", 5), // canonically equal to the one before
    };
    EXPECT_EQ(keptIds(nodes, ""),
              (std::vector<std::string>{"new", "zeta", "alpha", "same1", "same2", "composed", "decomposed", "old"}));
    // Filtering the sorted order is sorting the filtered nodes.
    EXPECT_EQ(keptIds(nodes, "a"), (std::vector<std::string>{"zeta", "alpha", "same1", "same2", "old"}));
}

TEST(VaultListModel, NarrowingAsTheUserTypesKeepsWhatAFreshSearchKeeps) {
    std::vector<MemoryNode> nodes = searchable();
    VaultListModel rows;
    rows.setNodes(nodes);
    // Collects the node ids in row order, so the comparison below also covers the order.
    const auto labels = [&] {
        QStringList out;
        for (int row = 0; row < rows.rowCount(); ++row) out << QString::fromStdString(rows.node(row).id);
        return out;
    };
    // The steps lengthen the search, shorten it, swap a letter and empty it. The hard one is
    // "cafe", which keeps nothing, followed by the same text plus a combining accent, which keeps
    // b: the longer text contains the shorter one, yet narrowing the previous rows would lose b.
    for (const char* typed : {"c", "ca", "cac", "cache", "cach", "caf", "cafe", "cafe\u0301", "ca", "c", ""}) {
        rows.setFilter(QString::fromUtf8(typed), std::nullopt);
        // A new model has no earlier search to narrow from, so its rows are the reference.
        VaultListModel fresh;
        fresh.setNodes(nodes);
        fresh.setFilter(QString::fromUtf8(typed), std::nullopt);
        QStringList expected;
        for (int row = 0; row < fresh.rowCount(); ++row) expected << QString::fromStdString(fresh.node(row).id);
        EXPECT_EQ(labels(), expected) << typed;
    }
    // The one build comes from setNodes; the eleven filter changes reuse it.
    EXPECT_EQ(rows.indexBuilds(), 1);
}

namespace {

// Members are destroyed in reverse order, the view first, then the model it was built on, then the
// rig. Keep the declarations in this order. A test fills rig.store before it calls start().
class VaultTest : public ::testing::Test {
protected:
    ModelRig rig;
    std::unique_ptr<DedozIvoZedar> model;
    std::unique_ptr<VaultView> view;

    void start() {
        model = rig.make();
        view = std::make_unique<VaultView>(*model, rig.clock);
        view->resize(1100, 700);
        view->show();
        // Lets the pending show and layout events run, so that row rectangles and scroll ranges
        // are settled before a test reads them.
        QCoreApplication::processEvents();
    }

    // Looks the button up by object name among all descendants of the view. The result is null
    // when no button has that name, and the tests use it without a check.
    VozudodButton* button(const QString& name) const { return view->findChild<VozudodButton*>(name); }

    // Clicks a row's button where the delegate draws it.
    void clickRowButton(int row, VaultRowDelegate::Button which) {
        QListView* list = view->list();
        const QModelIndex index = view->rows().index(row);
        // Scroll first: visualRect is in viewport coordinates, so a rectangle read before
        // scrolling could lie elsewhere or outside the visible area.
        list->scrollTo(index);
        const QRect rect = list->visualRect(index);
        const QPointF point = view->rowDelegate()->buttonRect(QRectF(rect), view->rows().node(row), which).center();
        // A default QRectF has its centre at (0, 0), so a row without this button stops here
        // instead of being clicked in its corner. The assertion leaves only this helper; the
        // calling test goes on.
        ASSERT_FALSE(point.isNull());
        // A click is a press and a release at the same point. The buttons argument gives the state
        // after the event, hence NoButton for the release.
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, point, list->viewport()->mapToGlobal(point), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            // Item views take mouse input on their viewport. sendEvent delivers at once, so the
            // caller can check the effect straight after.
            QApplication::sendEvent(list->viewport(), &event);
        }
    }
};

} // namespace

TEST_F(VaultTest, TypingAndChipsFilterAndTheCountMatchesTheRows) {
    rig.store->nodes = searchable();
    // A third match for "cache" and the only superseded node, so the chip and the search each
    // change the count.
    rig.store->nodes.push_back(memory("old", "cache v1", 1, MemoryStatus::superseded));
    start();
    EXPECT_EQ(view->recordCountText(), "4 RECORDS");

    view->searchField()->setFocus();
    for (QChar ch : QStringLiteral("CACHE")) {
        // The character travels in the event's text; the key code 0 names no key.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(view->searchField(), &press);
    }
    EXPECT_EQ(view->searchText(), "CACHE");
    EXPECT_EQ(view->rows().rowCount(), 3);
    EXPECT_EQ(view->recordCountText(), "3 RECORDS");

    // The chip works on top of the search still in the field: of a, c and old only old is
    // superseded. Going back to ALL must bring the three matches back.
    button("vault-chip-SUPERSEDED")->click();
    EXPECT_EQ(view->selectedStatus(), MemoryStatus::superseded);
    ASSERT_EQ(view->rows().rowCount(), 1);
    EXPECT_EQ(view->rows().node(0).id, "old");
    EXPECT_EQ(view->recordCountText(), "1 RECORDS");

    button("vault-chip-ALL")->click();
    EXPECT_FALSE(view->selectedStatus());
    EXPECT_EQ(view->recordCountText(), "3 RECORDS");
    view->setSearchText("nothing like it");
    EXPECT_EQ(view->recordCountText(), "0 RECORDS");
    // Asks the model the list itself is attached to, so the count text and the visible rows are
    // both seen to be empty.
    EXPECT_EQ(view->list()->model()->rowCount(), 0);
}

TEST_F(VaultTest, AReloadWithTheSameNodesRebuildsNothingAndKeepsTheScroll) {
    // Dates fall from 1000 to 701, so node i stands in row i and no two dates tie.
    for (int i = 0; i < 300; ++i) rig.store->nodes.push_back(memory("n" + std::to_string(i), "node", 1000 - i));
    start();
    int resets = 0;
    // Connected after start(), so the first fill is not counted.
    QObject::connect(&view->rows(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QScrollBar* bar = view->list()->verticalScrollBar();
    // setValue clamps to the maximum, so a shorter list could not hold the position checked below.
    ASSERT_GT(bar->maximum(), 2000);
    bar->setValue(2000);

    model->reload();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->rows().indexBuilds(), 1);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(bar->value(), 2000);

    // A real change is prepared once, in place.
    rig.store->nodes.push_back(memory("late", "late", 1));
    // The added node is dated 1, older than the rest, and sorts last. No row above it moves, so
    // the scroll position must hold while the index is built a second time.
    model->reload();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->rows().indexBuilds(), 2);
    EXPECT_EQ(view->rows().rowCount(), 301);
    EXPECT_EQ(bar->value(), 2000);
}

TEST_F(VaultTest, RowButtonsFocusTheGraphAndOpenTheSupersedeForm) {
    rig.store->nodes = {memory("current", "current", 20), memory("retired", "retired", 10, MemoryStatus::superseded)};
    start();
    // Leaves the graph tab unselected, so the check at the end proves that the button switched to
    // it.
    model->setSelectedTab(StudioTab::vault);

    const VaultRowDelegate& delegate = *view->rowDelegate();
    const QRectF anyRow(0, 0, 900, delegate.rowHeight());
    // A superseded node offers no supersede button, which the delegate reports as an empty
    // rectangle.
    EXPECT_TRUE(delegate.buttonRect(anyRow, view->rows().node(1), VaultRowDelegate::Button::supersede).isEmpty());
    EXPECT_FALSE(delegate.buttonRect(anyRow, view->rows().node(0), VaultRowDelegate::Button::supersede).isEmpty());

    clickRowButton(0, VaultRowDelegate::Button::supersede);
    ASSERT_TRUE(view->supersede().target());
    EXPECT_EQ(view->supersede().target()->id(), "current");
    ASSERT_TRUE(view->supersede().sheet());
    view->supersede().sheet()->reject();
    // Rejecting the sheet must also clear the target, without waiting for the event loop.
    EXPECT_FALSE(view->supersede().target());

    // The graph button works for a superseded node as well.
    clickRowButton(1, VaultRowDelegate::Button::graph);
    ASSERT_TRUE(model->selectedNode());
    EXPECT_EQ(model->selectedNode()->id, "retired");
    EXPECT_EQ(model->selectedTab(), StudioTab::graph);
    EXPECT_EQ(model->activeBeamNodeIds(), std::vector<std::string>{"retired"});
    EXPECT_EQ(model->activeBeamAgent(), "studio");
}

TEST_F(VaultTest, HeaderButtonsCopyAndExportAgentsMdAndOpenTheRememberForm) {
    rig.store->agentsMarkdown = "# AGENTS\nvault\n";
    // With no answer from the save panel, the test checks only that it was asked once and which
    // name it suggested.
    rig.panels.saveAnswer = std::nullopt;
    start();
    button("vault-copy-agents")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "# AGENTS\nvault\n");
    EXPECT_EQ(model->statusMessage(), "Copied AGENTS.md to clipboard");
    button("vault-export-agents")->click();
    EXPECT_EQ(rig.panels.saveCalls, 1);
    EXPECT_EQ(rig.panels.lastSuggestedName, "AGENTS.md");

    // click() returns while the form is open, so the form must not block in a loop of its own;
    // otherwise the checks below would not run until it closed.
    button("vault-remember")->click();
    EXPECT_TRUE(view->showRememberSheet());
    ASSERT_TRUE(view->rememberSheet());
    EXPECT_TRUE(view->rememberSheet()->isVisible());
    EXPECT_EQ(view->rememberSheet()->windowModality(), Qt::WindowModal);
    view->rememberSheet()->reject();
    EXPECT_FALSE(view->showRememberSheet());
    EXPECT_FALSE(view->rememberSheet());
}
