// The step schedule driven by hand, and the step timer's thread on the GUI's event loop: ticks only
// while enabled, in order, each with the moment its step was due on its run's grid.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

#include "sequencer/step_schedule.h"
#include "sequencer/step_timer.h"
#include "ui/timer_control.h"

namespace {

using sequencer::StepSchedule;
using Clock = StepSchedule::Clock;
using std::chrono::milliseconds;

const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(5);

// Everything due at `now`, in the order handed out.
std::vector<StepSchedule::Step> takeAll(StepSchedule& s, Clock::time_point now) {
    std::vector<StepSchedule::Step> out;
    while (auto step = s.take(now)) out.push_back(*step);
    return out;
}

TEST(StepSchedule, AStepIsHandedOutOnceWhenDueAndLateOnesKeepTheirDueTimesOnTheGrid) {
    StepSchedule s;
    EXPECT_FALSE(s.take(t0).has_value()) << "nothing is due before Play";
    s.start(t0, 41);
    EXPECT_TRUE(takeAll(s, t0 + milliseconds(40)).empty());
    const auto first = takeAll(s, t0 + milliseconds(41));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].step, 0);
    EXPECT_EQ(first[0].due, t0 + milliseconds(41));
    EXPECT_EQ(first[0].spacing, milliseconds(41));
    // Held back for five steps: each of them, in order, at its own due time; then nothing.
    const auto late = takeAll(s, t0 + milliseconds(41 * 6 + 30));
    ASSERT_EQ(late.size(), 5u);
    for (std::size_t i = 0; i < late.size(); ++i) {
        EXPECT_EQ(late[i].run, first[0].run);
        EXPECT_EQ(late[i].step, static_cast<int64_t>(i) + 1);
        EXPECT_EQ(late[i].due, t0 + milliseconds(41 * (static_cast<int>(i) + 2)));
    }
    EXPECT_TRUE(takeAll(s, t0 + milliseconds(41 * 7 - 1)).empty());
}

TEST(StepSchedule, ABacklogLongerThanTheCatchUpLimitGoesOnFromNowInANewRun) {
    StepSchedule s;
    s.start(t0, 41);
    const uint64_t run = s.run();
    const auto now = t0 + milliseconds(41) + StepSchedule::MaxCatchUp + milliseconds(1);
    const auto steps = takeAll(s, now);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_NE(steps[0].run, run);
    EXPECT_EQ(steps[0].step, 0);
    EXPECT_EQ(steps[0].due, now);
    // A backlog of exactly the limit is still made up.
    s.start(t0, 41);
    EXPECT_EQ(takeAll(s, t0 + milliseconds(41) + StepSchedule::MaxCatchUp).size(), 1u + 1000u / 41u);
}

TEST(StepSchedule, ANewIntervalStartsARunOneNewIntervalAfterTheLastDueStep) {
    struct Case {
        const char* what;
        int handedOut;   // steps of 41 ms handed out before the change
        int nowMs;       // when the interval changes, after Play
        int firstDueMs;  // the new run's step 0, after Play
    };
    const Case cases[] = {
        {"right after a step", 3, 125, 123 + 20},
        {"before any step: one new interval after Play", 0, 10, 20},
        {"long after the last step", 1, 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepSchedule s;
        s.start(t0, 41);
        for (int i = 0; i < c.handedOut; ++i) ASSERT_TRUE(s.take(t0 + milliseconds(41 * (i + 1))).has_value());
        const uint64_t run = s.run();
        s.setInterval(t0 + milliseconds(c.nowMs), 20);
        EXPECT_NE(s.run(), run);
        EXPECT_EQ(s.nextStep(), 0);
        EXPECT_EQ(s.nextDue(), t0 + milliseconds(c.firstDueMs));
        EXPECT_EQ(s.intervalMs(), 20);
    }
}

TEST(StepSchedule, StopEndsTheStepsAndAnIntervalBelowOneMillisecondCountsAsOne) {
    StepSchedule s;
    s.start(t0, 41);
    s.stop();
    EXPECT_TRUE(takeAll(s, t0 + std::chrono::seconds(3)).empty());
    s.setInterval(t0, 7);  // while stopped: taken for the next Play, nothing due
    EXPECT_TRUE(takeAll(s, t0 + std::chrono::seconds(3)).empty());
    s.start(t0, 0);
    const auto steps = takeAll(s, t0 + milliseconds(3));
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[2].due, t0 + milliseconds(3));
    EXPECT_EQ(steps[2].spacing, milliseconds(1));
}

void spinEventsUntil(const std::function<bool()>& done) {
    // A generous limit that only a fault reaches.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void spinEvents(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(StepTimer, TicksWhileEnabledWithDueTimesOneIntervalApartAndStopsWhenDisabled) {
    ui::TimerControl control;
    sequencer::StepTimer timer(control);
    std::vector<audio::EventTime> steps;
    int controlTicks = 0;
    QObject::connect(&timer, &sequencer::StepTimer::Tick, [&](const audio::EventTime& step) {
        steps.push_back(step);
        const auto lead = sequencer::StepTimer::leadFor(
            static_cast<int>(std::chrono::duration_cast<milliseconds>(step.spacing).count()));
        EXPECT_LE(step.due - lead, Clock::now()) << "a tick came before its time";
    });
    QObject::connect(&control, &ui::TimerControl::Timer, [&] { ++controlTicks; });
    control.setInterval(5);
    spinEvents(20);
    EXPECT_TRUE(steps.empty()) << "a disabled timer ticks";

    control.setEnabled(true);
    spinEventsUntil([&] { return steps.size() >= 6; });
    control.setEnabled(false);
    const auto count = steps.size();
    ASSERT_GE(count, 6u);
    EXPECT_EQ(controlTicks, static_cast<int>(count)) << "the control's event follows every tick";
    // The steps of one run, 5 ms apart on its grid, from step 0 on, none left out however late the
    // event loop ran.
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(steps[i].step, static_cast<int64_t>(i));
        EXPECT_NE(steps[i].grid, nullptr);
        EXPECT_EQ(steps[i].grid, steps.front().grid);
        EXPECT_EQ(steps[i].run, steps.front().run);
        EXPECT_EQ(steps[i].spacing, milliseconds(5));
        EXPECT_EQ(steps[i].due - steps.front().due, milliseconds(5) * static_cast<int>(i));
    }

    spinEvents(30);
    EXPECT_EQ(steps.size(), count) << "ticks after Stop";

    // Play again, then a new interval: each starts a run of its own, from step 0.
    control.setEnabled(true);
    spinEventsUntil([&] { return steps.size() >= count + 2; });
    control.setInterval(7);
    const auto atNewInterval = [&] {
        return std::find_if(steps.begin() + static_cast<std::ptrdiff_t>(count), steps.end(),
                            [](const audio::EventTime& e) { return e.spacing == milliseconds(7); });
    };
    spinEventsUntil([&] { return atNewInterval() != steps.end(); });
    control.setEnabled(false);
    ASSERT_NE(atNewInterval(), steps.end());
    EXPECT_NE(steps[count].run, steps.front().run);
    EXPECT_EQ(steps[count].step, 0);
    EXPECT_NE(atNewInterval()->run, steps[count].run);
    EXPECT_EQ(atNewInterval()->step, 0);
}

}  // namespace
