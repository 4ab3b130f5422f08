// Play and Stop from the keyboard anywhere in the window, without taking Space or Return from the
// focused control.
#include <QShortcut>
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
    for (QWidget* focus :
         std::initializer_list<QWidget*>{w.List1[3], w.cmdBuffer[1], w.hsbVolume[8], w.File1, w.Command15}) {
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

TEST_F(Shortcuts, CtrlTOpensTheOneTempoWindowAndNoKeyServesTwoCommands) {
    startPatternProgram();
    auto& w = window();
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(program->tempoDialog(), nullptr) << "made only when asked for";
    QTest::keyClick(w.List1[3], Qt::Key_T, Qt::ControlModifier);
    sequencer::TempoDialog* tempo = program->tempoDialog();
    ASSERT_NE(tempo, nullptr);
    EXPECT_TRUE(tempo->isVisible());
    tempo->hide();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.mnuTempo->trigger();
    EXPECT_EQ(program->tempoDialog(), tempo) << "the same window again";
    EXPECT_TRUE(tempo->isVisible());
    EXPECT_FALSE(w.Timer1->Enabled());
    tempo->hide();

    // Every key of the window's menus and shortcuts names one command.
    QList<QKeySequence> keys;
    for (QAction* a : w.findChildren<QAction*>())
        if (!a->shortcut().isEmpty()) keys.append(a->shortcut());
    for (QShortcut* s : w.findChildren<QShortcut*>()) keys.append(s->key());
    EXPECT_TRUE(keys.contains(QKeySequence(Qt::CTRL | Qt::Key_T)));
    EXPECT_TRUE(keys.contains(QKeySequence(Qt::Key_F5)));
    for (const QKeySequence& k : keys) EXPECT_EQ(keys.count(k), 1) << k.toString().toStdString();
    w.hide();
}

}  // namespace
