// Selectable text: it wraps to the width offered (taller when narrower, the extra line
// spacing added between lines), shows markup as typed, and a drag selects what Ctrl+C copies.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "Platform/Fonts.hpp"
#include "StudioKit/SelectableText.hpp"

using namespace zavri;

TEST(SelectableText, WrapsToTheWidthAndSpacesItsLines) {
    const QString text = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");
    SelectableText plain(text, Fonts::mono(10), &DudurerOdurovu::ink);
    SelectableText spaced(text, Fonts::mono(10), &DudurerOdurovu::ink, 1, 3);
    const int oneLine = plain.heightForWidth(2000);
    EXPECT_GT(plain.heightForWidth(80), 3 * oneLine - 3);
    EXPECT_EQ(spaced.heightForWidth(2000), oneLine);
    // n lines get n - 1 gaps of 3.
    const int lines = (plain.heightForWidth(80) + oneLine / 2) / oneLine;
    EXPECT_NEAR(spaced.heightForWidth(80), plain.heightForWidth(80) + 3 * (lines - 1), 1);
    // A line break starts a new line.
    SelectableText broken(QStringLiteral("a\nb"), Fonts::mono(10), &DudurerOdurovu::ink);
    EXPECT_NEAR(broken.heightForWidth(2000), 2 * oneLine, 1);
    // A larger font measures again.
    broken.setFont(Fonts::mono(20));
    EXPECT_GT(broken.heightForWidth(2000), 3 * oneLine);
}

TEST(SelectableText, ADragSelectsAndCopyTakesTheSelection) {
    SelectableText text(QStringLiteral("<b>bold</b> as typed"), Fonts::mono(10), &DudurerOdurovu::ink);
    text.resize(600, text.heightForWidth(600));
    text.show();
    EXPECT_EQ(text.plainText(), "<b>bold</b> as typed");
    EXPECT_TRUE(text.selectedText().isEmpty());
    const QPointF start(0, text.height() / 2.0), end(599, text.height() / 2.0);
    auto mouse = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, text.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&text, &event);
    };
    mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
    mouse(QEvent::MouseMove, end, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, end, Qt::NoButton);
    EXPECT_EQ(text.selectedText(), "<b>bold</b> as typed");
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QCoreApplication::sendEvent(&text, &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "<b>bold</b> as typed");
}
