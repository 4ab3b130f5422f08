// Every text of the three windows (main window, splash, About) fits its box in the fonts the program
// asks for, and those fonts are installed: run at the default scale and, through QT_SCALE_FACTOR,
// at 1.25, 1.5 and 2.
#include <QAbstractButton>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "app/splash.h"
#include "program_fixture.h"
#include "platform/fonts.h"

namespace {

using TextFit = ProgramFixture;

// QFontInfo reports the family that was really matched, not the one asked for, so a font that is
// not installed shows up here under the name of its substitute.
bool installedFamily(const QFont& font) {
    const QString got = QFontInfo(font).family();
    return got == QString::fromLatin1(ui::fonts::Sans) || got == QString::fromLatin1(ui::fonts::SansNarrow);
}

// Checks every label, button, list item and menu entry under `top`.
void expectTextsFit(QWidget* top) {
    for (QLabel* label : top->findChildren<QLabel*>()) {
        // isVisibleTo asks whether the label would show if `top` did, so labels hidden on purpose
        // are left out.
        if (label->text().isEmpty() || !label->isVisibleTo(top)) continue;
        SCOPED_TRACE(label->objectName().toStdString() + " \"" + label->text().toStdString() + "\"");
        EXPECT_TRUE(installedFamily(label->font())) << QFontInfo(label->font()).family().toStdString();
        const QRect box = label->contentsRect();
        const QRect needed = label->fontMetrics().boundingRect(box, int(label->alignment()), label->text());
        // The advance measures the text as one line, so a text that fits only when wrapped fails.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), box.width());
        EXPECT_LE(label->fontMetrics().height(), box.height() + 1);  // descenders may touch the edge
        EXPECT_TRUE(box.adjusted(0, -1, 0, 1).contains(needed)) << needed.width() << "x" << needed.height();
    }
    for (QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
        if (button->text().isEmpty()) continue;
        SCOPED_TRACE(button->objectName().toStdString() + " \"" + button->text().toStdString() + "\"");
        EXPECT_TRUE(installedFamily(button->font())) << QFontInfo(button->font()).family().toStdString();
        QString text = button->text();
        // The ampersand marks the access key and is not drawn; "&Quit" takes the width of "Quit".
        text.remove(QLatin1Char('&'));
        // The face inside its 2-pixel edge.
        EXPECT_LE(button->fontMetrics().horizontalAdvance(text), button->width() - 4);
        // Two pixels go at the top and two at the bottom, so a button 24 pixels high leaves 20 for
        // its text.
        EXPECT_LE(button->fontMetrics().height(), button->height() - 4);
    }
    for (QListWidget* list : top->findChildren<QListWidget*>()) {
        SCOPED_TRACE(list->objectName().toStdString());
        EXPECT_TRUE(installedFamily(list->font())) << QFontInfo(list->font()).family().toStdString();
        const QRect viewport = list->viewport()->rect();
        for (int i = 0; i < list->count(); ++i) {
            // The rectangle is in viewport coordinates, which allows the comparison with the
            // viewport below.
            const QRect r = list->visualItemRect(list->item(i));
            SCOPED_TRACE(list->item(i)->text().toStdString());
            EXPECT_LE(list->fontMetrics().horizontalAdvance(list->item(i)->text()), r.width());
            // Rows scrolled out of sight are checked for width only; a row that shows at all has
            // to show whole.
            if (r.intersects(viewport)) {
                EXPECT_TRUE(viewport.contains(r)) << "a row is cut by the list's edge";
            }
        }
    }
}

// Measures after the window is exposed, when its controls have their final fonts and sizes.
TEST_F(TextFit, EveryTextOfTheMainWindowFits) {
    startProgram();
    window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    // Makes sure the scale asked for is in force; otherwise a run meant for 1.5 could pass by
    // measuring the default scale again.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        ASSERT_DOUBLE_EQ(window().devicePixelRatioF(), qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    }
    expectTextsFit(&window());
    // The tempo read-out at its longest.
    window().HScroll1->setValue(60);
    expectTextsFit(&window());
    // Menus: the bar and each menu's items in an installed family, each item wide enough.
    QMenuBar* bar = window().menuBar();
    EXPECT_TRUE(installedFamily(bar->font())) << QFontInfo(bar->font()).family().toStdString();
    for (QMenu* menu : {window().m, window().mnuh}) {
        QString title = menu->title();
        title.remove(QLatin1Char('&'));
        EXPECT_LE(bar->fontMetrics().horizontalAdvance(title), bar->actionGeometry(menu->menuAction()).width());
        EXPECT_TRUE(installedFamily(menu->font()));
        // The menu is never opened here, so its style and font have to be applied before its
        // entries are measured.
        menu->ensurePolished();
        for (QAction* action : menu->actions()) {
            QString text = action->text();
            text.remove(QLatin1Char('&'));
            EXPECT_LE(menu->fontMetrics().horizontalAdvance(text), menu->actionGeometry(action).width())
                << text.toStdString();
        }
    }
}

// The splash stands on its own and is checked before any program exists. The About window belongs
// to the program and is created through its menu entry, so its pointer is asserted before use.
TEST_F(TextFit, EveryTextOfTheSplashAndTheAboutWindowFits) {
    app::FrmSplash splash;
    splash.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    expectTextsFit(&splash);

    startProgram();
    window().mloo->trigger();
    auto* about = program->about().window();
    ASSERT_TRUE(about);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    expectTextsFit(about);
    about->close();
}

}  // namespace
