// Fonts sized in logical pixels and the line-capped, elided label.
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "Platform/Panels.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QLabel>
#include <QTimer>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace zavri;

TEST(Fonts, SizesAreLogicalPixels) {
    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    for (double size : {9.5, 10.5, 12.0, 12.5, 15.5}) {
        EXPECT_NEAR(Fonts::sys(size).pointSizeF() * dpi / 72.0, size, 1e-6) << size;
        EXPECT_NEAR(Fonts::mono(size).pointSizeF() * dpi / 72.0, size, 1e-6) << size;
    }
    // Every letter of the monospaced design is equally wide; the system font's are not.
    const QFontMetricsF mono(Fonts::mono(10));
    const QFontMetricsF sys(Fonts::sys(10));
    EXPECT_DOUBLE_EQ(mono.horizontalAdvance("iiii"), mono.horizontalAdvance("MMMM"));
    EXPECT_LT(sys.horizontalAdvance("iiii"), sys.horizontalAdvance("MMMM"));
    EXPECT_EQ(Fonts::sys(12, QFont::Medium).weight(), QFont::Medium);
    EXPECT_NEAR(Fonts::tracked(Fonts::mono(9.5), 1.1).letterSpacing(), 1.1, 1.0 / 64);
    EXPECT_EQ(Fonts::tracked(Fonts::mono(9.5), 1.1).letterSpacingType(), QFont::AbsoluteSpacing);
}

TEST(ElidedLabel, OneLineCutsAtTheEndOrInTheMiddle) {
    ElidedLabel label("/Users/someone/Projects/a-long-repository-name/src/main.cpp");
    label.setFont(Fonts::mono(10));
    const double width = QFontMetricsF(label.font()).horizontalAdvance("/Users/someone/Pro");
    const QStringList tail = label.visibleLines(width);
    ASSERT_EQ(tail.size(), 1);
    EXPECT_TRUE(tail[0].endsWith(QChar(0x2026))) << tail[0].toStdString();
    EXPECT_TRUE(tail[0].startsWith("/Users")) << tail[0].toStdString();
    label.setElideMode(Qt::ElideMiddle);
    const QStringList middle = label.visibleLines(width);
    EXPECT_TRUE(middle[0].contains(QChar(0x2026)));
    EXPECT_TRUE(middle[0].startsWith("/Us") && middle[0].endsWith("cpp")) << middle[0].toStdString();
    // Text that fits stays whole; line breaks never make a second line.
    label.setText("a\nb");
    EXPECT_EQ(label.visibleLines(500), QStringList{"a b"});
}

TEST(ElidedLabel, CapsTheNumberOfLines) {
    const QString text = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
    ElidedLabel label(text);
    label.setFont(Fonts::sys(12));
    label.setMaximumLines(2);
    const QFontMetricsF metrics(label.font());
    const double width = metrics.horizontalAdvance("one two three fo");
    const QStringList lines = label.visibleLines(width);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("one two"));
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    EXPECT_EQ(label.heightForWidth(static_cast<int>(width)), static_cast<int>(std::ceil(metrics.height() * 2)));

    label.setMaximumLines(0);
    const QStringList all = label.visibleLines(width);
    EXPECT_GT(all.size(), 2);
    EXPECT_EQ(all.join(' '), text);
    EXPECT_FALSE(all.last().contains(QChar(0x2026)));

    // Explicit line breaks count as lines.
    label.setText("first\nsecond\nthird");
    label.setMaximumLines(2);
    EXPECT_EQ(label.visibleLines(400), (QStringList{"first", "second third"}));
}

// What the drawn lines show whole: everything when nothing is cut; up to the last line's start
// when the last allowed line ends in an ellipsis; nothing of a one-line label that is cut.
TEST(ElidedLabel, TellsHowMuchOfTheTextItShowsWhole) {
    const QString words = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
    const QFont font = Fonts::sys(12);
    const double narrow = QFontMetricsF(font).horizontalAdvance("one two three fo");
    struct Case {
        QString text;
        int lines;
        double width;
        qsizetype whole;
    };
    const std::vector<Case> cases{
        {words, 0, narrow, words.size()},
        {words, 2, 2000, words.size()},
        {"first\nsecond\nthird", 2, 400, QString("first\nsecond\nthird").size()}, // the rest fits the last line
        {words, 1, narrow, 0},
        {"a\nb", 1, 500, 3},
    };
    for (const Case& c : cases) {
        ElidedLabel label(c.text);
        label.setFont(font);
        label.setMaximumLines(c.lines);
        EXPECT_EQ(label.wholeLength(c.width), c.whole) << c.text.toStdString() << " in " << c.lines << " lines";
    }
    // Cut after two lines: the first is shown whole, the second ends in an ellipsis.
    ElidedLabel label(words);
    label.setFont(font);
    label.setMaximumLines(2);
    const QStringList lines = label.visibleLines(narrow);
    ASSERT_EQ(lines.size(), 2);
    ASSERT_TRUE(lines[1].endsWith(QChar(0x2026)));
    const qsizetype whole = label.wholeLength(narrow);
    EXPECT_TRUE(words.left(whole).trimmed() == lines[0]) << words.left(whole).toStdString();
}

// The folder panel shows its message inside the dialog (a window title is invisible where no
// window manager draws one) and opens in the user's home, not the process's working folder.
TEST(DialogPanels, FolderPanelShowsItsMessageInsideAndOpensAtHome) {
    zavri::DialogPanels panels;
    QString shownMessage, shownFolder, acceptText;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        if (auto* prompt = dialog->findChild<QLabel*>("panel-message")) shownMessage = prompt->text();
        shownFolder = dialog->directory().absolutePath();
        acceptText = dialog->labelText(QFileDialog::Accept);
        dialog->reject();
    });
    EXPECT_FALSE(
        panels.chooseFolder("Select a local repository or project directory to index into Zavri.", "Index Folder"));
    EXPECT_EQ(shownMessage, "Select a local repository or project directory to index into Zavri.");
    EXPECT_EQ(shownFolder, QDir(QDir::homePath()).absolutePath());
    EXPECT_EQ(acceptText, "Index Folder");
}
