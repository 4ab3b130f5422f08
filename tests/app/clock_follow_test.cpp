// Following an outside MIDI clock from the window: the menu item, the clock's Start, Continue,
// Song Position and Stop running the loop, each step placed on its clock, the tempo slider showing
// the clock's step, and the loop on its own again once unticked.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <vector>

#include "app/clock_follow.h"
#include "sequencer/step_clock.h"
#include "test_support.h"
#include "ui/loop_layout.h"

namespace {

using std::chrono::milliseconds;

struct Follow : ::testing::Test {
    testsupport::RecordingMessages messages;
    ui::Matrix window;
    std::vector<std::pair<int16_t, audio::Clock::time_point>> triggered;
    std::vector<int64_t> frames;  // the frame each trigger was placed at
    sequencer::StepClock clock{window, messages.desktop, [this](int16_t c, const audio::EventTime& due) {
                                   triggered.emplace_back(c, due.due);
                                   frames.push_back(due.frame);
                                   columns.push_back(column());
                               }};
    app::ClockFollow follow{window, clock.stepTimer()};
    std::vector<int> columns;  // the column each trigger played
    static constexpr audio::Clock::duration kLatency = milliseconds(3);
    static constexpr int64_t kLatencyFrames = 144;

    int outsideChanges = 0;

