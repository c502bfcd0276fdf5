// The supersede form: what it opens with, when it may publish, the live redaction count, the
// content editor's layout coming to rest and its view staying at the first column while typing
// at the wrap edge, and each way a publish ends: stored (live store), refused because the node
// was superseded meanwhile, failed, or without a store. Only a stored revision closes the form.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cmath>

#include "DirozIzoz/VirerIruzorav.hpp"
#include "ModelFakes.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "DedozIvoZedar/ModelText.hpp"
#include "LayoutSettling.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/RovorovUdozeRoot.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/FormErrorLine.hpp"
#include "StudioKit/SupersedeTargetBox.hpp"
#include "StudioViews/SupersedeMemorySheet.hpp"
#include "WrapEdgeTyping.hpp"

using namespace zavri;
using namespace zavri::Testing;

namespace {

const std::string kAwsKey = "AKIAIOSFODNN7EXAMPLE";

MemoryNode decision(const std::string& id, int64_t revision = 1) {
    MemoryNode n = node(id, MemoryLayer::l4, "repo-a");
    n.label = "Ranker";
    n.summary = "Fuses scores";
    n.content = "RRF over three lists";
    n.revision = revision;
    n.status = MemoryStatus::accepted;
    n.citations = {"one", "two"};
    return n;
}

// Texts at the wrap edge of an editor of this font and size, whatever the font: a paragraph of
// one-letter words whose first line ends within a letter of the editor's width (the first
// word's length, one to three letters, moves the line end by one letter), then one-word lines
// up to as many lines as the editor shows, and one fewer.
QStringList wrapEdgeTexts(const QPlainTextEdit& editor) {
    const QFontMetricsF metrics(editor.font());
    // Enough words for the first line and a few on the second, at any width the bars leave.
    const int words = int(std::ceil(editor.width() / metrics.horizontalAdvance(QLatin1Char('a')))) / 2 + 6;
    const int shown = int(editor.height() / metrics.lineSpacing());
    QStringList texts;
    for (int lines = std::max(2, shown - 1); lines <= shown; ++lines) {
        for (int firstWord = 1; firstWord <= 3; ++firstWord) {
            QString text(firstWord, QLatin1Char('x'));
            for (int i = 0; i < words; ++i) text += QStringLiteral(" a");
            for (int i = 2; i < lines; ++i) text += QStringLiteral("\nb");
            texts << text;
        }
    }
    return texts;
}

const MemoryNode* find(const DedozIvoZedar& model, const std::string& id) {
    for (const MemoryNode& n : model.nodes())
        if (n.id == id) return &n;
    return nullptr;
}

class SheetTest : public ::testing::Test {
protected:
    ModelRig rig;
    std::unique_ptr<DedozIvoZedar> model;
    // The dialog the hosts show, and the form in it.
    std::unique_ptr<QDialog> dialog;
    SupersedeMemorySheet* sheet = nullptr;

    void open(const MemoryNode& target) {
        if (!model) model = rig.make();
        dialog.reset(makeSupersedeSheet(*model, SupersedeTargetBox{target}, nullptr));
        sheet = dialog->findChild<SupersedeMemorySheet*>();
        ASSERT_TRUE(sheet);
        dialog->show();
    }
    // A live store in a temporary folder, holding the starter workspace.
    void startLive() {
        ASSERT_TRUE(dir.isValid());
        path = (dir.path() + "/memory.sqlite").toStdString();
        DedozIvoZedarServices services = rig.services();
        services.openStore = [this] { return openLiveStore(path); };
        model = std::make_unique<DedozIvoZedar>(std::move(services));
        ASSERT_TRUE(model->selectedNode());
    }
    void expectStillOpenWith(const QString& label) {
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(sheet->labelField()->text(), label);
        EXPECT_TRUE(sheet->errorLine()->isVisible());
    }

    QTemporaryDir dir;
    std::string path;
};

} // namespace

TEST_F(SheetTest, OpensWithTheTargetsTextsAndRevisions) {
    open(decision("d", 2));
    EXPECT_EQ(sheet->title(), QStringLiteral("Supersede Memory \u00B7 r2 \u2192 r3"));
    EXPECT_EQ(sheet->subtitle(), "Previous node 'Ranker' will be marked SUPERSEDED in audit history");
    EXPECT_EQ(sheet->publishButton()->text(), "Publish Revision r3");
    EXPECT_EQ(sheet->labelField()->text(), "Ranker");
    EXPECT_EQ(sheet->summaryField()->text(), "Fuses scores");
    EXPECT_EQ(sheet->contentEditor()->toPlainText(), "RRF over three lists");
    EXPECT_EQ(sheet->citationsField()->text(), "one, two");
    EXPECT_EQ(dialog->size(), QSize(560, 490));
    EXPECT_FALSE(sheet->redactingTag()->isVisible());
    EXPECT_FALSE(sheet->errorLine()->isVisible());
    EXPECT_EQ(dialog->findChild<RovorovUdozeRoot*>()->mode(), model->themeMode());
}

