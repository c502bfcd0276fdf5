// The retrieval playground: its budget steps and texts, the query panel's rules (what a
// query receives from each trigger), the hits in the response's own order with their score
// bars, the empty state, and "Visualize Beams" leaving for the Graph tab.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QVBoxLayout>

#include "ModelFakes.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/ThemeRoot.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/VozudodDropdown.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/ThemedPalette.hpp"
#include "StudioViews/MainStudioView.hpp"
#include "StudioViews/PlaygroundEmptyState.hpp"
#include "StudioViews/PlaygroundHitRow.hpp"
#include "StudioViews/PlaygroundMetrics.hpp"
#include "StudioViews/PlaygroundQueryPanel.hpp"
#include "StudioViews/PlaygroundResults.hpp"
#include "StudioViews/PlaygroundScoreBar.hpp"
#include "StudioViews/PlaygroundText.hpp"
#include "StudioViews/PlaygroundView.hpp"

using namespace zavri;
using namespace zavri::Testing;
namespace PT = zavri::PlaygroundText;

namespace {

const QString kInitialQuery = QStringLiteral("how does hybrid RRF retrieval budget tokens?");

QueryHit hitOf(const std::string& id, MemoryLayer layer, double rrf, BudgetTier tier = BudgetTier::full) {
    QueryHit hit;
    hit.node = node(id, layer);
    hit.node.label = "Label of " + id;
    hit.rrfScore = rrf;
    hit.bm25Score = 4.271;
    hit.vectorScore = 0;
    hit.pagerankScore = 0.5;
    hit.tier = tier;
    hit.tokensUsed = 37;
    hit.excerpt = "excerpt of " + id;
    return hit;
}

// Fused order, not layer order: a symbol ranks above the architecture node.
QueryResponse fusedResponse() {
    QueryResponse r;
    r.elapsedMs = 3.456;
    r.tokensUsed = 412;
    r.baselineTokens = 5000;
    r.savingsPct = 87.46;
    r.hits = {hitOf("sym", MemoryLayer::l3, 0.03, BudgetTier::summary), hitOf("arch", MemoryLayer::l0, 0.02),
              hitOf("dec", MemoryLayer::l4, 0.01, BudgetTier::trimmed)};
    r.assembledContext = "# Context\n\nsym, arch, dec\n";
    return r;
}

class PlaygroundTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, temp.path());
        rig.store->nodes = {node("arch", MemoryLayer::l0), node("sym", MemoryLayer::l3), node("dec", MemoryLayer::l4)};
    }
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    std::unique_ptr<PlaygroundView> makeView() {
        auto view = std::make_unique<PlaygroundView>(*model);
        view->resize(1240, 800);
        return view;
    }

    QTemporaryDir temp;
    ModelRig rig;
    std::unique_ptr<DedozIvoZedar> model;
};

} // namespace

// ---------------------------------------------------------------------------
// Texts and numbers

TEST(PlaygroundText, BudgetStepsOf50From150To4000) {
    EXPECT_EQ(PT::budgetForStep(PT::kFirstBudgetStep), 150);
    EXPECT_EQ(PT::budgetForStep(PT::kLastBudgetStep), 4000);
    EXPECT_EQ(PT::budgetForStep(24), 1200);
    EXPECT_EQ(PT::budgetForStep(0), 150); // out-of-range steps stay at the ends
    EXPECT_EQ(PT::budgetForStep(99), 4000);
    EXPECT_EQ(PT::stepForBudget(1200), 24);
    EXPECT_EQ(PT::stepForBudget(1224), 24);
    EXPECT_EQ(PT::stepForBudget(100), PT::kFirstBudgetStep);
    EXPECT_EQ(PT::stepForBudget(9000), PT::kLastBudgetStep);
    EXPECT_EQ(PT::budgetText(1200), QStringLiteral("1200 tok"));
    EXPECT_EQ(PT::budgetText(4000), QStringLiteral("4000 tok"));
    EXPECT_EQ(PT::budgetArgument(1249.9), 1249); // truncated, not rounded
}

