// The splash closes on any key that produces a character, and on nothing else.
#include <QTest>
#include <gtest/gtest.h>

#include "app/splash.h"

namespace {

// Builds the key events by hand, so the text each one carries comes from the table and not from
// the keyboard layout of the machine. Every row gets a new splash, since one that was accepted
// keeps that result.
TEST(Splash, OnlyKeysThatProduceACharacterCloseIt) {
    struct Case {
        Qt::Key key;
        QString text;
        bool closes;
        // Rows that leave this out are plain key presses.
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    };
    const Case cases[] = {
        {Qt::Key_Return, "\r", true},
        {Qt::Key_Enter, "\r", true},
        {Qt::Key_Escape, "\x1b", true},
        {Qt::Key_Space, " ", true},
        {Qt::Key_A, "a", true},
        {Qt::Key_5, "5", true},
        {Qt::Key_A, "A", true, Qt::ShiftModifier},
        {Qt::Key_Backspace, "\b", true},
        {Qt::Key_Left, "", false},
        {Qt::Key_F1, "", false},
        {Qt::Key_Shift, "", false},
        // X gives Delete the text DEL, and Alt+letter the letter; neither types a character.
        {Qt::Key_Delete, "\x7f", false},
        {Qt::Key_A, "a", false, Qt::AltModifier},
        {Qt::Key_F, "f", false, Qt::AltModifier},
        {Qt::Key_A, "a", false, Qt::MetaModifier},
    };
    for (const auto& c : cases) {
        app::FrmSplash splash;
        splash.show();
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
        QApplication::sendEvent(&splash, &press);
        // Closing means both: the dialog's result is Accepted and the window is hidden.
        EXPECT_EQ(splash.result() == QDialog::Accepted && splash.isHidden(), c.closes)
            << c.key << " modifiers " << c.modifiers.toInt();
    }
}

TEST(Splash, ClicksLeaveItOpen) {
    app::FrmSplash splash;
    splash.show();
    QTest::mouseClick(&splash, Qt::LeftButton, {}, QPoint(10, 10));
    // A click goes to the widget under the pointer, so each child is clicked as well as the window
    // itself.
    for (QWidget* child : splash.findChildren<QWidget*>()) QTest::mouseClick(child, Qt::LeftButton);
    EXPECT_TRUE(splash.isVisible());
}

// The splash is never shown here, so title, size and flags have to be in place once it is
// constructed.
TEST(Splash, HasNoTitleBarButCarriesTheProgramsNameAndTheDesignedSize) {
    app::FrmSplash splash;
    EXPECT_EQ(splash.windowTitle(), QStringLiteral("Quillora"));
    EXPECT_EQ(splash.size(), QSize(704, 117));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
}

}  // namespace
