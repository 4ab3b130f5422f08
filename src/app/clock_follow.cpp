#include "clock_follow.h"

#include "ui/loop_layout.h"

namespace app {

using timesync::ClockFollower;

void MidiClockTimeline::catchUp() {
    std::lock_guard lock(mutex_);
    catchUpLocked();
}

void MidiClockTimeline::catchUpLocked() {
    ring_.drain([this](const timesync::ClockRing::Message& m) {
        follower_.take(m.bytes.data(), m.size, Clock::time_point(Clock::duration(m.atNs)), m.frame);
    });
}

void MidiClockTimeline::restart() {
    std::lock_guard lock(mutex_);
    ring_.skip();
    follower_.reset();
}

void MidiClockTimeline::setLatency(Clock::duration latency, int64_t latencyFrames) {
    std::lock_guard lock(mutex_);
    latency_ = latency;
    latencyFrames_ = latencyFrames;
}

std::optional<sequencer::StepTimeline::Step> MidiClockTimeline::stepLocked(int64_t index) {
    const auto due = follower_.stepDue(index, Clock::now());
    if (!due) return std::nullopt;
    const auto spacing = follower_.stepLength().value_or(Clock::duration{});
    const bool heard = follower_.heard(index);
    const auto wait = heard ? Clock::duration{} : sequencer::StepTimer::leadFor(spacing);
    const auto frame = follower_.stepFrame(index);
    return Step{index, *due + latency_ + wait, spacing, frame ? *frame + latencyFrames_ : audio::NoFrame, wait};
}

// A run plays from the step it began at (Start, Continue), each step once however late the timer
// comes to it; only one that began longer ago than the timer catches up on goes on from the step
// whose clock comes next, or has just come.
std::optional<sequencer::StepTimeline::Step> MidiClockTimeline::stepFrom(Clock::time_point t) {
    std::lock_guard lock(mutex_);
    catchUpLocked();
    const auto first = stepLocked(follower_.runFrom());
    if (first && first->due >= t - sequencer::TimelineCursor::MaxCatchUp) return first;
    return stepLocked(follower_.nextStep());
}

std::optional<sequencer::StepTimeline::Step> MidiClockTimeline::step(int64_t index) {
    std::lock_guard lock(mutex_);
    catchUpLocked();
    return stepLocked(index);
}

ClockFollow::ClockFollow(ui::Matrix& window, sequencer::StepTimer& timer, QObject* parent)
    : QObject(parent),
      m_(window),
      timer_(timer),
      // A clock wakes the step timer from the receiving thread at once: it looks at the timeline
      // again, which reads the clock from its own ring.
      input_([this](const ClockFollower& f, const auto& a) { take(f, a); }, [this] { timer_.timelineChanged(); }),
      timeline_(input_.stepRing()) {
    connect(m_.mnuFollowClock, &QAction::toggled, this, &ClockFollow::setFollowing);
    // One outside clock at a time: joining a Link session leaves the MIDI clock. (Made before the
    // Link toggle's handler, this runs first, so that the session's timeline is the one that stays.)
    connect(m_.mnuLink, &QAction::toggled, this, [this](bool linked) {
        if (linked) setFollowing(false);
    });
}

ClockFollow::~ClockFollow() {
    if (following()) timer_.setTimeline(nullptr);
}

void ClockFollow::setFollowing(bool following) {
    if (following == this->following()) return;
    if (m_.mnuFollowClock->isChecked() != following) m_.mnuFollowClock->setChecked(following);
    // Following the clock leaves a Link session first, which takes its timeline from the timer.
    if (following && m_.mnuLink->isChecked()) m_.mnuLink->setChecked(false);
    input_.setFollowing(following);
    timeline_.restart();
    timer_.setTimeline(following ? &timeline_ : nullptr);
}

void ClockFollow::take(const ClockFollower& follower, const std::optional<ClockFollower::Action>& action) {
    timeline_.catchUp();
    if (action) {
        const bool playing = m_.Timer1->Enabled();
        switch (action->kind) {
            case ClockFollower::Action::Start:
                // From the first step, as a new Play: what follows this loop hears a Start too.
                if (playing) m_.Command13->click();
                m_.Command12->click();
                // The first step's clock has mostly come with the Start: the step goes out from
                // here rather than by way of the timer's thread and back.
                timer_.tickNow();
                break;
            case ClockFollower::Action::Continue:
                if (!playing) {
                    m_.Command12->click();
                    timer_.tickNow();
                }
                break;
            case ClockFollower::Action::Stop:
                if (playing) m_.Command13->click();
                break;
            case ClockFollower::Action::Step: break;
        }
    }
    timer_.timelineChanged();
    showTempo(follower);
}

void ClockFollow::showTempo(const ClockFollower& follower) {
    const auto length = follower.stepLength();
    if (!length || !follower.tempoSettled()) return;
    const int shown = ui::loop::intervalMs(m_.HScroll1->Value());
    const int ms = timesync::followedStepMs(*length, shown);
    if (ms == shown) return;
    const auto set = [this, ms] { m_.HScroll1->setValue(static_cast<int16_t>(ui::loop::tempoValueForInterval(ms))); };
    if (outside_) {
        outside_(set);
    } else {
        set();
    }
}

}  // namespace app
