#pragma once
// The whole program offscreen (the pattern tests' fixture), with the clock that tells bursts of
// keys apart driven by the test, and helpers for what a user does to the window.
#include <QTest>
#include <QWheelEvent>

#include "../pattern/pattern_fixture.h"
#include "edit/edit_history.h"

struct EditFixture : PatternFixture {
    qint64 clockMs = 0;

    void startEditing() {
        startPatternProgram();
        program->edits().setClock([this] { return clockMs; });
    }
    edit::EditHistory& edits() { return program->edits(); }

    // The menu's text without its access-key marker.
    static QString text(const QAction* action) { return QString(action->text()).remove(QLatin1Char('&')); }

    static void wheel(QWidget* widget, int notches) {
        const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
        QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(widget, &event);
    }
    static void drag(ui::ScrollBar* bar, std::initializer_list<int> positions) {
        bar->setSliderDown(true);
        for (int p : positions) bar->setSliderPosition(p);
        bar->setSliderDown(false);
    }
    static void clickItem(QAbstractItemView* list, int row) {
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
    static void doubleClickItem(QAbstractItemView* list, int row) {
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Every slot's sound has ended: the offline device rendered until nothing plays.
    void renderUntilQuiet() {
        for (int block = 0; block < 2000 && anySlotPlaying(); ++block) sound.device->render(4800);
    }
    bool anySlotPlaying() {
        for (int16_t s = 0; s <= 30; ++s)
            if (program->sound().SlotStatus(s) == audio::StatusPlaying) return true;
        return false;
    }
};
