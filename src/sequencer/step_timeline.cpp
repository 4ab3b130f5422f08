/*
 * Follows a timeline by step number: peek asks for the expected step again, choosing anew through
 * stepFrom after a jump or backlog, and take moves past it.
 */
#include "step_timeline.h"

namespace sequencer {

std::optional<StepTimeline::Step> TimelineCursor::peek(StepTimeline& timeline, Clock::time_point now) {
    std::optional<StepTimeline::Step> s;
    if (next_) {
        s = timeline.step(*next_);
        if (!s) {
            next_.reset();  // it stopped: a new start counts from its own first step
            return std::nullopt;
        }
        const bool ranAhead = s->due < seenDue_ - seenSpacing_;
        const bool backlog = s->due < now - MaxCatchUp;
        std::optional<StepTimeline::Step> before;
        if (!ranAhead && !backlog && *next_ > 0) before = timeline.step(*next_ - 1);
        // At 100 ms spacing, a previous step due more than 50 ms after now shows a move back.
        const bool wentBack = before && before->due > now + before->spacing / 2;
        if (ranAhead || backlog || wentBack) s.reset();
    }
    if (!s) {
        s = timeline.stepFrom(now);
        if (!s) return std::nullopt;
        next_ = s->index;
    }
    seenDue_ = s->due;
    seenSpacing_ = s->spacing;
    return s;
}

std::optional<StepTimeline::Step> TimelineCursor::take(StepTimeline& timeline, Clock::time_point now) {
    auto s = peek(timeline, now);
    if (!s || s->due > now) return std::nullopt;
    next_ = s->index + 1;
    // A prediction for the following step, against which the next peek detects a jump ahead.
    seenDue_ = s->due + s->spacing;
    return s;
}

}  // namespace sequencer
