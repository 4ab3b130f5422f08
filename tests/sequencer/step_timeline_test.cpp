// Steps of an outside timeline: handed out by hand through the cursor, and by the step timer's
// thread to the step clock, whose marker and column follow the timeline's numbering.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <cmath>
#include <mutex>
#include <vector>

#include "sequencer/step_timeline.h"
#include "sequencer/step_timer.h"
#include "ui/timer_control.h"

namespace {

using sequencer::StepTimeline;
using sequencer::TimelineCursor;
using Clock = StepTimeline::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(5);

// A timeline at a steady tempo: step i is due `spacing` × i after `origin`, while it plays.
class SteadyTimeline : public StepTimeline {
public:
    SteadyTimeline(Clock::time_point origin, Clock::duration spacing) : origin_(origin), spacing_(spacing) {}
    void set(Clock::time_point origin, Clock::duration spacing) {
        std::lock_guard lock(mutex_);
        origin_ = origin;
        spacing_ = spacing;
    }
    void setPlaying(bool playing) {
        std::lock_guard lock(mutex_);
        playing_ = playing;
    }
    // A new tempo from `at` on, the steps before it where they were.
    void changeTempo(Clock::time_point at, Clock::duration spacing) {
        std::lock_guard lock(mutex_);
        const double position = std::chrono::duration<double>(at - origin_) / spacing_;
        origin_ = at - std::chrono::duration_cast<Clock::duration>(position * spacing);
        spacing_ = spacing;
    }
    std::optional<Step> step(int64_t index) override {
        std::lock_guard lock(mutex_);
        if (!playing_ || index < 0) return std::nullopt;
        return Step{index, origin_ + spacing_ * index, spacing_};
    }
    std::optional<Step> stepFrom(Clock::time_point t) override {
        int64_t index = 0;
        {
            std::lock_guard lock(mutex_);
            if (t > origin_)
                index = static_cast<int64_t>(std::ceil((t - origin_) / std::chrono::duration<double>(spacing_)));
        }
        return step(index);
    }

private:
    std::mutex mutex_;
    bool playing_ = true;
    Clock::time_point origin_;
    Clock::duration spacing_;
};

std::vector<StepTimeline::Step> takeAll(TimelineCursor& c, StepTimeline& tl, Clock::time_point now) {
    std::vector<StepTimeline::Step> out;
    while (auto s = c.take(tl, now)) out.push_back(*s);
    return out;
}

std::vector<int64_t> indices(const std::vector<StepTimeline::Step>& steps) {
    std::vector<int64_t> out;
    for (const auto& s : steps) out.push_back(s.index);
    return out;
}

// 480 BPM: a sixteenth lasts 31.25 ms, a length no whole-millisecond grid has.
const Clock::duration Sixteenth = microseconds(31250);

TEST(TimelineCursor, HandsOutEachStepOnceInOrderAtItsFractionalDueTimeLateOnesToo) {
    SteadyTimeline tl(t0, Sixteenth);
    TimelineCursor c;
    c.start();
    EXPECT_EQ(c.peek(tl, t0 - milliseconds(5))->index, 0) << "a new run starts at the first step from then";
    const auto first = takeAll(c, tl, t0 + microseconds(10));
    ASSERT_EQ(indices(first), (std::vector<int64_t>{0}));
    EXPECT_EQ(first[0].due, t0);
    EXPECT_TRUE(takeAll(c, tl, t0 + microseconds(31249)).empty()) << "a step before its due time";
    // Held back: every step in between, each at its own moment.
    const auto late = takeAll(c, tl, t0 + microseconds(31250 * 4 + 5));
    ASSERT_EQ(indices(late), (std::vector<int64_t>{1, 2, 3, 4}));
    for (const auto& s : late) {
        EXPECT_EQ(s.due, t0 + microseconds(31250) * s.index);
        EXPECT_EQ(s.spacing, Sixteenth);
    }
    // A start in the middle of the timeline begins at the first step due from then on.
    TimelineCursor joined;
    joined.start();
    EXPECT_EQ(joined.peek(tl, t0 + milliseconds(100))->index, 4);
}

TEST(TimelineCursor, FollowsTempoChangesAndJumpsWithoutRepeatingOrBurstingSteps) {
    struct Case {
        const char* what;
        std::function<void(SteadyTimeline&, Clock::time_point now)> change;
        std::vector<int64_t> next;  // the steps handed out over the following 130 ms
    };
    const Clock::time_point now = t0 + microseconds(31250 * 3 + 1000);  // steps 0..3 handed out
    const Case cases[] = {
        {"twice as fast from now: the next step comes sooner, none left out",
         [](SteadyTimeline& tl, Clock::time_point at) { tl.changeTempo(at, Sixteenth / 2); },
         {4, 5, 6, 7, 8, 9, 10, 11}},
        {"half as fast: later, none repeated",
         [](SteadyTimeline& tl, Clock::time_point at) { tl.changeTempo(at, Sixteenth * 2); },
         {4, 5}},
        {"the phase jumps ahead by ten steps: on from the step due next, not all ten at once",
         [](SteadyTimeline& tl, Clock::time_point) { tl.set(t0 - Sixteenth * 10, Sixteenth); },
         {14, 15, 16, 17}},
        {"the phase jumps back by two steps: on from there",
         [](SteadyTimeline& tl, Clock::time_point) { tl.set(t0 + Sixteenth * 2, Sixteenth); },
         {2, 3, 4, 5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SteadyTimeline tl(t0, Sixteenth);
        TimelineCursor c;
        c.start();
        c.peek(tl, t0 - milliseconds(5));
        ASSERT_EQ(takeAll(c, tl, now).size(), 4u);
        k.change(tl, now);
        std::vector<StepTimeline::Step> after;
        for (auto t = now; t <= now + milliseconds(130); t += microseconds(500)) {
            for (const auto& s : takeAll(c, tl, t)) {
                EXPECT_GE(t, s.due);
                EXPECT_LE(t - s.due, milliseconds(1)) << "step " << s.index << " handed out late";
                after.push_back(s);
            }
        }
        EXPECT_EQ(indices(after), k.next);
    }
}

TEST(TimelineCursor, StopsWithTheTimelineAndGivesUpALongBacklog) {
    SteadyTimeline tl(t0, Sixteenth);
    TimelineCursor c;
    c.start();
    c.peek(tl, t0 - milliseconds(5));
    ASSERT_EQ(takeAll(c, tl, t0 + milliseconds(40)).size(), 2u);
    tl.setPlaying(false);
    EXPECT_TRUE(takeAll(c, tl, t0 + milliseconds(200)).empty());
    // Playing again: from the first step due then, not from where it stopped.
    tl.setPlaying(true);
    EXPECT_EQ(indices(takeAll(c, tl, t0 + microseconds(31250 * 9))), (std::vector<int64_t>{9}));
    // The machine stood still for longer than the catch-up limit: on from the next step due.
    const auto back = t0 + microseconds(31250 * 10) + TimelineCursor::MaxCatchUp + milliseconds(10);
    const auto steps = takeAll(c, tl, back);
    EXPECT_TRUE(steps.empty()) << steps.size() << " steps of the backlog handed out";
    EXPECT_EQ(c.peek(tl, back)->index, 43) << "the first step due after the stand-still";
}

void spinEventsUntil(const std::function<bool()>& done) {
    // A generous limit that only a fault reaches.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(StepTimer, FollowsATimelineWhileSetWithItsColumnsAndDueTimesAndTheIntervalAgainWhenCleared) {
    ui::TimerControl control;
    sequencer::StepTimer timer(control);
    // 3.75 ms steps, step 0 lying 30 steps back: the first columns played are 30, 31, 0, 1, ...
    const auto spacing = microseconds(3750);
    SteadyTimeline tl(Clock::now() - spacing * 30, spacing);
    struct Tick {
        audio::EventTime due;
        int column;
    };
    std::vector<Tick> ticks;
    QObject::connect(&timer, &sequencer::StepTimer::Tick, [&](const audio::EventTime& due, int column) {
        ticks.push_back({due, column});
        EXPECT_LE(due.due - sequencer::StepTimer::leadFor(due.spacing), Clock::now()) << "a tick before its time";
    });
    timer.setTimeline(&tl);
    control.setInterval(50);  // not used while the timeline is set
    control.setEnabled(true);
    spinEventsUntil([&] { return ticks.size() >= 8; });
    ASSERT_GE(ticks.size(), 8u);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].due.grid, nullptr) << "a timeline's step is placed by its moment alone";
        EXPECT_EQ(ticks[i].due.spacing, spacing);
        EXPECT_EQ(ticks[i].column, static_cast<int>(ticks[i].due.step % 32));
        if (i > 0) {
            EXPECT_EQ(ticks[i].due.step, ticks[i - 1].due.step + 1);
            EXPECT_EQ(ticks[i].due.due - ticks[i - 1].due.due, spacing);
        }
    }
    EXPECT_GE(ticks.front().due.step, 30);

    // The timeline stops: no more ticks, though the control stays enabled; it plays again: ticks.
    tl.setPlaying(false);
    timer.timelineChanged();
    spinEventsUntil([&] {
        const auto n = ticks.size();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return ticks.size() == n;
    });
    const auto stopped = ticks.size();
    tl.setPlaying(true);
    timer.timelineChanged();
    spinEventsUntil([&] { return ticks.size() >= stopped + 3; });
    EXPECT_GE(ticks.size(), stopped + 3);

    // Cleared while running: the control's interval on a grid, columns after the marker's.
    timer.setTimeline(nullptr);
    const auto before = ticks.size();
    spinEventsUntil([&] { return ticks.size() >= before + 2; });
    control.setEnabled(false);
    ASSERT_GE(ticks.size(), before + 2);
    EXPECT_EQ(ticks.back().column, -1);
    EXPECT_NE(ticks.back().due.grid, nullptr);
    EXPECT_EQ(ticks.back().due.spacing, milliseconds(50));
}

}  // namespace