TEST(PlaygroundText, HeaderTagRoundsSavingsHalfAwayFromZero) {
    struct Case {
        double elapsed, savings;
        const char* text;
    };
    const Case cases[] = {
        {3.456, 87.4, "3.5ms \u00B7 -87% TOKENS"},   {3.456, 87.5, "3.5ms \u00B7 -88% TOKENS"},
        {0.456, 99.9, "0.46ms \u00B7 -100% TOKENS"}, {250.4, 0, "250ms \u00B7 -0% TOKENS"},
        {12.34, 0.5, "12.3ms \u00B7 -1% TOKENS"},
    };
    for (const Case& c : cases) {
        QueryResponse r;
        r.elapsedMs = c.elapsed;
        r.savingsPct = c.savings;
        EXPECT_EQ(PT::headerTag(r), QString::fromUtf8(c.text)) << c.savings;
    }
}

TEST(PlaygroundText, MetricsInOrderWithoutGrouping) {
    QueryResponse r = fusedResponse();
    r.maxTokens = 1200;
    r.baselineTokens = 123456;
    const auto metrics = PT::metrics(r);
    ASSERT_EQ(metrics.size(), 5u);
    const std::vector<std::tuple<QString, QString, bool>> expected{
        {"HITS", "3", false},     {"USED", "412 / 1200", true}, {"BASELINE", "123456 tok", false},
        {"SAVED", "87.5%", true}, {"LATENCY", "3.5ms", false},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(metrics[i].caption, std::get<0>(expected[i]));
        EXPECT_EQ(metrics[i].value, std::get<1>(expected[i]));
        EXPECT_EQ(metrics[i].accent, std::get<2>(expected[i]));
    }
    // "%.1f" as printf writes it: the exact binary value, ties to even.
    r.savingsPct = 99.9;
    EXPECT_EQ(PT::metrics(r)[3].value, QStringLiteral("99.9%"));
    r.savingsPct = 0;
    EXPECT_EQ(PT::metrics(r)[3].value, QStringLiteral("0.0%"));
}

