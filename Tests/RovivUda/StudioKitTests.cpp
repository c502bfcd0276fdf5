// What every screen and form shares: the supersede sheet host (one sheet per node), the
// citations field, the forms' text rules, the live secret scan of a form's texts, the memory
// tags and the case rule of the search fields.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

#include "DirozIzoz/Models.hpp"
#include "StudioKit/FormCitations.hpp"
#include "StudioKit/FormSecretScan.hpp"
#include "StudioKit/FormTexts.hpp"
#include "StudioKit/MemoryTags.hpp"
#include "StudioKit/SearchText.hpp"
#include "StudioKit/SupersedeSheetHost.hpp"

using namespace zavri;

namespace {

const std::string kAwsKey = "AKIAIOSFODNN7EXAMPLE";
const std::string kAwsKey2 = "AKIAI44QH8DHBEXAMPLE";

MemoryNode nodeWithId(const std::string& id) {
    MemoryNode n;
    n.id = id;
    n.label = "label " + id;
    return n;
}

} // namespace

TEST(SupersedeSheetHost, OneSheetPerNodeAndTheTargetIsForgottenWhenItCloses) {
    QWidget hostWidget;
    SupersedeSheetHost host(&hostWidget);
    int built = 0;
    QPointer<QDialog> last;
    host.setSheetBuilder([&](const SupersedeTargetBox& target, QWidget* parent) {
        ++built;
        last = new QDialog(parent);
        last->setObjectName(QString::fromStdString(target.id()));
        return last.data();
    });

    host.setTarget(SupersedeTargetBox{nodeWithId("a")});
    ASSERT_TRUE(last);
    QPointer<QDialog> first = last;
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);

    // The same node again (even a fresher copy of it): the open sheet stays, none is stacked.
    MemoryNode fresher = nodeWithId("a");
    fresher.label = "edited meanwhile";
    host.setTarget(SupersedeTargetBox{fresher});
    EXPECT_EQ(built, 1);
    EXPECT_EQ(host.sheet(), first.data());

    // Another node replaces the sheet.
    host.setTarget(SupersedeTargetBox{nodeWithId("b")});
    EXPECT_EQ(built, 2);
    ASSERT_TRUE(host.target());
    EXPECT_EQ(host.target()->id(), "b");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);

    // Closing the sheet (its own buttons or the window system) forgets the target; the next
    // request opens a new sheet.
    last->reject();
    EXPECT_FALSE(host.target());
    EXPECT_FALSE(host.sheet());
    host.setTarget(SupersedeTargetBox{nodeWithId("b")});
    EXPECT_EQ(built, 3);
    EXPECT_TRUE(last->isVisible());

    host.setTarget(std::nullopt);
    EXPECT_FALSE(host.sheet());
}

TEST(FormCitations, ParseSplitsAtCommasTrimsAndDropsEmptyPieces) {
    struct Case {
        const char* field;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {" , ,\n, ", {}},
        {"a, , b,,", {"a", "b"}},
        {"one, two", {"one", "two"}},
        {" docs/a.md ,docs/a.md", {"docs/a.md", "docs/a.md"}}, // duplicates kept, in order
        {"\tPR #12\n", {"PR #12"}},
        {"ADR-7; see notes", {"ADR-7; see notes"}},
    };
    for (const Case& c : cases) EXPECT_EQ(FormCitations::parse(QString::fromUtf8(c.field)), c.expected) << c.field;
}

TEST(FormCitations, JoinIsWhatParseReadsBack) {
    EXPECT_EQ(FormCitations::join({}), QString());
    EXPECT_EQ(FormCitations::join({"one", "two"}), QStringLiteral("one, two"));
    EXPECT_EQ(FormCitations::parse(FormCitations::join({"a", "b c", "d"})),
              (std::vector<std::string>{"a", "b c", "d"}));
}

