// The step clock driven tick by tick: marker moves, the column left behind plays, transport, tempo.
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

#include "sequencer/pattern_grid.h"
#include "sequencer/step_clock.h"
#include "test_support.h"
#include "platform/platform.h"

namespace {

struct ClockFixture : ::testing::Test {
    testsupport::RecordingMessages messages;
    ui::Matrix window;
    sequencer::PatternGrid grid{window};
    std::vector<int16_t> triggered;
    std::function<void(int16_t)> onTrigger;
    std::vector<audio::EventTime> dues;
    sequencer::StepClock clock{window, messages.desktop, [this](int16_t c, const audio::EventTime& due) {
                                   triggered.push_back(c);
                                   dues.push_back(due);
                                   if (onTrigger) onTrigger(c);
                               }};

    std::vector<int> visibleMarkers() {
        std::vector<int> out;
        for (int k = 0; k < 32; ++k)
            if (window.Line1[k]->Visible()) out.push_back(k);
        return out;
    }
    void moveMarkerTo(int k) {
        for (auto& line : window.Line1) line->setVisible(false);
        window.Line1[k]->setVisible(true);
    }
};

TEST_F(ClockFixture, FirstTickPlaysColumnZeroTopRowFirstAndShowsMarkerOne) {
    clock.Timer1_Timer();
    EXPECT_EQ(triggered, (std::vector<int16_t>{0, 3}));
    EXPECT_EQ(visibleMarkers(), std::vector<int>{1});
}

TEST_F(ClockFixture, EveryTriggerOfATickIsGivenTheMomentTheTickWasDue) {
    audio::EventGrid grid;
    const audio::EventTime due{
        audio::Clock::time_point{} + std::chrono::seconds(7), &grid, 3, 12, std::chrono::milliseconds(41), {}};
    clock.Timer1_Timer(due);  // column 0: channels 0 and 3
    clock.Timer1_Timer();     // column 1, with no moment: as soon as it can
    ASSERT_EQ(triggered, (std::vector<int16_t>{0, 3}));
    for (const audio::EventTime& d : dues) {
        EXPECT_EQ(d.due, due.due);
        EXPECT_EQ(d.grid, &grid);
        EXPECT_EQ(d.run, 3u);
        EXPECT_EQ(d.step, 12);
    }
    window.Command2[1]->setBackColor(ui::Yellow);
    moveMarkerTo(1);
    clock.Timer1_Timer();
    ASSERT_EQ(dues.size(), 3u);
    EXPECT_EQ(dues[2].due, audio::NoDueTime);
    EXPECT_EQ(dues[2].grid, nullptr);
}

TEST_F(ClockFixture, ARowFilterPassesItsRowsOverAndTheOthersPlayAsBefore) {
    for (auto* row : window.rows()) (*row)[0]->setBackColor(ui::Yellow);
    clock.columnPlayer().setRowFilter([](int row) { return row != 1 && row != 6; });
    clock.Timer1_Timer();
    EXPECT_EQ(triggered, (std::vector<int16_t>{0, 2, 3, 8, 9, 11}));
    clock.columnPlayer().setRowFilter({});
    moveMarkerTo(0);
    clock.Timer1_Timer();
    EXPECT_EQ(triggered.size(), 6u + 8u);
}

TEST_F(ClockFixture, ColumnTriggersEveryActiveRowInRowOrder) {
    window.Command15->click();
    for (auto* row : window.rows()) (*row)[9]->setBackColor(ui::Yellow);
    window.Command4[9]->setBackColor(0x0000FEFFu);  // not exactly yellow: silent
    moveMarkerTo(9);
    clock.Timer1_Timer();
    EXPECT_EQ(triggered, (std::vector<int16_t>{0, 1, 2, 8, 9, 10, 11}));
}

TEST_F(ClockFixture, MarkerThirtyOneWrapsToZeroAndPlaysColumnThirtyOne) {
    window.Command9[31]->setBackColor(ui::Yellow);
    moveMarkerTo(31);
    clock.Timer1_Timer();
    EXPECT_EQ(triggered, std::vector<int16_t>{9});
    EXPECT_EQ(visibleMarkers(), std::vector<int>{0});
}

TEST_F(ClockFixture, ATimelinesTickPlaysTheColumnItNamesWhereverTheMarkerWas) {
    window.Command15->click();
    window.Command9[20]->setBackColor(ui::Yellow);
    window.Command1[31]->setBackColor(ui::Yellow);
    moveMarkerTo(3);
    const audio::EventTime due{audio::Clock::time_point{} + std::chrono::seconds(2), nullptr, 0, 84, {}, {}};
    clock.playColumn(20, due);
    EXPECT_EQ(triggered, std::vector<int16_t>{9});
    EXPECT_EQ(visibleMarkers(), std::vector<int>{21});
    ASSERT_EQ(dues.size(), 1u);
    EXPECT_EQ(dues[0].due, due.due);
    clock.playColumn(31, due);  // the last column: the marker wraps to the first
    EXPECT_EQ(triggered, (std::vector<int16_t>{9, 0}));
    EXPECT_EQ(visibleMarkers(), std::vector<int>{0});
}

TEST_F(ClockFixture, AFullPassPlaysTheDefaultPatternAndReturnsToZero) {
    std::vector<int16_t> expected;
    for (int k = 0; k < 32; ++k) {
        if (k % 8 == 0) expected.push_back(0);
        if (k == 0) expected.push_back(3);
        if (k % 8 == 4) expected.push_back(1);
        clock.Timer1_Timer();
    }
    EXPECT_EQ(triggered, expected);
    EXPECT_EQ(visibleMarkers(), std::vector<int>{0});
}

TEST_F(ClockFixture, NoVisibleMarkerMeansTheTickDoesNothing) {
    for (auto& line : window.Line1) line->setVisible(false);
    clock.Timer1_Timer();
    EXPECT_TRUE(triggered.empty());
    EXPECT_TRUE(visibleMarkers().empty());
}

TEST_F(ClockFixture, StopAndPlayResumeAtTheVisibleMarkerWithoutSkipOrRepeat) {
    window.Command15->click();
    // Column k has row k alone active, so the channels triggered tell the columns played.
    for (int k = 0; k < 8; ++k) (*window.rows()[k])[k]->setBackColor(ui::Yellow);
    window.HScroll1->setValue(100);

    QTest::mouseClick(window.Command12, Qt::LeftButton);
    EXPECT_TRUE(window.Timer1->Enabled());
    EXPECT_EQ(window.Timer1->Interval(), 41);
    clock.Timer1_Timer();
    clock.Timer1_Timer();
    QTest::mouseClick(window.Command13, Qt::LeftButton);
    EXPECT_FALSE(window.Timer1->Enabled());
    QTest::mouseClick(window.Command13, Qt::LeftButton);  // Stop while stopped: nothing changes
    EXPECT_FALSE(window.Timer1->Enabled());
    EXPECT_EQ(visibleMarkers(), std::vector<int>{2});

    QTest::mouseClick(window.Command12, Qt::LeftButton);
    QTest::mouseClick(window.Command12, Qt::LeftButton);  // Play while running keeps running
    EXPECT_TRUE(window.Timer1->Enabled());
    clock.Timer1_Timer();
    EXPECT_EQ(triggered, (std::vector<int16_t>{0, 1, 2}));
    window.Timer1->setEnabled(false);
}

TEST_F(ClockFixture, TempoSliderSetsReadOutAndIntervalWithoutStartingTheClock) {
    struct Case {
        int value;
        const char* shown;
        int interval;
    };
    const Case cases[] = {{180, "Tempo : 60", 121},
                          {170, "Tempo : 70", 111},
                          {100, "Tempo : 140", 41},
                          {61, "Tempo : 179", 2},
                          {60, "Tempo : 180", 1}};
    for (const auto& c : cases) {
        window.HScroll1->setValue(c.value);
        EXPECT_EQ(window.Label1[0]->text().toStdString(), c.shown);
        EXPECT_EQ(window.Timer1->Interval(), c.interval);
        EXPECT_FALSE(window.Timer1->Enabled());
    }
    // Dragging the thumb updates the read-out at every move.
    window.HScroll1->setSliderDown(true);
    window.HScroll1->setSliderPosition(170);
    EXPECT_EQ(window.Label1[0]->text().toStdString(), "Tempo : 70");
    window.HScroll1->setSliderDown(false);
    EXPECT_EQ(window.Timer1->Interval(), 111);
}

// A message box keeps no time from the loop: ticks that come while it is open move the marker and
// play their columns, but open no box of their own. A failure is then shown once until the next
// Play, or until the failing channel's selection changes.
TEST_F(ClockFixture, TicksGoOnUnderAnOpenBoxWhichIsShownOncePerPlay) {
    for (ui::GraphicButton* step : window.Command1) step->setBackColor(ui::Yellow);  // channel 0 on every step
    onTrigger = [&](int16_t c) {
        if (c == 0) messages.desktop.MsgBox(QStringLiteral("Error can't find file: x"));
    };
    int nestedTicks = 0;
    messages.onShow = [&](const QString&) {
        for (int i = 0; i < 3; ++i, ++nestedTicks) clock.Timer1_Timer();
    };
    clock.Command12_Click();
    clock.Timer1_Timer();
    EXPECT_EQ(nestedTicks, 3);
    EXPECT_EQ(messages.texts.size(), 1u) << "a tick opened a box over another";
    // Column 0 starts with channel 0; columns 1 to 3 play under the box; then column 0 goes on.
    EXPECT_EQ(triggered, (std::vector<int16_t>{0, 0, 0, 0, 3}));
    EXPECT_EQ(visibleMarkers(), std::vector<int>{4});

    for (int i = 0; i < 4; ++i) clock.Timer1_Timer();
    EXPECT_EQ(messages.texts.size(), 1u) << "the same failure came back while the loop ran";
    EXPECT_EQ(visibleMarkers(), std::vector<int>{8});

    clock.Command12_Click();  // Play again: shown once more
    clock.Timer1_Timer();
    EXPECT_EQ(messages.texts.size(), 2u);
    window.List1[1]->setListIndex(2);  // another channel's selection: changes nothing for channel 0
    clock.Timer1_Timer();
    EXPECT_EQ(messages.texts.size(), 2u);
    window.List1[0]->setListIndex(2);  // channel 0 selects anew
    clock.Timer1_Timer();
    EXPECT_EQ(messages.texts.size(), 3u);
}

// Outside a tick (a "T" click, an audition) every failure is shown.
TEST_F(ClockFixture, BoxesOutsideTicksAreAlwaysShown) {
    clock.Command12_Click();
    onTrigger = [&](int16_t) { messages.desktop.MsgBox(QStringLiteral("Error can't find file: x")); };
    clock.Timer1_Timer();
    ASSERT_EQ(messages.texts.size(), 1u);
    for (int i = 0; i < 3; ++i) messages.desktop.MsgBox(QStringLiteral("Error can't find file: x"));
    EXPECT_EQ(messages.texts.size(), 4u);
}

}  // namespace