TEST(PlaygroundText, ScoreBarFillWidths) {
    struct Case {
        double value, scale, expected;
    };
    const double available = 200;
    const Case cases[] = {
        {0.03, 0.06, 100},                    // half of the RRF bar
        {0.06, 0.06, 200}, {0.09, 0.06, 200}, // at and above the scale: full
        {4.271, 1, 200},                      // a BM25 above 1 fills the bar
        {0.5, 1, 100},     {0, 1, 2},         // zero still shows the 2-point stub
        {0.004, 1, 2},     {-0.3, 1, 2},      {std::nan(""), 1, 2},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(PT::scoreFillWidth(c.value, c.scale, available), c.expected) << c.value << " / " << c.scale;

    const auto bars = PT::scoreBars(hitOf("x", MemoryLayer::l2, 0.03));
    EXPECT_EQ(bars[0].label, QStringLiteral("RRF"));
    EXPECT_DOUBLE_EQ(bars[0].scale, 0.06);
    EXPECT_TRUE(bars[0].accent);
    for (int i = 1; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(bars[size_t(i)].scale, 1);
        EXPECT_FALSE(bars[size_t(i)].accent);
    }
    EXPECT_EQ(bars[1].label + bars[2].label + bars[3].label, QStringLiteral("BM25VECPR"));
    EXPECT_EQ(PT::scoreValueText(0.03), QStringLiteral("0.030"));
    EXPECT_EQ(PT::scoreValueText(4.271), QStringLiteral("4.271"));
}

TEST(PlaygroundText, TagsRanksAndStatusTexts) {
    using Tone = VozudodTag::Tone;
    EXPECT_EQ(PT::tierTag(BudgetTier::full).text, QStringLiteral("FULL"));
    EXPECT_EQ(PT::tierTag(BudgetTier::full).tone, Tone::accent);
    EXPECT_EQ(PT::tierTag(BudgetTier::summary).text, QStringLiteral("SUMMARY"));
    EXPECT_EQ(PT::tierTag(BudgetTier::summary).tone, Tone::ink);
    EXPECT_EQ(PT::tierTag(BudgetTier::trimmed).text, QStringLiteral("TRIMMED"));
    EXPECT_EQ(PT::tierTag(BudgetTier::trimmed).tone, Tone::neutral);
    EXPECT_EQ(PT::rankText(1), QStringLiteral("01"));
    EXPECT_EQ(PT::rankText(16), QStringLiteral("16"));
    EXPECT_EQ(PT::hitsDetail(7), QStringLiteral("7 selected"));
    EXPECT_EQ(PT::contextDetail(412), QStringLiteral("412 TOKENS"));
    EXPECT_EQ(PT::copyContextStatus(412), QStringLiteral("Copied assembled context (412 tokens)"));
}

// ---------------------------------------------------------------------------
// The query panel

TEST_F(PlaygroundTest, FreshTabShowsItsInitialStateAndTheRepoChoiceOnlyWithRepositories) {
    model = rig.make();
    auto view = makeView();
    PlaygroundQueryPanel* panel = view->queryPanel();
    EXPECT_EQ(panel->queryField()->text(), kInitialQuery);
    EXPECT_EQ(view->maxTokens(), 1200);
    EXPECT_EQ(panel->budgetValue()->text(), QStringLiteral("1200 tok"));
    EXPECT_FALSE(panel->supersededToggle()->isChecked());
    EXPECT_TRUE(panel->repoDropdown()->isHidden());
    ASSERT_EQ(panel->presetButtons().size(), 4u);
    EXPECT_EQ(panel->presetButtons()[2]->text(), QStringLiteral("token budget compression RRF ranking"));

    rig.store->repos = {{"repo-b", "beta", "/b", 1, 1, 2}, {"repo-a", "alpha", "/a", 1, 1, 1}};
    model->reload();
    EXPECT_FALSE(panel->repoDropdown()->isHidden());
    EXPECT_EQ(panel->repoDropdown()->selectedLabel(), QStringLiteral("All Repos"));
    ASSERT_EQ(panel->repoDropdown()->options().size(), 3);
    EXPECT_EQ(panel->repoDropdown()->options()[1].label, QStringLiteral("beta")); // the model's order
}

TEST_F(PlaygroundTest, EveryTriggerSendsTheCurrentControlsUnderThePlaygroundAgent) {
    rig.store->repos = {{"repo-a", "alpha", "/a", 1, 1, 1}};
    model = rig.make();
    auto view = makeView();
    PlaygroundQueryPanel* panel = view->queryPanel();

    // The slider's ends: exactly 150 and 4000 tokens.
    panel->budgetSlider()->setValue(panel->budgetSlider()->minimum());
    EXPECT_EQ(panel->budgetValue()->text(), QStringLiteral("150 tok"));
    panel->runButton()->click();
    ASSERT_EQ(rig.store->queryCalls, 1);
    EXPECT_EQ(rig.store->lastQueryText, kInitialQuery.toStdString());
    EXPECT_EQ(rig.store->lastQueryAgent, "playground");
    EXPECT_EQ(model->lastQueryResponse()->maxTokens, 150);

    panel->budgetSlider()->setValue(panel->budgetSlider()->maximum());
    EXPECT_EQ(panel->budgetValue()->text(), QStringLiteral("4000 tok"));
    panel->supersededToggle()->setChecked(true);
    panel->repoDropdown()->choose(QStringLiteral("repo-a"));
    EXPECT_EQ(panel->repoDropdown()->selectedLabel(), QStringLiteral("alpha"));
    panel->queryField()->setText(QStringLiteral("  typed by hand  "));
    emit panel->queryField()->returnPressed();
    ASSERT_EQ(rig.store->queryCalls, 2);
    EXPECT_EQ(rig.store->lastQueryText, "typed by hand"); // the model trims
    EXPECT_EQ(model->lastQueryResponse()->maxTokens, 4000);
    EXPECT_TRUE(rig.store->lastQueryIncludeSuperseded);
    EXPECT_EQ(rig.store->lastQueryRepoId, std::optional<std::string>("repo-a"));

    // A preset replaces the typed text and runs with the same budget, toggle and repository.
    panel->presetButtons()[1]->click();
    EXPECT_EQ(panel->queryField()->text(), QStringLiteral("secret guard redaction credentials"));
    ASSERT_EQ(rig.store->queryCalls, 3);
    EXPECT_EQ(rig.store->lastQueryText, "secret guard redaction credentials");
    EXPECT_EQ(model->lastQueryResponse()->maxTokens, 4000);
    EXPECT_TRUE(rig.store->lastQueryIncludeSuperseded);
    EXPECT_EQ(rig.store->lastQueryRepoId, std::optional<std::string>("repo-a"));

    // A blank query does nothing, from Return or from the button.
    panel->queryField()->setText(QStringLiteral(" \n "));
    emit panel->queryField()->returnPressed();
    panel->runButton()->click();
    EXPECT_EQ(rig.store->queryCalls, 3);
}

// ---------------------------------------------------------------------------
// Results

TEST_F(PlaygroundTest, EmptyStateUntilAResponseThenRunSampleQueryRunsTheFieldsText) {
    model = rig.make();
    auto view = makeView();
    EXPECT_TRUE(view->headerTag()->isHidden());
    ASSERT_TRUE(view->emptyState());
    EXPECT_FALSE(view->results());

    // A blank field: nothing happens.
    view->queryPanel()->queryField()->setText(QString());
    view->emptyState()->runButton()->click();
    EXPECT_EQ(rig.store->queryCalls, 0);
    ASSERT_TRUE(view->emptyState());

    view->queryPanel()->queryField()->setText(kInitialQuery);
    rig.store->queryResponse = fusedResponse();
    QPointer<PlaygroundEmptyState> empty = view->emptyState();
    view->emptyState()->runButton()->click();
    EXPECT_EQ(rig.store->lastQueryText, kInitialQuery.toStdString());
    EXPECT_EQ(model->lastQueryResponse()->maxTokens, 1200);
    ASSERT_TRUE(view->results());
    EXPECT_FALSE(view->emptyState());
    EXPECT_FALSE(view->headerTag()->isHidden());
    EXPECT_EQ(view->headerTag()->text(), QString::fromUtf8("3.5ms \u00B7 -87% TOKENS"));
    // The empty state whose button ran the query is retired, not deleted under it.
    EXPECT_TRUE(empty);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(empty);
}

TEST_F(PlaygroundTest, HitsKeepTheResponsesFusedOrderWithTagsAndScoreBars) {
    rig.store->queryResponse = fusedResponse();
    model = rig.make();
    model->runQuery("q", 1200, false, std::nullopt, "menubar"); // whoever ran it, the tab shows it
    auto view = makeView();
    view->show();
    PlaygroundResults* results = view->results();
    ASSERT_TRUE(results);
    ASSERT_EQ(results->rows().size(), 3u);
    const std::vector<std::string> ids{"sym", "arch", "dec"};
    const QStringList layers{"L3", "L0", "L4"};
    const QStringList tiers{"SUMMARY", "FULL", "TRIMMED"};
    for (size_t i = 0; i < ids.size(); ++i) {
        PlaygroundHitRow* row = results->rows()[i];
        EXPECT_EQ(row->nodeId(), ids[i]);
        EXPECT_EQ(row->rankText(), PT::rankText(int(i) + 1));
        EXPECT_EQ(row->layerTag()->text(), layers[int(i)]);
        EXPECT_EQ(row->tierTag()->text(), tiers[int(i)]);
    }
    EXPECT_EQ(results->hitsLabel()->detail(), std::optional<QString>("3 selected"));
    EXPECT_EQ(results->contextLabel()->detail(), std::optional<QString>("412 TOKENS"));
    EXPECT_EQ(results->contextView()->toPlainText().toStdString(), fusedResponse().assembledContext);
    EXPECT_EQ(results->contextView()->width(), PlaygroundResults::kContextWidth);
    EXPECT_EQ(results->contextView()->textCursor().position(), 0); // the document opens at its top

    // The first row's RRF bar: 0.03 of a 0.06 scale fills half its track; VEC 0 a stub.
    const auto& bars = results->rows()[0]->scoreBars();
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_EQ(bars[0]->valueText(), QStringLiteral("0.030"));
    ASSERT_GT(bars[0]->trackRect().width(), 10);
    EXPECT_DOUBLE_EQ(bars[0]->fillRect().width(), bars[0]->trackRect().width() / 2);
    EXPECT_DOUBLE_EQ(bars[1]->fillRect().width(), bars[1]->trackRect().width());
    EXPECT_DOUBLE_EQ(bars[2]->fillRect().width(), PT::kMinimumFillWidth);
    EXPECT_EQ(bars[1]->valueText(), QStringLiteral("4.271"));
}

TEST_F(PlaygroundTest, SixteenHitsReadOneToSixteenAndTheRowsBelowTheFirstScreenFollowItsPaint) {
    QueryResponse r = fusedResponse();
    r.hits.clear();
    for (int i = 0; i < 16; ++i)
        r.hits.push_back(hitOf("n" + std::to_string(i), MemoryLayer(i % 5), 0.06 - 0.001 * (i % 3)));
    rig.store->queryResponse = r;
    model = rig.make();
    auto view = makeView();
    view->show();
    QCoreApplication::processEvents();
    view->executeQuery();
    PlaygroundResults* results = view->results();
    ASSERT_TRUE(results);
    // A window 800 high cannot show sixteen rows: only the first screen is built at once.
    EXPECT_GT(results->builtRowCount(), 2u);
    EXPECT_LT(results->builtRowCount(), 16u);
    ASSERT_TRUE(processEventsUntil([&] { return results->builtRowCount() == 16; }, 2000));
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(results->rows()[i]->nodeId(), "n" + std::to_string(i));
        EXPECT_EQ(results->rows()[i]->rankText(), QString::asprintf("%02d", int(i) + 1));
    }
}

