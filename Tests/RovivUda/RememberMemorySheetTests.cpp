// The remember form: what its commit stores for what was typed, the live scan of every stored
// text, the preview naming what it cuts, its content editor's view staying at the first column
// while typing at the wrap edge, and a failed commit keeping the form and its input.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "ModelFakes.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "DedozIvoZedar/ModelText.hpp"
#include "LayoutSettling.hpp"
#include "Platform/ElidedLabel.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/VozudodDropdown.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/FormErrorLine.hpp"
#include "StudioViews/RememberInput.hpp"
#include "StudioViews/RememberMemorySheet.hpp"
#include "WrapEdgeTyping.hpp"

using namespace zavri;
using namespace zavri::Testing;

namespace {

const std::string kAwsKey = "AKIAIOSFODNN7EXAMPLE";

RememberInput typed(QString label) {
    RememberInput input;
    input.label = std::move(label);
    return input;
}

} // namespace

TEST(RememberRequest, FillsDefaultsAndFallbacksAsTheCommitStores) {
    {
        const RememberRequest r = rememberRequest(typed("  Use Local WAL "));
        EXPECT_EQ(r.label, "Use Local WAL");
        EXPECT_EQ(r.summary, "  Use Local WAL "); // the label as typed
        EXPECT_EQ(r.content, "");
        EXPECT_EQ(r.path, "memory/use-local-wal");
        EXPECT_EQ(r.kind, "decision");
        EXPECT_EQ(r.repoId, "default");
        EXPECT_EQ(r.layer, MemoryLayer::l4);
        EXPECT_EQ(r.status, MemoryStatus::accepted);
        EXPECT_TRUE(r.citations.empty());
        EXPECT_EQ(r.agent, "studio");
    }
    EXPECT_EQ(rememberRequest(typed("Two  Spaces\tTab")).path, "memory/two--spaces\ttab");

    RememberInput summaryOnly = typed("x");
    summaryOnly.summary = "the summary";
    EXPECT_EQ(rememberRequest(summaryOnly).content, "the summary");
    RememberInput contentOnly = typed("x");
    contentOnly.content = "the content";
    EXPECT_EQ(rememberRequest(contentOnly).summary, "x");
    EXPECT_EQ(rememberRequest(contentOnly).content, "the content");

    RememberInput kinds = typed("x");
    kinds.kind = "";
    EXPECT_EQ(rememberRequest(kinds).kind, "decision");
    kinds.kind = "  ";
    kinds.path = "  ";
    EXPECT_EQ(rememberRequest(kinds).kind, "  ");
    EXPECT_EQ(rememberRequest(kinds).path, "  ");

    RememberInput cited = typed("x");
    cited.citationsText = " a.md:1 ,, b.md:2 ,   ,";
    EXPECT_EQ(rememberRequest(cited).citations, (std::vector<std::string>{"a.md:1", "b.md:2"}));
    cited.citationsText = " , ,, ";
    EXPECT_TRUE(rememberRequest(cited).citations.empty());

    // A credential in the label never reaches the derived path.
    const RememberRequest secret = rememberRequest(typed(QString::fromStdString("Key " + kAwsKey)));
    EXPECT_EQ(secret.path.find(kAwsKey), std::string::npos);
    EXPECT_EQ(secret.path.rfind("memory/key-[redacted:", 0), 0u) << secret.path;
}

namespace {

class RememberFormTest : public ::testing::Test {
protected:
    ModelRig rig;
    std::unique_ptr<DedozIvoZedar> model;
    std::unique_ptr<RememberMemorySheet> form;
    std::optional<bool> closed;

    void start() {
        model = rig.make();
        openForm();
    }
    void openForm() {
        form = std::make_unique<RememberMemorySheet>(*model);
        QObject::connect(form.get(), &RememberMemorySheet::closeRequested, [this](bool stored) { closed = stored; });
        form->resize(620, 560);
        form->show();
    }
};

} // namespace

TEST_F(RememberFormTest, OpensWithTheDefaultsCleanAndCommitDisabled) {
    start();
    EXPECT_EQ(form->guardTag()->text(), "SECRET GUARD: CLEAN");
    EXPECT_EQ(form->guardTag()->tone(), VozudodTag::Tone::neutral);
    EXPECT_FALSE(form->preview()->isVisible());
    EXPECT_EQ(form->kindField()->text(), "decision");
    EXPECT_EQ(form->layerPicker()->selectedLabel(), QString::fromUtf8("L4 \u00b7 Decision"));
    EXPECT_EQ(form->statusPicker()->selectedLabel(), "ACCEPTED");
    EXPECT_FALSE(form->commitButton()->isEnabled());
    form->labelField()->setText(" \n ");
    EXPECT_FALSE(form->commitButton()->isEnabled());
    form->labelField()->setText(" a ");
    EXPECT_TRUE(form->commitButton()->isEnabled());
}

