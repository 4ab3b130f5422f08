#pragma once
// Ableton Link: the loop's tempo, its phase and Play/Stop shared with the other programs of a Link
// session on the local network. While joined, the session is the loop's timeline: a step is a
// sixteenth at the session's tempo, the 32 steps are 8 beats, and the phase is shared over a bar of
// 4 beats (the quantum), so two programs in one session play their bars together. Play and Stop go
// to the session and come from it (Link's start/stop sync).
//
// The session is read with Link's application-thread capture, on the GUI thread and on the step
// timer's thread; nothing here runs on the audio thread.
#include <QObject>
#include <cstddef>
#include <functional>
#include <memory>

#include "sequencer/step_timeline.h"

namespace timesync {

class LinkSession : public QObject, public sequencer::StepTimeline {
    Q_OBJECT
public:
    static constexpr double Quantum = 4;    // beats of a bar, over which the phase is shared
    static constexpr int StepsPerBeat = 4;  // a step is a sixteenth
    // Link's own bounds of a session's tempo.
    static constexpr double MinBpm = 20;
    static constexpr double MaxBpm = 999;
    // How long after a Play the session starts: time for the other programs to hear of it and for
    // each to get its first sounds to its output on the beat.
    static constexpr std::chrono::milliseconds StartAhead{150};

    // How much earlier than it is to be heard a sound must start in the mix (any thread): the
    // output's latency, taken off the beat's moments so that the sound, not the tick, is on the
    // session's beat.
    using Latency = std::function<Clock::duration()>;

    // A session at `bpm` (clamped to Link's bounds) until it meets others; not joined yet.
    LinkSession(double bpm, Latency latency, QObject* parent = nullptr);
    ~LinkSession() override;

    // Joins the session on the network (or leaves it).
    void setEnabled(bool enabled);
    bool enabled() const;
    std::size_t peers() const;
    double tempo() const;
    // A tempo chosen here: the session's from now on (clamped to Link's bounds); returns the tempo
    // set. Right after a commit, tempo() may for a moment give an earlier commit's tempo back while
    // Link's own thread takes them in order, so what was set is returned rather than read back.
    double setTempo(double bpm);
    bool playing() const;
    // Play or Stop here: the session's. A Play while the session plays already joins its run.
    void setPlaying(bool playing);

    // The loop's steps on the session's timeline (StepTimeline): step 0 is the first bar line at or
    // after the moment the session started playing, fixed for the run until the next begin().
    void begin() override;
    std::optional<Step> stepFrom(Clock::time_point t) override;
    std::optional<Step> step(int64_t index) override;

    // Told on Link's own thread whenever the session's tempo, phase or Play changes (to wake the
    // step timer); it must not wait for the GUI thread or the timer's.
    void setChangeListener(std::function<void()> listener);

signals:
    // On the GUI thread.
    void tempoChanged(double bpm);
    void playingChanged(bool playing);
    void peersChanged(int peers);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The step length of a tempo while linked, and back: a step is a sixteenth.
double stepSecondsAt(double bpm);
double bpmOfStepSeconds(double seconds);

}  // namespace timesync