TEST_F(PlaygroundTest, AResponseWithoutHitsShowsZeroAndItsContext) {
    QueryResponse none;
    none.assembledContext = "";
    rig.store->queryResponse = none;
    model = rig.make();
    auto view = makeView();
    view->executeQuery();
    ASSERT_TRUE(view->results());
    EXPECT_TRUE(view->results()->rows().empty());
    EXPECT_EQ(view->results()->hitsLabel()->detail(), std::optional<QString>("0 selected"));
    EXPECT_TRUE(view->results()->contextView()->toPlainText().isEmpty());
    const auto* hits = view->results()->metrics()->findChild<ElidedLabel*>(QStringLiteral("metric-HITS"));
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->text(), QStringLiteral("0"));
}

TEST_F(PlaygroundTest, CopyButtonsPutTheContextOnTheClipboardWithTheirStatus) {
    rig.store->queryResponse = fusedResponse();
    model = rig.make();
    auto view = makeView();
    view->executeQuery();
    const QString context = QString::fromStdString(fusedResponse().assembledContext);

    QApplication::clipboard()->setText(QStringLiteral("before"));
    view->results()->metrics()->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), context);
    EXPECT_EQ(model->statusMessage(), std::optional<QString>("Copied assembled context (412 tokens)"));

    QApplication::clipboard()->setText(QStringLiteral("before"));
    view->results()->contextCopyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), context);
    EXPECT_EQ(model->statusMessage(), std::optional<QString>("Copied assembled context"));
}

