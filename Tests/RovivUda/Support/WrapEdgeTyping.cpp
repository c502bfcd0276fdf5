/*
 * Sends key presses to a wrapping editor around its right edge and keeps the largest horizontal
 * scroll bar value seen after any of them.
 */
#include "WrapEdgeTyping.hpp"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <algorithm>

namespace zavri::Testing {
namespace {

void press(QPlainTextEdit& editor, QChar letter) {
    // Qt numbers Key_A to Key_Z in sequence, so the sum is right for lowercase a to z.
    const int key = letter == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_A + (letter.toLatin1() - 'a');
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(letter));
    QCoreApplication::sendEvent(&editor, &event);
    QCoreApplication::processEvents();
}

} // namespace

int widestSidewaysScroll(QPlainTextEdit& editor) {
    QCoreApplication::processEvents();
    const int perLine = int(editor.viewport()->width() / QFontMetricsF(editor.font()).horizontalAdvance('b'));
    int widest = 0;
    for (const QString& typed : {QStringLiteral(" o"), QStringLiteral("     o")}) {
        // With perLine 40 the runs have 36 to 41 letters, taking the semicolon from inside the
        // edge to past it.
        for (int letters = std::max(1, perLine - 4); letters <= perLine + 1; ++letters) {
            editor.setPlainText(QString(letters, QLatin1Char('b')) + QLatin1Char(';'));
            editor.moveCursor(QTextCursor::End);
            for (const QChar letter : typed) {
                press(editor, letter);
                widest = std::max(widest, editor.horizontalScrollBar()->value());
            }
        }
    }
    return widest;
}

} // namespace zavri::Testing
