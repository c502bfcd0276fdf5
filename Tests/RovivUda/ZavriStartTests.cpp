// Starting the desktop program where it cannot show a window.
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

TEST(ZavriStart, WithoutADisplaySaysSoInOneLineAndFails) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too, because an inherited value such as offscreen would let Qt start
    // without a display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    QProcess zavri;
    zavri.setProcessEnvironment(env);
    zavri.start(ZAVRI_DESKTOP_BINARY, {});
    ASSERT_TRUE(zavri.waitForFinished(30000));
    // A program ended by a signal, as by abort(), reports CrashExit, so this tells a deliberate
    // exit from a crash.
    EXPECT_EQ(zavri.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(zavri.exitCode(), 0);
    const QString err = QString::fromUtf8(zavri.readAllStandardError());
    EXPECT_TRUE(err.startsWith("zavri: no display")) << err.toStdString();
    // One newline, together with the expected start, means that nothing else was printed, such as
    // Qt's own plugin messages.
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    EXPECT_TRUE(zavri.readAllStandardOutput().isEmpty());
}

// A DISPLAY naming an X server that is not there: the same one line, not Qt's abort.
TEST(ZavriStart, WithADisplayThatDoesNotAnswerSaysSoInOneLineAndFails) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these two, DISPLAY is the only setting left that points to a display.
    for (const char* name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    env.insert("DISPLAY", ":987");
    QProcess zavri;
    zavri.setProcessEnvironment(env);
    zavri.start(ZAVRI_DESKTOP_BINARY, {});
    ASSERT_TRUE(zavri.waitForFinished(30000));
    EXPECT_EQ(zavri.exitStatus(), QProcess::NormalExit);
    // Stricter than the test above, which accepts any code but 0.
    EXPECT_EQ(zavri.exitCode(), 1);
    const QString err = QString::fromUtf8(zavri.readAllStandardError());
    EXPECT_TRUE(err.startsWith("zavri: no display: no X server answers at DISPLAY=:987")) << err.toStdString();
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
}
