// The About window: one at most, fresh texts on each load, closed by OK, Enter and Esc; and the end
// of the program once both windows are closed.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "program_fixture.h"

namespace {

using About = ProgramFixture;

// Hidden windows are not counted, so a closed About window that still awaits its deletion does not
// add to the result.
int aboutWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("frmAbout") && w->isVisible()) ++n;
    return n;
}

// Three requests, two clicks on the label and one through the menu, come before the count, so a
// request that made a second window would give 2 or 3 instead of 1.
TEST_F(About, LogoAndMenuShowOneWindowWithTheProgramsTexts) {
    startProgram();
    QTest::mouseClick(window().Label3, Qt::LeftButton);
    QTest::mouseClick(window().Label3, Qt::LeftButton);
    window().mloo->trigger();
    EXPECT_EQ(aboutWindows(), 1);
    auto* about = program->about().window();
    ASSERT_TRUE(about);
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About Quillora"));
    EXPECT_EQ(about->lblTitle->text(), QStringLiteral("Quillora"));
    EXPECT_EQ(about->lblVersion->text(), QStringLiteral("Version 1.0"));
    EXPECT_EQ(about->lblDescription->text(), QStringLiteral("Easily browse and audition audio loops"));
    EXPECT_EQ(about->geometry().topLeft(), QPoint(156, 129));  // fixed place, not centred
    // The advance is the width of the whole text set on one line, so a text that is too long for
    // its label in the font in use fails here, and the label's name tells which.
    for (const QLabel* label : {about->lblTitle, about->lblVersion, about->lblDisclaimer, about->lblDescription})
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
            << label->objectName().toStdString();
    about->close();
}

// Each way of closing gets its own newly opened window. The version label is overwritten first, so
// that reading "Version 1.0" after the reopen shows that loading set the text again.
TEST_F(About, OkEnterAndEscCloseItAndAReopenLoadsAfresh) {
    startProgram();
    const std::function<void(app::FrmAbout*)> closers[] = {
        [](app::FrmAbout* a) { QTest::mouseClick(a->cmdOK, Qt::LeftButton); },
        [](app::FrmAbout* a) { QTest::keyClick(a, Qt::Key_Return); },
        [](app::FrmAbout* a) { QTest::keyClick(a, Qt::Key_Escape); },
        [](app::FrmAbout* a) { a->close(); },
    };
    for (const auto& closeIt : closers) {
        window().mloo->trigger();
        // A QPointer becomes null when its object is destroyed, so the check after closing never
        // touches a deleted window.
        QPointer<app::FrmAbout> about = program->about().window();
        ASSERT_TRUE(about);
        about->lblVersion->setText(QStringLiteral("stale"));
        closeIt(about);
        // No event loop runs in this test, so a deferred deletion would stay queued; it has to be
        // delivered by hand before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(about.isNull()) << "closing must unload the window";
        EXPECT_EQ(aboutWindows(), 0);
        window().mloo->trigger();
        EXPECT_EQ(program->about().window()->lblVersion->text(), QStringLiteral("Version 1.0"));
        program->about().window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(About, TheClockKeepsRunningWhileItIsOpen) {
    startProgram();
    window().Command12->click();
    window().mloo->trigger();
    EXPECT_TRUE(window().Timer1->Enabled());
    // The tick handler is called directly, so one step is taken without waiting out an interval.
    program->clock().Timer1_Timer();
    EXPECT_TRUE(window().Line1[1]->Visible());
    program->about().window()->close();
    window().Command13->click();
}

// Both single shots fire only once exec() runs: the main window closes first, and about 50 ms
// later the About window's state is noted before it is closed too.
TEST_F(About, ProgramRunsUntilBothWindowsAreClosed) {
    startProgram();
    window().show();
    window().mloo->trigger();
    bool aboutStayed = false, timedOut = false;
    QTimer::singleShot(0, [&] { window().close(); });
    QTimer::singleShot(50, [&] {
        aboutStayed = program->about().window() && program->about().window()->isVisible();
        program->about().window()->close();
    });
    // If the loop does not end by itself, this timer quits it after 5 seconds, so the test fails
    // instead of hanging.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    guard.start(5000);
    // The event loop must end by itself once the About window is closed too.
    QApplication::exec();
    EXPECT_TRUE(aboutStayed) << "closing the main window closed the About window";
    EXPECT_FALSE(timedOut) << "the program did not end after both windows closed";
    EXPECT_FALSE(window().Timer1->Enabled());
}

// A fixed dialog with a close button only; asked for while minimised, it comes back.
TEST_F(About, FixedDialogThatARequestBringsBackFromMinimised) {
    startProgram();
    window().show();
    window().mloo->trigger();
    auto* about = program->about().window();
    ASSERT_TRUE(about);
    const Qt::WindowFlags flags = about->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint) << "the window manager would add its own buttons";
    // The two hints are tested as one mask, so either of them being set fails the check.
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(about->minimumSize(), about->maximumSize());

    for (const std::function<void()>& ask : std::initializer_list<std::function<void()>>{
             [&] { window().mloo->trigger(); }, [&] { QTest::mouseClick(window().Label3, Qt::LeftButton); }}) {
        about->showMinimized();
        // Without this check, a window that was never minimised would pass the checks below
        // whatever the request did.
        ASSERT_TRUE(about->isMinimized());
        ask();
        // The pointer is compared because a replacement window would also be visible and not
        // minimised.
        EXPECT_EQ(program->about().window(), about) << "a second window was made";
        EXPECT_FALSE(about->isMinimized());
        EXPECT_TRUE(about->isVisible());
    }
    about->close();
}

}  // namespace