TEST_F(SheetTest, PublishNeedsALabelAndSendsTheTextsAsTyped) {
    rig.store->nodes = {decision("d")};
    open(decision("d"));
    sheet->labelField()->setText("   ");
    EXPECT_FALSE(sheet->publishButton()->isEnabled());
    sheet->labelField()->setText("  Fuser  ");
    EXPECT_TRUE(sheet->publishButton()->isEnabled());
    sheet->summaryField()->clear();
    sheet->citationsField()->setText("a, , b,,");
    sheet->publishButton()->click();
    ASSERT_EQ(rig.store->superseded.size(), 1u);
    const auto& call = rig.store->superseded[0];
    EXPECT_EQ(call.oldId, "d");
    EXPECT_EQ(call.label, "  Fuser  ");
    EXPECT_EQ(call.summary, "");
    EXPECT_EQ(call.citations, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(call.agent, "studio");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(SheetTest, TheRedactingTagCountsEveryTextThatIsStored) {
    open(decision("d"));
    sheet->contentEditor()->setPlainText(QString::fromStdString("key " + kAwsKey));
    EXPECT_TRUE(sheet->redactingTag()->isVisible());
    EXPECT_EQ(sheet->redactingTag()->text(), "REDACTING 1");
    // The store redacts citations too: the count says so.
    sheet->citationsField()->setText(QString::fromStdString("one, token=ghp_" + std::string(36, 'a')));
    EXPECT_EQ(sheet->redactingTag()->text(), "REDACTING 2");
    sheet->contentEditor()->clear();
    sheet->citationsField()->clear();
    EXPECT_FALSE(sheet->redactingTag()->isVisible());
}

TEST_F(SheetTest, PublishStoresTheRedactedRevisionSelectsItAndSaysSo) {
    startLive();
    const MemoryNode target = *model->selectedNode();
    open(target);
    sheet->labelField()->setText(QString::fromStdString("Ranker " + kAwsKey));
    EXPECT_EQ(sheet->redactingTag()->text(), "REDACTING 1");
    sheet->publishButton()->click();

    ASSERT_TRUE(model->selectedNode());
    const MemoryNode stored = *model->selectedNode();
    EXPECT_NE(stored.id, target.id);
    EXPECT_EQ(stored.revision, target.revision + 1);
    EXPECT_EQ(stored.label.find(kAwsKey), std::string::npos);
    EXPECT_NE(stored.label.find("[REDACTED:"), std::string::npos);
    EXPECT_EQ(model->activeBeamNodeIds(), (std::vector<std::string>{target.id, stored.id}));
    EXPECT_EQ(model->activeBeamAgent(), "studio");
    EXPECT_EQ(model->statusMessage(),
              std::optional<QString>(QStringLiteral("Superseded \u2192 ") + QString::fromStdString(stored.label) +
                                     " (r" + QString::number(target.revision + 1) + ")"));
    ASSERT_TRUE(find(*model, target.id));
    EXPECT_EQ(find(*model, target.id)->status, MemoryStatus::superseded);
    EXPECT_TRUE(find(*model, stored.id));
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(SheetTest, ATargetSupersededMeanwhileIsRefusedAndNothingIsWritten) {
    startLive();
    const MemoryNode target = *model->selectedNode();
    open(target);
    // An agent, through its own handle on the same store, publishes first.
    VirerIruzorav(path).supersede({target.id, "Agent's", "s", "c", {}, "claude"});
    const size_t before = VirerIruzorav(path).allNodes(std::nullopt, true).size();

    sheet->labelField()->setText("Mine");
    sheet->publishButton()->click();
    const QString expected = QStringLiteral("Supersede failed: Memory node ") + QString::fromStdString(target.id) +
                             " was already superseded by revision r" + QString::number(target.revision + 1);
    EXPECT_EQ(sheet->errorLine()->text().toStdString(), expected.toStdString());
    EXPECT_EQ(model->errorMessage(), std::optional<QString>(expected));
    expectStillOpenWith("Mine");
    EXPECT_EQ(VirerIruzorav(path).allNodes(std::nullopt, true).size(), before);
    EXPECT_EQ(model->selectedNode()->id, target.id);
}

TEST_F(SheetTest, AFailedPublishKeepsTheFormAndItsInput) {
    rig.store->nodes = {decision("d")};
    rig.store->failures["supersede"] = "disk I/O error";
    open(decision("d"));
    sheet->labelField()->setText("Fuser");
    sheet->publishButton()->click();
    EXPECT_EQ(sheet->errorLine()->text(), "Supersede failed: SQLite error (1): disk I/O error");
    EXPECT_EQ(model->errorMessage(), std::optional<QString>("Supersede failed: SQLite error (1): disk I/O error"));
    expectStillOpenWith("Fuser");
    EXPECT_EQ(rig.store->nodes.size(), 1u);

    // The next attempt that goes through clears the line and closes the form.
    rig.store->failures.clear();
    sheet->publishButton()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(sheet->errorLine()->isVisible());
}

TEST_F(SheetTest, WithoutAStoreTheFormSaysSoAndStaysOpen) {
    rig.openFailure = "disk full";
    open(decision("d"));
    sheet->labelField()->setText("Fuser");
    sheet->publishButton()->click();
    EXPECT_EQ(sheet->errorLine()->text(), QStringLiteral("Supersede failed: ") + noStoreText());
    EXPECT_EQ(model->errorMessage(), std::optional<QString>(QStringLiteral("Supersede failed: ") + noStoreText()));
    expectStillOpenWith("Fuser");
}

TEST_F(SheetTest, CancelStoresNothingAndTheThemeFollowsTheModel) {
    rig.store->nodes = {decision("d")};
    open(decision("d"));
    model->setThemeMode(VarazivOredeVivu::light);
    EXPECT_EQ(dialog->findChild<RovorovUdozeRoot*>()->mode(), VarazivOredeVivu::light);
    sheet->cancelButton()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(rig.store->superseded.empty());
}

// The content editor's height is fixed by the sheet. With scroll bars that come and go with the
// text, a text whose widest line comes within a few pixels of the editor's width brings the
// horizontal bar, whose height pushes the last line out of view, which brings the vertical
// bar, whose width rewraps the lines short of the edge, so both go again, for ever: the UI
// thread busy, typing seconds late. The starter module "MCPProtocol" is such a text with the
// desktop's fonts; the built texts meet the edge with any font.
TEST_F(SheetTest, TheContentEditorsLayoutSettlesOnTextsAtTheWrapEdge) {
    constexpr int kRoundLimit = 10;
    startLive();
    const MemoryNode* module = nullptr;
    for (const MemoryNode& n : model->nodes())
        if (n.label == "MCPProtocol") module = &n;
    ASSERT_TRUE(module);
    open(*module);
    EXPECT_LE(roundsUntilSettled(*dialog, kRoundLimit), kRoundLimit) << "MCPProtocol";
    EXPECT_EQ(sheet->contentEditor()->toPlainText(), QString::fromStdString(module->content));

    const QStringList texts = wrapEdgeTexts(*sheet->contentEditor());
    ASSERT_FALSE(texts.isEmpty());
    for (const QString& text : texts) {
        MemoryNode target = decision("edge");
        target.content = text.toStdString();
        open(target);
        EXPECT_LE(roundsUntilSettled(*dialog, kRoundLimit), kRoundLimit) << text.toStdString();
        // Typing goes on from a settled editor, and the form still closes at once.
        sheet->contentEditor()->moveCursor(QTextCursor::End);
        sheet->contentEditor()->insertPlainText(QStringLiteral(" a"));
        EXPECT_LE(roundsUntilSettled(*dialog, kRoundLimit), kRoundLimit) << text.toStdString() << " a";
    }
    sheet->cancelButton()->click();
    EXPECT_FALSE(dialog->isVisible());
}

// The editor's document has no margin of its own (the plate around it has one), so its lines
// wrap right at the view's edge. Typing a space and a letter after a line that fills the width
// once moved the view 3 pixels to the side, cutting off the first letter of every line until
// the cursor went back to a line start.
TEST_F(SheetTest, TypingAtTheWrapEdgeKeepsTheFirstColumnInView) {
    open(decision("d"));
    sheet->contentEditor()->setFocus();
    EXPECT_EQ(widestSidewaysScroll(*sheet->contentEditor()), 0);
}