// The remember form and the popover's quick note name a memory's path by the same rule:
// the whole title lower-cased as one text (a final capital sigma becomes the final form),
// only U+0020 turned into dashes.
TEST(FormTexts, TitlePathLowerCasesTheWholeTitleAndDashesOnlySpaces) {
    struct Case {
        std::string title, path;
    };
    for (const Case& c : std::vector<Case>{{"Use WAL Mode", "memory/use-wal-mode"},
                                           {"tab\tand\u00A0no-break", "memory/tab\tand\u00A0no-break"},
                                           {"\u039F\u0394\u039F\u03A3 Plan", "memory/\u03BF\u03B4\u03BF\u03C2-plan"}})
        EXPECT_EQ(FormTexts::titlePath("memory", c.title), c.path) << c.title;
}

TEST(FormTexts, TrimmedDropsWhiteSpaceAndLineBreaksAroundTheText) {
    EXPECT_EQ(FormTexts::trimmed(QStringLiteral(" \t Use WAL\n\u2028")), "Use WAL");
    EXPECT_EQ(FormTexts::trimmed(QStringLiteral(" \n\u00A0")), "");
}

TEST(SearchText, AWordTypedWholeIsFoundInsideALongerOne) {
    // A capital sigma ending what was typed lower-cases as it does inside a word, not to the
    // final form: "ΟΔΟΣ" is found in "ΟΔΟΣΗΜΑΝΣΗ".
    const QString typed = SearchText::lowercased(QString::fromUtf8("\u039F\u0394\u039F\u03A3"));
    const QString text = SearchText::lowercased(
        QString::fromUtf8("\u039F\u0394\u039F\u03A3\u0397\u039C\u0391\u039D\u03A3\u0397"));
    EXPECT_TRUE(text.contains(typed)) << typed.toStdString();
    EXPECT_EQ(SearchText::lowercased(QStringLiteral("MiXeD Case")), QStringLiteral("mixed case"));
}

TEST(FormSecretScan, ACredentialRepeatedAcrossTextsIsOneFinding) {
    // The summary filled from the label repeats the key: one credential, one finding.
    FormSecretScan repeated = FormSecretScan::of({"key " + kAwsKey, "key " + kAwsKey, "body"});
    EXPECT_EQ(repeated.count(), 1);
    EXPECT_FALSE(repeated.clean());
    ASSERT_EQ(repeated.redacted.size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_EQ(repeated.redacted[size_t(i)].find(kAwsKey), std::string::npos);
        EXPECT_NE(repeated.redacted[size_t(i)].find("[REDACTED:"), std::string::npos);
    }
    EXPECT_EQ(repeated.redacted[2], "body");

    // Two keys are two findings, wherever they stand, even where the scanner's masked
    // excerpts of them read alike.
    EXPECT_EQ(FormSecretScan::of({kAwsKey, "", "and " + kAwsKey2}).count(), 2);
    EXPECT_EQ(FormSecretScan::of({kAwsKey, kAwsKey2}).count(), 2);
    EXPECT_EQ(FormSecretScan::of({kAwsKey + " " + kAwsKey2}).count(), 2);
    EXPECT_TRUE(FormSecretScan::of({"plain", "", "text"}).clean());
}

TEST(MemoryTags, TextsAndTones) {
    using Tone = VozudodTag::Tone;
    const std::pair<MemoryLayer, Tone> layers[] = {{MemoryLayer::l0, Tone::accent},
                                                   {MemoryLayer::l1, Tone::ink},
                                                   {MemoryLayer::l2, Tone::ink},
                                                   {MemoryLayer::l3, Tone::neutral},
                                                   {MemoryLayer::l4, Tone::accent}};
    for (auto [layer, tone] : layers) {
        EXPECT_EQ(MemoryTags::layer(layer).text, QString::fromLatin1(rawValue(layer).data()));
        EXPECT_EQ(MemoryTags::layer(layer).tone, tone);
    }
    const std::tuple<MemoryStatus, const char*, Tone> statuses[] = {
        {MemoryStatus::accepted, "ACCEPTED", Tone::accent},
        {MemoryStatus::proposed, "PROPOSED", Tone::ink},
        {MemoryStatus::recorded, "RECORDED", Tone::neutral},
        {MemoryStatus::superseded, "SUPERSEDED", Tone::muted}};
    for (auto [status, text, tone] : statuses) {
        EXPECT_EQ(MemoryTags::status(status).text, QString::fromLatin1(text));
        EXPECT_EQ(MemoryTags::status(status).tone, tone);
    }
}
