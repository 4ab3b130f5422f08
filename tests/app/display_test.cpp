// Started with no display the program says so in one line, with Qt's own reason, and ends with exit
// code 1.
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

// Runs the built program as a child process, once per case, because what is checked is visible
// only from outside: how the process ended, its exit code and what it wrote to standard error.
TEST(NoDisplay, OneClearLineAndExitCodeOne) {
    struct Case {
        const char* name;
        const char* display;
        const char* why;
    };
    for (const Case c :
         {Case{"unset", nullptr, "DISPLAY and WAYLAND_DISPLAY are not set (qt.qpa.xcb: could not connect to display"},
          Case{"no server", ":4711",
               "cannot connect to the X display \":4711\" (qt.qpa.xcb: could not connect to display :4711"}}) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With all three names gone, the display or Qt platform of the machine running the tests
        // cannot decide the outcome. DISPLAY alone is put back, and only for the case that names
        // one.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        if (c.display) env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QUILLORA_PROGRAM), {});
        // An assertion, because the exit code and the output mean nothing while the process still
        // runs.
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "it crashed or aborted";
        EXPECT_EQ(program.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        // Dropping empty parts discards the piece after the last newline, so "text\n" counts as
        // one line.
        const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << err.toStdString();
        EXPECT_TRUE(
            lines[0].startsWith(QStringLiteral("Quillora needs a graphical display: ") + QString::fromLatin1(c.why)))
            << err.toStdString();
        // With the opening bracket inside `why`, this leaves the rest of Qt's wording free.
        EXPECT_TRUE(lines[0].endsWith(QLatin1Char(')'))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("Reinstalling"))) << err.toStdString();
    }
}

}  // namespace
