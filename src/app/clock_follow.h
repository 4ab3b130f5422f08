#pragma once
// File > Follow MIDI Clock: while it is checked the loop follows an outside MIDI clock that comes
// in on the MIDI input (JACK's midi_in, or the ALSA sequencer's port). The clock's Start plays the
// loop from its first step, Continue from the step the clock has reached (a Song Position sets it),
// Stop stops it; each step falls on its clock, the sixth after the last step's, reckoned from the
// last clock that came; and the tempo slider shows the step length nearest the clock's tempo. Play
// and Stop in the window still start and stop the loop, which then plays only while the clock runs.
// Unchecked, the loop keeps to the slider again, from the step it has reached. It and File >
// Ableton Link exclude each other: checking one unchecks the other.
#include <QObject>
#include <functional>
#include <mutex>
#include <optional>

#include "sequencer/step_timeline.h"
#include "sequencer/step_timer.h"
#include "sync/midi_clock_in.h"
#include "ui/matrix.h"

namespace app {

// The loop's steps on the clock: the step timer asks it on its thread, and it reads the clock's
// messages from the MIDI input's ring for the steps, under its own lock, whenever it is asked or
// told to catch up (the GUI thread does after every message it takes), so that a clock reaches the
// steps without waiting for the GUI thread.
//
// A step sounds a fixed latency after its clock: long enough for the clock to reach the step
// timer and its step the mixer by way of the GUI thread, even on a busy machine, and for a Stop
// that comes with the clock to stop the loop before the step plays. Where the output stamps the
// clock with its mix frame, the step is placed on that frame and a latency in frames after it, so
// that the steps keep the clock's frames exactly, however the output's frames and the system's
// clock drift apart; elsewhere on the clock's moment and a latency in time after it. A step whose
// clock has not come yet is foretold at the tempo (in frames, from the clocks' frames) but told as
// due one timer's lead later, so that the timer waits for the clock rather than handing it out on
// the foretold moment; when the clock comes the step is due at once, on it.
class MidiClockTimeline : public sequencer::StepTimeline {
public:
    explicit MidiClockTimeline(timesync::ClockRing& ring) : ring_(ring) {}

    // Reads what has come in (any thread).
    void catchUp();
    // A fresh start as following begins: what the ring holds is passed over.
    void restart();
    void setLatency(Clock::duration latency, int64_t latencyFrames);
    std::optional<Step> stepFrom(Clock::time_point t) override;
    std::optional<Step> step(int64_t index) override;

private:
    void catchUpLocked();
    std::optional<Step> stepLocked(int64_t index);

    std::mutex mutex_;
    timesync::ClockRing& ring_;
    timesync::ClockFollower follower_;
    Clock::duration latency_ = std::chrono::milliseconds(10);
    int64_t latencyFrames_ = 480;
};

class ClockFollow : public QObject {
    Q_OBJECT
public:
    // The timer must outlive this.
    ClockFollow(ui::Matrix& window, sequencer::StepTimer& timer, QObject* parent = nullptr);
    ~ClockFollow() override;

    // What the MIDI input hands the clock's messages to.
    timesync::MidiClockIn& input() { return input_; }
    // From a clock's moment, or from its frame where the output stamps one, to its step's: what the
    // way from the MIDI input to the mixer may take.
    void setLatency(std::chrono::steady_clock::duration latency, int64_t latencyFrames) {
        timeline_.setLatency(latency, latencyFrames);
    }
    // How a tempo the clock gives is set in the window: `change` sets it. Default: at once. The
    // program passes it to the edit history, so that the tempo is kept with the pattern but is no
    // undo step of the user's.
    using OutsideChange = std::function<void(const std::function<void()>& change)>;
    void setOutsideChange(OutsideChange outside) { outside_ = std::move(outside); }
    // Follows the clock, or leaves it, as the menu item does.
    void setFollowing(bool following);
    bool following() const { return input_.following(); }
    // The steps as the step timer is told them.
    MidiClockTimeline& timeline() { return timeline_; }

private:
    void take(const timesync::ClockFollower& follower, const std::optional<timesync::ClockFollower::Action>& action);
    void showTempo(const timesync::ClockFollower& follower);

    ui::Matrix& m_;
    sequencer::StepTimer& timer_;
    timesync::MidiClockIn input_;
    MidiClockTimeline timeline_;
    OutsideChange outside_;
};

}  // namespace app
