#pragma once
// When the loop's steps are due, kept apart from any thread or clock so that it can be driven by
// hand. The steps of one run (from Play, or from a new interval, until the next) lie on a grid:
// step k of a run is due exactly k intervals after its step 0, from the moment the run began,
// however late each is handed out. A step is handed out once, in order, when it is due; a step
// handed out late keeps its due time. Only a backlog longer than MaxCatchUp (the machine stood
// still) is given up: the loop then goes on from the moment it is noticed, in a new run, rather
// than sounding every step it missed at once.
#include <chrono>
#include <cstdint>
#include <optional>

namespace sequencer {

class StepSchedule {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration MaxCatchUp = std::chrono::seconds(1);

    struct Step {
        uint64_t run = 0;
        int64_t step = 0;         // its place in the run, from 0
        Clock::time_point due{};  // the moment it is due
        std::chrono::milliseconds spacing{};
    };

    bool running() const { return running_; }
    int intervalMs() const { return static_cast<int>(interval_.count()); }
    uint64_t run() const { return run_; }

    // Play: a new run whose step 0 is due one interval after `now`. An interval below 1 ms counts
    // as 1 ms.
    void start(Clock::time_point now, int intervalMs);
    // Stop: nothing is due any more.
    void stop() { running_ = false; }
    // A new interval while running: a new run whose step 0 comes one new interval after the last
    // step handed out was due (after Play's moment when none was), or at `now` when that lies
    // further back.
    void setInterval(Clock::time_point now, int intervalMs);

    // The next step to hand out: when it is due (while running).
    Clock::time_point nextDue() const { return dueOf(next_); }
    int64_t nextStep() const { return next_; }
    // The moment step `step` of the current run is due.
    Clock::time_point dueOf(int64_t step) const { return origin_ + step * interval_; }

    // Hands out the next step if it is due at `now` (its due time is not after `now`).
    std::optional<Step> take(Clock::time_point now);

private:
    static std::chrono::milliseconds clampInterval(int ms) { return std::chrono::milliseconds(ms < 1 ? 1 : ms); }
    void begin(Clock::time_point first);

    bool running_ = false;
    uint64_t run_ = 0;
    Clock::time_point origin_{};  // when step 0 of the run is due
    std::chrono::milliseconds interval_{500};
    int64_t next_ = 0;
};

}  // namespace sequencer
