// The Tempo window: beats per minute from the slider, the slider from a typed tempo or from taps.
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "sequencer/step_clock.h"
#include "sequencer/tempo_dialog.h"
#include "test_support.h"

namespace {

struct TempoFixture : ::testing::Test {
    testsupport::RecordingMessages messages;
    ui::Matrix window;
    std::vector<int16_t> triggered;
    sequencer::StepClock clock{window, messages.desktop,
                               [this](int16_t c, const audio::EventTime&) { triggered.push_back(c); }};
    qint64 now = 100000;
    sequencer::TempoDialog dialog{window, [this] { return now; }};

    TempoFixture() { window.HScroll1->setValue(100); }  // the start sequence's tempo: 41 ms steps

    // Types a tempo into the field and presses Return, as a user would.
    void type(const QString& text) {
        QLineEdit* edit = dialog.bpm->findChild<QLineEdit*>();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    void tapAt(qint64 ms) {
        now = ms;
        QTest::mouseClick(dialog.tap, Qt::LeftButton);
    }
};

TEST(TempoArithmetic, BeatsPerMinuteOfAStepAndTheNearestStepOfATempo) {
    // 15000 / step ms: a sixteenth note a step.
    EXPECT_DOUBLE_EQ(sequencer::bpmForStepMs(41), 15000.0 / 41);
    EXPECT_DOUBLE_EQ(sequencer::bpmForStepMs(125), 120.0);
    EXPECT_DOUBLE_EQ(sequencer::bpmForStepMs(1), 15000.0);
    const struct {
        double bpm;
        int slider;
    } cases[] = {
        {15000.0 / 41, 100},  // exact
        {365.0, 100},         // 41.10 ms: nearest 41
        {357.0, 101},         // 42.02 ms: nearest 42
        {124.0, 180},         // 120.97 ms: the slowest step, 121 ms
        {120.0, 180},         // 125 ms is slower than the clock goes: its slowest
        {15000.0, 60},        // 1 ms, the fastest
        {40000.0, 60},        // faster than the clock goes: its fastest
        {0.0, 180},          {-5.0, 180},
    };
    for (const auto& c : cases) EXPECT_EQ(sequencer::sliderForBpm(c.bpm), c.slider) << c.bpm;
}

TEST_F(TempoFixture, ShowsTheSlidersTempoAsBeatsPerMinuteWithTheStepAndLoopLengths) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tempo"));
    EXPECT_EQ(dialog.bpm->text(), QStringLiteral("365.9 BPM"));
    EXPECT_EQ(dialog.lengths->text(),
              QStringLiteral("A step (a sixteenth note) lasts 41 ms, the loop of 32 steps 1.312 s."));
    // The slider moved elsewhere (by the user, or a pattern opened): the window follows.
    window.HScroll1->setValue(180);
    EXPECT_EQ(dialog.bpm->text(), QStringLiteral("124.0 BPM"));
    EXPECT_EQ(dialog.lengths->text(),
              QStringLiteral("A step (a sixteenth note) lasts 121 ms, the loop of 32 steps 3.872 s."));
    window.HScroll1->setValue(60);
    EXPECT_EQ(dialog.bpm->text(), QStringLiteral("15000.0 BPM"));
    EXPECT_TRUE(triggered.empty());
    EXPECT_FALSE(window.Timer1->Enabled()) << "the window does not start the clock";
}

TEST_F(TempoFixture, ATypedTempoSetsTheNearestStepAndShowsTheTempoItGives) {
    type(QStringLiteral("120"));  // 125 ms: slower than the slowest step
    EXPECT_EQ(window.HScroll1->Value(), 180);
    EXPECT_EQ(window.Timer1->Interval(), 121);
    EXPECT_EQ(window.Label1[0]->text(), QStringLiteral("Tempo : 60"));
    EXPECT_EQ(dialog.bpm->text(), QStringLiteral("124.0 BPM"));

    type(QStringLiteral("300"));  // 50 ms exactly
    EXPECT_EQ(window.HScroll1->Value(), 109);
    EXPECT_EQ(window.Timer1->Interval(), 50);
    EXPECT_EQ(dialog.bpm->text(), QStringLiteral("300.0 BPM"));
    EXPECT_EQ(dialog.lengths->text(),
              QStringLiteral("A step (a sixteenth note) lasts 50 ms, the loop of 32 steps 1.600 s."));

    type(QStringLiteral("301"));  // 49.8 ms: 50 again, and the field shows what it gives
    EXPECT_EQ(window.HScroll1->Value(), 109);
    EXPECT_EQ(dialog.bpm->text(), QStringLiteral("300.0 BPM"));
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(TempoFixture, TheTempoChangesWhileTheLoopRunsAndKeepsItRunning) {
    window.Command12->click();
    ASSERT_TRUE(window.Timer1->Enabled());
    type(QStringLiteral("250"));  // 60 ms
    EXPECT_TRUE(window.Timer1->Enabled());
    EXPECT_EQ(window.Timer1->Interval(), 60);
    window.Command13->click();
}

TEST_F(TempoFixture, TapSetsTheTempoFromTheAverageOfTheLastIntervalsAndStartsAnewAfterAPause) {
    tapAt(0);
    EXPECT_EQ(window.HScroll1->Value(), 100) << "one tap is no tempo yet";
    tapAt(500);  // 120 BPM: 125 ms steps, slower than the slowest
    EXPECT_EQ(window.HScroll1->Value(), 180);
    // Beats 200 ms apart (300 BPM, 50 ms steps); only the last four intervals count.
    for (qint64 t = 700; t <= 1500; t += 200) tapAt(t);
    EXPECT_EQ(window.HScroll1->Value(), 109);
    EXPECT_EQ(dialog.bpm->text(), QStringLiteral("300.0 BPM"));
    // Uneven taps average out: 160, 172, 176, 164 ms -> 168 ms a beat, 42 ms a step.
    for (qint64 t : {1660, 1832, 2008, 2172}) tapAt(t);
    EXPECT_EQ(window.HScroll1->Value(), 101);
    // After a pause the count starts again: the first tap after it sets nothing.
    tapAt(2172 + 2500);
    EXPECT_EQ(window.HScroll1->Value(), 101);
    tapAt(2172 + 2500 + 240);  // 60 ms steps
    EXPECT_EQ(window.HScroll1->Value(), 119);
    EXPECT_TRUE(triggered.empty());
}

TEST(TapTempo, CountsOnlyTheLastIntervalsAndForgetsAfterAPauseOrAClockGoingBack) {
    sequencer::TapTempo taps;
    EXPECT_FALSE(taps.tap(1000));
    EXPECT_DOUBLE_EQ(*taps.tap(1400), 400.0);
    EXPECT_DOUBLE_EQ(*taps.tap(1600), 300.0);
    for (qint64 t : {1700, 1800, 1900, 2000}) taps.tap(t);
    EXPECT_DOUBLE_EQ(*taps.tap(2100), 100.0) << "four intervals of 100 ms, the older ones gone";
    EXPECT_FALSE(taps.tap(2100 + sequencer::TapTempo::ResetAfterMs + 1));
    EXPECT_FALSE(taps.tap(50)) << "a clock that went back starts a new count";
}

}  // namespace
