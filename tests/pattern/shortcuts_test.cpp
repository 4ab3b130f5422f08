// Play and Stop from the keyboard anywhere in the window, without taking Space or Return from the
// focused control.
#include <QTest>

#include "pattern_fixture.h"

namespace {

using Shortcuts = PatternFixture;

TEST_F(Shortcuts, F5PlaysAndF6StopsWhateverHasTheFocus) {
    startPatternProgram();
    auto& w = window();
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    for (QWidget* focus : std::initializer_list<QWidget*>{w.List1[3], w.cmdBuffer[1], w.hsbVolume[8], w.File1, w.Command15}) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_F5);
        EXPECT_TRUE(w.Timer1->Enabled()) << focus->objectName().toStdString();
        EXPECT_EQ(w.Timer1->Interval(), 41);
        QTest::keyClick(focus, Qt::Key_F6);
        EXPECT_FALSE(w.Timer1->Enabled()) << focus->objectName().toStdString();
    }
    // Space still presses the focused button: Reset Matrix clears the grid, and the clock stays.
    w.Command15->setFocus();
    QTest::keyClick(w.Command15, Qt::Key_Space);
    EXPECT_EQ(w.Command1[0]->BackColor(), ui::Blue);
    EXPECT_FALSE(w.Timer1->Enabled());
    w.hide();
}

}  // namespace