    Follow() {
        follow.setLatency(kLatency, kLatencyFrames);
        follow.setOutsideChange([this](const std::function<void()>& change) {
            ++outsideChanges;
            change();
        });
        // Row 1 plays on every step, and nothing else does.
        for (auto* row : window.rows())
            for (auto* button : *row) button->setBackColor(ui::Blue);
        for (auto* button : *window.rows()[0]) button->setBackColor(ui::Yellow);
    }
    // The column the last tick played: the one before the visible marker.
    int column() const {
        for (int k = 0; k < ui::loop::Steps; ++k)
            if (window.Line1[k]->Visible()) return (k + ui::loop::Steps - 1) % ui::loop::Steps;
        return -1;
    }
    void send(std::initializer_list<uint8_t> bytes, audio::Clock::time_point at) {
        follow.input().onMidi(std::data(bytes), bytes.size(), at, audio::NoFrame);
        follow.input().drain();
    }
    // As the output's thread hands a clock on, stamped with its frame; the GUI thread does not
    // take it (yet).
    void clockOnly(audio::Clock::time_point at, int64_t frame) {
        const uint8_t clock[] = {0xF8};
        follow.input().onMidi(clock, 1, at, frame);
    }
    // Clocks `interval` apart, the last one at `last`.
    void clocks(int count, audio::Clock::time_point last, audio::Clock::duration interval) {
        for (int i = count - 1; i >= 0; --i) send({0xF8}, last - i * interval);
    }
    void waitFor(std::size_t steps) {
        QElapsedTimer waited;
        waited.start();
        while (triggered.size() < steps && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

TEST_F(Follow, StartPlaysFromTheFirstStepOnTheClocksAndStopStops) {
    ASSERT_TRUE(window.mnuFollowClock->isCheckable());
    window.mnuFollowClock->setChecked(true);
    EXPECT_TRUE(follow.following());
    // A clock every 10 ms, a step every 60 ms, running before Start as a sender's clock does.
    const auto last = audio::Clock::now() - milliseconds(5);
    clocks(30, last, milliseconds(10));
    EXPECT_FALSE(window.Timer1->Enabled()) << "clocks alone do not play";
    EXPECT_EQ(window.HScroll1->Value(), ui::loop::tempoValueForInterval(60)) << "the slider shows the clock's step";
    EXPECT_EQ(outsideChanges, 1) << "as a change from outside, once";
    send({0xFA}, last + milliseconds(2));
    EXPECT_TRUE(window.Timer1->Enabled()) << "Start plays";
    // The clocks of three steps, the first the one after Start.
    for (int i = 1; i <= 13; ++i) send({0xF8}, last + i * milliseconds(10));
    waitFor(3);
    ASSERT_GE(triggered.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(columns[k], static_cast<int>(k)) << "from the first step";
        // Each step sounds the latency after its clock: the first after Start, then every sixth.
        const auto due = last + milliseconds(10) + static_cast<int>(k) * milliseconds(60) + kLatency;
        EXPECT_LT(std::chrono::abs(triggered[k].second - due), std::chrono::microseconds(1)) << "step " << k;
    }
    // Step 3's clock has not come: the timer is told it one lead later than the tempo foretells, so
    // that it waits for the clock; the clock puts it on its own moment; a Stop takes it away.
    const auto spacing = milliseconds(60);
    const auto foretold = last + milliseconds(10) + 3 * spacing + kLatency;
    auto step3 = follow.timeline().step(3);
    ASSERT_TRUE(step3);
    EXPECT_LT(std::chrono::abs(step3->due - (foretold + sequencer::StepTimer::leadFor(spacing))),
              std::chrono::microseconds(1));
    for (int i = 14; i <= 18; ++i) send({0xF8}, last + i * milliseconds(10));
    send({0xF8}, last + milliseconds(191));  // step 3's, 1 ms late
    step3 = follow.timeline().step(3);
    ASSERT_TRUE(step3);
    EXPECT_LT(std::chrono::abs(step3->due - (last + milliseconds(191) + kLatency)), std::chrono::microseconds(1));
    send({0xFC}, last + milliseconds(192));
    EXPECT_FALSE(window.Timer1->Enabled()) << "Stop stops";
    EXPECT_FALSE(follow.timeline().step(4)) << "nothing is due while stopped";
}

// Where the output stamps the clocks with frames, each step is placed on its clock's frame and the
// latency in frames after it; the step timer reads the clock without the GUI thread. A clock every
// 100 ms of moments but 4410 frames (not the 4800 of 48 kHz) apart: the frames alone count.
TEST_F(Follow, WithFramesEachStepIsOnItsClocksFrameWithoutTheGuiThread) {
    window.mnuFollowClock->setChecked(true);
    const auto interval = milliseconds(100);
    constexpr int64_t perClock = 4410, origin = 1000000;
    // Step 0's clock came 50 ms ago: the GUI thread, held up, takes its Start only now.
    const auto last = audio::Clock::now() - milliseconds(150);
    const uint8_t tick[] = {0xF8};
    for (int i = 29; i >= 0; --i) {
        follow.input().onMidi(tick, 1, last - i * interval, origin + (29 - i) * perClock);
        follow.input().drain();
    }
    const auto moment = [&](int clock) { return last + (clock + 1) * interval; };  // clock 0: after Start
    const auto frame = [&](int clock) { return origin + (30 + clock) * perClock; };

    // Start and step 0's clock (9 frames late) in one cycle, as a leader sends them.
    const uint8_t start[] = {0xFA};
    follow.input().onMidi(start, 1, last + milliseconds(2), frame(0) - 50);
    clockOnly(moment(0), frame(0) + 9);
    auto step = follow.timeline().step(0);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->frame, frame(0) + 9 + kLatencyFrames) << "on its clock's frame, read from the step ring";
    EXPECT_EQ(step->due, moment(0) + kLatency);
    step = follow.timeline().step(1);
    ASSERT_TRUE(step);
    EXPECT_NEAR(static_cast<double>(step->frame), static_cast<double>(frame(0) + 9 + 6 * perClock + kLatencyFrames), 1)
        << "foretold from its clock's frame on the clocks' frames";
    EXPECT_EQ(step->wait, sequencer::StepTimer::leadFor(6 * interval));
    // The GUI thread takes the Start: Play, and step 0 goes out at once, not a round trip through
    // the timer's thread later.
    follow.input().drain();
    ASSERT_TRUE(window.Timer1->Enabled());
    ASSERT_EQ(triggered.size(), 1u);
    EXPECT_EQ(columns[0], 0);

    for (int c = 1; c <= 5; ++c) clockOnly(moment(c), frame(c));
    clockOnly(moment(6), frame(6) - 20);  // step 1's, early
    step = follow.timeline().step(1);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->frame, frame(6) - 20 + kLatencyFrames) << "snapped onto its clock";
    EXPECT_EQ(step->wait, audio::Clock::duration{});

    // Step 2's clock never comes: the timer hands it out on the foretold moment and frame, not a
    // lead later.
    waitFor(3);
    ASSERT_GE(triggered.size(), 3u);
    EXPECT_EQ(frames[0], frame(0) + 9 + kLatencyFrames);
    EXPECT_EQ(frames[1], frame(6) - 20 + kLatencyFrames);
    EXPECT_NEAR(static_cast<double>(frames[2]), static_cast<double>(frame(12) - 20 + kLatencyFrames), 2);
    EXPECT_LT(std::chrono::abs(triggered[2].second - (moment(12) + kLatency)), std::chrono::microseconds(1));
    window.Command13->click();
}

TEST_F(Follow, ASongPositionAndContinuePlayFromItsStepAndTheClocksKeepThePhase) {
    window.mnuFollowClock->setChecked(true);
    const auto last = audio::Clock::now() - milliseconds(5);
    clocks(30, last, milliseconds(10));
    send({0xF2, 37, 0}, last + milliseconds(1));  // step 37: column 5 of the second pass
    send({0xFB}, last + milliseconds(2));
    EXPECT_TRUE(window.Timer1->Enabled()) << "Continue plays";
    waitFor(1);
    // The clocks go on from the next one, step 37's, each 1 ms later than the tempo says: the
    // steps keep to them, not to the tempo.
    for (int i = 1; i <= 7; ++i) send({0xF8}, last + i * milliseconds(10) + milliseconds(1));
    waitFor(2);
    ASSERT_GE(triggered.size(), 2u);
    EXPECT_EQ(columns[0], 5);
    EXPECT_EQ(columns[1], 6);
    EXPECT_LT(std::chrono::abs(triggered[1].second - (last + milliseconds(71) + kLatency)),
              std::chrono::microseconds(1))
        << "step 38 on its clock, the sixth after step 37's";
}

TEST_F(Follow, UntickedTheClockIsPassedOverAndTheLoopKeepsToTheSlider) {
    window.mnuFollowClock->setChecked(true);
    window.mnuFollowClock->setChecked(false);
    EXPECT_FALSE(follow.following());
    const auto slider = window.HScroll1->Value();
    clocks(30, audio::Clock::now(), milliseconds(10));
    send({0xFA}, audio::Clock::now());
    EXPECT_FALSE(window.Timer1->Enabled());
    EXPECT_EQ(window.HScroll1->Value(), slider);
    // Play in the window runs the loop on the slider's interval, as always.
    window.HScroll1->setValue(ui::loop::tempoValueForInterval(20));
    window.Command12->click();
    waitFor(2);
    ASSERT_GE(triggered.size(), 2u);
    EXPECT_EQ(triggered[1].second - triggered[0].second, milliseconds(20));
    window.Command13->click();
}

TEST_F(Follow, AbletonLinkAndTheMidiClockExcludeEachOther) {
    window.mnuFollowClock->setChecked(true);
    window.mnuLink->setChecked(true);
    EXPECT_FALSE(follow.following()) << "joining Link leaves the MIDI clock";
    EXPECT_FALSE(window.mnuFollowClock->isChecked());
    window.mnuFollowClock->setChecked(true);
    EXPECT_TRUE(follow.following());
    EXPECT_FALSE(window.mnuLink->isChecked()) << "following the MIDI clock leaves Link";
}

}  // namespace
