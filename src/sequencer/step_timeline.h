#pragma once
// An outside timeline for the loop's steps: a tempo and phase shared with other programs, or an
// external clock. While the step timer follows one (StepTimer::setTimeline), the timeline alone says
// when each step is due and which column it plays; the tempo slider's interval is not used. Steps
// may be any length (a fraction of a millisecond included) and the timeline may change its tempo
// or jump at any moment: the timer asks it again before each step.
//
// A timeline numbers its steps from 0, the first step of its loop; step i plays column
// i mod 32. It is asked on the step timer's thread and on the GUI thread, one at a time (under the
// timer's lock), so it may lock briefly but must not wait on either thread.
#include <chrono>
#include <cstdint>
#include <optional>

#include "audio/event_time.h"

namespace sequencer {

class StepTimeline {
public:
    using Clock = std::chrono::steady_clock;
    struct Step {
        int64_t index = 0;          // from 0; column index mod 32
        Clock::time_point due{};    // when its sounds are to start
        Clock::duration spacing{};  // to the step after it, at the timeline's tempo now
        // Where the timeline knows the mix frame its sounds start at (a clock the output stamped
        // with its frames), that frame: they are placed there rather than by `due`.
        int64_t frame = audio::NoFrame;
        // How much of `due` is a wait for something the timeline has still to hear (an outside
        // clock's tick): handed out before then, the step's sounds start that much earlier.
        Clock::duration wait{};
    };
    virtual ~StepTimeline() = default;

    // A new run of the loop begins (Play): the timeline may settle where its step 0 lies.
    virtual void begin() {}
    // The first step due at or after `t`; nothing while the timeline does not play.
    virtual std::optional<Step> stepFrom(Clock::time_point t) = 0;
    // Step `index` as the timeline has it now; nothing while it does not play.
    virtual std::optional<Step> step(int64_t index) = 0;
};

// Which of a timeline's steps to hand out next, kept apart from any thread or clock so that it can
// be driven by hand. Each step is handed out once, in order, when it is due (late ones keep their
// due times, as on the slider's grid); a backlog longer than StepSchedule's catch-up limit is given
// up. A timeline that jumps is followed at once rather than replayed or waited for: one that moved
// ahead by more than a step (the steps skipped would all sound at once) goes on from the step due
// next, and one that moved back by more than half a step (the step handed out last lies ahead again)
// goes on from there.
class TimelineCursor {
public:
    using Clock = StepTimeline::Clock;
    static constexpr Clock::duration MaxCatchUp = std::chrono::seconds(1);

    // A new run: the next step is the first one due from the moment it is next looked at on.
    void start() { next_.reset(); }
    // The next step to hand out as the timeline has it now; nothing while it does not play.
    // `now` is the latest due time that may be handed out at present.
    std::optional<StepTimeline::Step> peek(StepTimeline& timeline, Clock::time_point now);
    // Hands out the next step if it is due by `now`.
    std::optional<StepTimeline::Step> take(StepTimeline& timeline, Clock::time_point now);
    // The spacing of the step looked at last (zero before any).
    Clock::duration spacing() const { return seenSpacing_; }

private:
    std::optional<int64_t> next_;    // none: the first one due from now on
    Clock::time_point seenDue_{};    // when next_ was due when last looked at ...
    Clock::duration seenSpacing_{};  // ... and the spacing then
};

}  // namespace sequencer
