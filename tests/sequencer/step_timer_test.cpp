// The step timer's contract: ticks only while enabled, each knowing the moment it was due.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

#include "ui/step_timer.h"

namespace {

using Clock = ui::StepTimer::Clock;

void spinEvents(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(StepTimer, TicksWhileEnabledWithDueTimesOneIntervalApartAndStopsWhenDisabled) {
    ui::StepTimer timer;
    std::vector<Clock::time_point> dues, handled;
    std::vector<audio::EventTime> steps;
    QObject::connect(&timer, &ui::StepTimer::Timer, [&] {
        dues.push_back(timer.dueTime());
        handled.push_back(Clock::now());
        steps.push_back(timer.eventTime());
    });
    timer.setInterval(5);
    spinEvents(20);
    EXPECT_TRUE(dues.empty()) << "a disabled timer ticks";

    timer.setEnabled(true);
    for (int i = 0; i < 400 && dues.size() < 6; ++i) spinEvents(5);
    timer.setEnabled(false);
    const auto count = dues.size();
    ASSERT_GE(count, 6u);
    int exact = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The handler runs at most half an interval before its tick is due (ticks come a little
        // early to absorb the GUI thread's delays).
        EXPECT_LE(dues[i] - std::chrono::microseconds(2500), handled[i]);
        if (i > 0) {
            EXPECT_GT(dues[i], dues[i - 1]);
            exact += (dues[i] - dues[i - 1]) == std::chrono::milliseconds(5);
        }
    }
    EXPECT_GT(exact, 0) << "due times should follow each other by exactly one interval";
    // The ticks are the steps of one run of the timer's grid, 5 ms apart, from step 0 on; a tick
    // dropped under load keeps its step, so the steps only ever rise.
    EXPECT_EQ(steps.front().step, 0);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(steps[i].due, dues[i]);
        EXPECT_NE(steps[i].grid, nullptr);
        EXPECT_EQ(steps[i].grid, steps.front().grid);
        EXPECT_EQ(steps[i].run, steps.front().run);
        EXPECT_EQ(steps[i].spacing, std::chrono::milliseconds(5));
        if (i > 0) {
            EXPECT_GT(steps[i].step, steps[i - 1].step);
        }
    }

    spinEvents(30);
    EXPECT_EQ(dues.size(), count) << "ticks after Stop";
    const auto outside = timer.dueTime();  // outside a tick: now, on no grid
    EXPECT_LE(outside, Clock::now());
    EXPECT_EQ(timer.eventTime().grid, nullptr);

    // Play again, then a new interval: each starts a run of its own, from step 0.
    timer.setEnabled(true);
    for (int i = 0; i < 400 && steps.size() < count + 2; ++i) spinEvents(5);
    timer.setInterval(7);
    auto atNewInterval = [&] {
        return std::find_if(steps.begin() + count, steps.end(),
                            [](const audio::EventTime& e) { return e.spacing == std::chrono::milliseconds(7); });
    };
    for (int i = 0; i < 400 && atNewInterval() == steps.end(); ++i) spinEvents(5);
    timer.setEnabled(false);
    ASSERT_NE(atNewInterval(), steps.end());
    EXPECT_NE(steps[count].run, steps.front().run);
    EXPECT_EQ(steps[count].step, 0);
    EXPECT_NE(atNewInterval()->run, steps[count].run);
    EXPECT_LE(atNewInterval()->step, 1);  // step 0 may be dropped if the last tick still waits
}

}  // namespace
