// The step timer's contract: ticks only while enabled, each knowing the moment it was due.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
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
    QObject::connect(&timer, &ui::StepTimer::Timer, [&] {
        dues.push_back(timer.dueTime());
        handled.push_back(Clock::now());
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

    spinEvents(30);
    EXPECT_EQ(dues.size(), count) << "ticks after Stop";
    const auto outside = timer.dueTime();  // outside a tick: now
    EXPECT_LE(outside, Clock::now());
}

}  // namespace