TEST_F(RememberFormTest, TheLiveScanCoversEveryStoredTextAndCountsACredentialTypedOnceOnce) {
    start();
    const QString key = QString::fromStdString(kAwsKey);
    // The label alone: it is also the summary and the derived path, one finding.
    int scans = form->scanCount();
    form->labelField()->setText(QStringLiteral("deploy with ") + key);
    EXPECT_EQ(form->scanCount(), scans + 1);
    EXPECT_EQ(form->guardTag()->text(), "SECRET GUARD: 1 REDACTED");
    EXPECT_EQ(form->guardTag()->tone(), VozudodTag::Tone::accent);
    EXPECT_TRUE(form->preview()->isVisible());
    EXPECT_FALSE(form->previewText().contains(key));
    EXPECT_TRUE(form->previewText().contains(QStringLiteral("[REDACTED:")));
    // A summary of its own holds a second credential; the content filled from it adds none.
    form->summaryField()->setText(QStringLiteral("summary ") + key);
    EXPECT_EQ(form->guardTag()->text(), "SECRET GUARD: 2 REDACTED");
    form->summaryField()->clear();
    form->labelField()->setText("clean");
    EXPECT_EQ(form->guardTag()->text(), "SECRET GUARD: CLEAN");
    EXPECT_FALSE(form->preview()->isVisible());

    // Kind, path and citations are stored too, so they are scanned too.
    for (QLineEdit* field : {form->kindField(), form->pathField(), form->citationsField()}) {
        const QString before = field->text();
        field->setText(key);
        EXPECT_EQ(form->guardTag()->text(), "SECRET GUARD: 1 REDACTED") << field->objectName().toStdString();
        field->setText(before);
    }
    // The content editor: one scan per edit.
    scans = form->scanCount();
    form->contentEditor()->setPlainText(key);
    EXPECT_EQ(form->scanCount(), scans + 1);
    EXPECT_EQ(form->guardTag()->text(), "SECRET GUARD: 1 REDACTED");
}

// The preview shows the first lines of the stored texts; one more line names every other text
// the scan changed, with its findings, so a credential past the cut is still seen redacted:
// in a citation, in the content's later lines, or below a summary that wraps.
TEST_F(RememberFormTest, ThePreviewNamesEveryRedactedTextItDoesNotShowWhole) {
    start();
    const QString key = QString::fromStdString(kAwsKey);
    const QString token = QStringLiteral("ghp_") + QString(36, QLatin1Char('a'));
    const QString wrapping = QStringLiteral("the runbook says so ").repeated(20);
    struct Case {
        const char* what;
        QString label, summary, content, citations, more;
    };
    const std::vector<Case> cases{
        {"a citation", "Rotate", "", "", "ops.md:4, token " + token, "Also redacted: citation 2 (1 finding)"},
        {"all in view", "Rotate " + key, "", "", "ops.md:4", ""},
        {"the content's fourth line", "Rotate", "s", "1\n2\n3\n" + key, "", "Also redacted: content (1 finding)"},
        {"below a wrapping summary", "Rotate", wrapping, "uses " + key, "", "Also redacted: content (1 finding)"},
        {"several", "Rotate", "s", "1\n2\n" + key + " " + token, key + ", " + token,
         "Also redacted: content (2 findings), citation 1 (1 finding), citation 2 (1 finding)"},
    };
    for (const Case& c : cases) {
        form->labelField()->setText(c.label);
        form->summaryField()->setText(c.summary);
        form->contentEditor()->setPlainText(c.content);
        form->citationsField()->setText(c.citations);
        roundsUntilSettled(*form, 10);
        ASSERT_TRUE(form->preview()->isVisible()) << c.what;
        EXPECT_EQ(form->previewMore()->isVisible(), !c.more.isEmpty()) << c.what;
        EXPECT_EQ(form->previewMore()->text().toStdString(), c.more.toStdString()) << c.what;
        EXPECT_FALSE(form->previewText().contains(QStringLiteral("ops.md"))) << c.what << ": the cut stays";
    }
}

TEST_F(RememberFormTest, TypingAtTheWrapEdgeKeepsTheFirstColumnInView) {
    start();
    form->contentEditor()->setFocus();
    EXPECT_EQ(widestSidewaysScroll(*form->contentEditor()), 0);
}

