#include "clock_follow.h"

#include "ui/loop_layout.h"

namespace app {

using timesync::ClockFollower;

void MidiClockTimeline::update(const ClockFollower& follower) {
    std::lock_guard lock(mutex_);
    follower_ = follower;
}

std::optional<sequencer::StepTimeline::Step> MidiClockTimeline::stepLocked(int64_t index) {
    const auto due = follower_.stepDue(index, Clock::now());
    if (!due) return std::nullopt;
    return Step{index, *due, follower_.stepLength().value_or(Clock::duration{})};
}

// The step whose clock comes next, or has just come: a Start or a Continue plays from there, and
// so does a loop whose clock was lost, whenever it is asked.
std::optional<sequencer::StepTimeline::Step> MidiClockTimeline::stepFrom(Clock::time_point) {
    std::lock_guard lock(mutex_);
    return stepLocked(follower_.nextStep());
}

std::optional<sequencer::StepTimeline::Step> MidiClockTimeline::step(int64_t index) {
    std::lock_guard lock(mutex_);
    return stepLocked(index);
}

ClockFollow::ClockFollow(ui::Matrix& window, sequencer::StepTimer& timer, QObject* parent)
    : QObject(parent),
      m_(window),
      timer_(timer),
      input_([this](const ClockFollower& f, const auto& a) { take(f, a); }) {
    connect(m_.mnuFollowClock, &QAction::toggled, this, &ClockFollow::setFollowing);
}

ClockFollow::~ClockFollow() {
    if (following()) timer_.setTimeline(nullptr);
}

void ClockFollow::setFollowing(bool following) {
    if (following == this->following()) return;
    if (m_.mnuFollowClock->isChecked() != following) m_.mnuFollowClock->setChecked(following);
    input_.setFollowing(following);
    timeline_.update(input_.follower());
    timer_.setTimeline(following ? &timeline_ : nullptr);
}

void ClockFollow::take(const ClockFollower& follower, const std::optional<ClockFollower::Action>& action) {
    timeline_.update(follower);
    if (action) {
        const bool playing = m_.Timer1->Enabled();
        switch (action->kind) {
            case ClockFollower::Action::Start:
                // From the first step, as a new Play: what follows this loop hears a Start too.
                if (playing) m_.Command13->click();
                m_.Command12->click();
                break;
            case ClockFollower::Action::Continue:
                if (!playing) m_.Command12->click();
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
    if (!length) return;
    const int shown = ui::loop::intervalMs(m_.HScroll1->Value());
    const int ms = timesync::followedStepMs(*length, shown);
    if (ms != shown) m_.HScroll1->setValue(static_cast<int16_t>(ui::loop::tempoValueForInterval(ms)));
}

}  // namespace app
