/*
 * Keeps a run as an origin, an interval and a counter, so lateness in handing out steps never adds
 * up.
 */
#include "step_schedule.h"

#include <algorithm>

namespace sequencer {

void StepSchedule::begin(Clock::time_point first) {
    ++run_;
    origin_ = first;
    next_ = 0;
    running_ = true;
}

void StepSchedule::start(Clock::time_point now, int intervalMs) {
    interval_ = clampInterval(intervalMs);
    begin(now + interval_);
}

void StepSchedule::setInterval(Clock::time_point now, int intervalMs) {
    // Taken before interval_ changes: with 500 ms steps, the last due at 1000, a change to 200 at
    // 1100 gives max(1000, 900) + 200 = 1200.
    const auto last = dueOf(next_ - 1);
    interval_ = clampInterval(intervalMs);
    if (!running_) return;
    begin(std::max(last, now - interval_) + interval_);
}

std::optional<StepSchedule::Step> StepSchedule::take(Clock::time_point now) {
    if (!running_ || nextDue() > now) return std::nullopt;
    if (now - nextDue() > MaxCatchUp) begin(now);
    const Step step{run_, next_, nextDue(), interval_};
    ++next_;
    return step;
}

}  // namespace sequencer