TEST_F(RememberFormTest, AFailedCommitKeepsTheFormItsInputAndSaysWhyInsideIt) {
    rig.store->failures["remember"] = "disk full";
    start();
    form->labelField()->setText("ADR-1");
    form->contentEditor()->setPlainText("body");
    form->commit();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(form->errorLine()->isVisible());
    const QString expected = QStringLiteral("Remember failed: ") + errorText(ZodezAzuzu::sqliteError(1, "disk full"));
    EXPECT_TRUE(expected.contains("disk full"));
    EXPECT_EQ(form->errorLine()->text(), expected);
    EXPECT_EQ(model->errorMessage(), expected);
    EXPECT_EQ(form->labelField()->text(), "ADR-1");
    EXPECT_EQ(form->contentEditor()->toPlainText(), "body");
    EXPECT_FALSE(model->selectedNode() && model->selectedNode()->label == "ADR-1");

    // The next attempt succeeds: the form closes, the line was cleared on the way.
    rig.store->failures.clear();
    form->commit();
    EXPECT_EQ(closed, true);
    EXPECT_FALSE(form->errorLine()->isVisible());
    ASSERT_EQ(rig.store->remembered.size(), 2u);
    EXPECT_EQ(rig.store->remembered.back().agent, "studio");
    ASSERT_TRUE(model->selectedNode());
    EXPECT_EQ(model->selectedNode()->label, "ADR-1");
    EXPECT_EQ(model->statusMessage(), "Stored L4 memory: ADR-1");
}

TEST_F(RememberFormTest, WithoutAStoreTheFormStaysOpenAndSaysSo) {
    rig.openFailure = "cannot open";
    start();
    form->labelField()->setText("ADR-1");
    form->commit();
    EXPECT_FALSE(closed);
    const QString expected = QStringLiteral("Remember failed: ") + noStoreText();
    EXPECT_EQ(form->errorLine()->text(), expected);
    EXPECT_TRUE(form->errorLine()->isVisible());
    EXPECT_EQ(model->errorMessage(), expected);
    EXPECT_EQ(form->labelField()->text(), "ADR-1");
}

TEST(RememberLiveStore, StoresRevisionOneRedactedEverywhereAndReportsTheCredentialOnce) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = (folder.path() + "/memory.sqlite").toStdString();
    ModelRig rig;
    DedozIvoZedarServices services = rig.services();
    services.openStore = [path] { return openLiveStore(path); };
    services.startServer = nullptr;
    auto model = std::make_unique<DedozIvoZedar>(services);
    ASSERT_TRUE(model->store());

    std::optional<bool> closed;
    RememberMemorySheet form(*model);
    QObject::connect(&form, &RememberMemorySheet::closeRequested, [&](bool stored) { closed = stored; });
    const QString key = QString::fromStdString(kAwsKey);
    form.labelField()->setText(QStringLiteral("  Rotate ") + key + QStringLiteral(" now "));
    form.kindField()->setText(QStringLiteral("constraint"));
    form.citationsField()->setText(QStringLiteral(" ops.md:4 , , ") + key + QStringLiteral(" ,"));
    form.statusPicker()->choose(QVariant(int(MemoryStatus::proposed)));
    form.layerPicker()->choose(QVariant(int(MemoryLayer::l1)));
    form.commit();
    ASSERT_EQ(closed, true);

    ASSERT_TRUE(model->selectedNode());
    const MemoryNode stored = *model->selectedNode();
    EXPECT_EQ(stored.revision, 1);
    EXPECT_FALSE(stored.parentId);
    EXPECT_EQ(stored.layer, MemoryLayer::l1);
    EXPECT_EQ(stored.status, MemoryStatus::proposed);
    EXPECT_EQ(stored.kind, "constraint");
    EXPECT_EQ(stored.repoId, "default");
    EXPECT_EQ(stored.label.rfind("Rotate [REDACTED:", 0), 0u) << stored.label;
    EXPECT_EQ(stored.summary.rfind("  Rotate [REDACTED:", 0), 0u) << stored.summary;
    EXPECT_EQ(stored.content, "");
    EXPECT_EQ(stored.path.rfind("memory/rotate-[redacted:", 0), 0u) << stored.path;
    ASSERT_EQ(stored.citations.size(), 2u);
    EXPECT_EQ(stored.citations[0], "ops.md:4");
    EXPECT_EQ(stored.citations[1].rfind("[REDACTED:", 0), 0u);
    // The label's credential, repeated in the summary, and the citation's: two, not three.
    EXPECT_EQ(model->statusMessage(), "Stored with Secret Guard: redacted 2 sensitive match(es)");
    EXPECT_EQ(model->activeBeamNodeIds(), std::vector<std::string>{stored.id});
    const auto listed = std::find_if(model->nodes().begin(), model->nodes().end(),
                                     [&](const MemoryNode& n) { return n.id == stored.id; });
    EXPECT_NE(listed, model->nodes().end());

    // Nothing of the key anywhere in the store's files.
    model.reset();
    QDirIterator files(folder.path(), QDir::Files);
    int read = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(QByteArray::fromStdString(kAwsKey))) << file.fileName().toStdString();
        ++read;
    }
    EXPECT_GE(read, 1);
}