TEST_F(PlaygroundTest, VisualizeBeamsBeamsTheHitsAsPlaygroundAndLeavesForTheGraph) {
    rig.store->queryResponse = fusedResponse();
    model = rig.make();
    model->setSelectedTab(StudioTab::playground);
    MainStudioView frame(*model);
    frame.resize(1240, 800);
    QPointer<PlaygroundView> view = frame.findChild<PlaygroundView*>();
    ASSERT_TRUE(view);
    view->executeQuery();
    model->triggerBeam({"other"}, "studio"); // a newer beam from elsewhere

    view->results()->metrics()->visualizeButton()->click();
    EXPECT_EQ(model->selectedTab(), StudioTab::graph);
    EXPECT_EQ(model->activeBeamAgent(), "playground");
    EXPECT_EQ(model->activeBeamNodeIds(), (std::vector<std::string>{"sym", "arch", "dec"}));
    // The playground whose button switched the tab is retired after the click.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(view);

    // Back on the playground: a fresh view state, the same response.
    model->setSelectedTab(StudioTab::playground);
    view = frame.findChild<PlaygroundView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->queryText(), kInitialQuery);
    ASSERT_TRUE(view->results());
    EXPECT_EQ(view->results()->rows().size(), 3u);

    // "Inspect" focuses the hit's node under the agent "studio".
    view->results()->rows()[1]->inspectButton()->click();
    EXPECT_EQ(model->selectedTab(), StudioTab::graph);
    ASSERT_TRUE(model->selectedNode());
    EXPECT_EQ(model->selectedNode()->id, "arch");
    EXPECT_EQ(model->activeBeamAgent(), "studio");
}

// A control measured while its screen is built sits outside any window yet: its colours
// follow the theme of the window it is then shown in, and every later theme change.
TEST(ThemedPalette, FollowsTheThemeOfTheWindowItIsShownIn) {
    auto* label = new QLabel(QStringLiteral("excerpt"));
    followThemePalette(*label, [](QPalette& palette, const DudurerOdurovu& theme) {
        palette.setColor(QPalette::WindowText, theme.proseInk);
    });
    label->ensurePolished(); // outside any root: the dark palette
    EXPECT_EQ(label->palette().color(QPalette::WindowText), DudurerOdurovu::dark().proseInk);

    ThemeRoot root;
    root.setThemeValue(QVariant::fromValue(DudurerOdurovu::light()));
    auto* holder = new QWidget;
    (new QVBoxLayout(holder))->addWidget(label);
    root.setContent(holder);
    root.show();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), DudurerOdurovu::light().proseInk);

    root.setThemeValue(QVariant::fromValue(DudurerOdurovu::dark()));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), DudurerOdurovu::dark().proseInk);
}
