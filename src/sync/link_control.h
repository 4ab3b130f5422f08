#pragma once
// The window's Ableton Link toggle (File > Ableton Link): while it is checked the loop is in a Link
// session, whose tempo, phase and Play/Stop it follows and shares. The tempo slider shows the step
// length nearest the session's tempo, and a tempo set in the window (the slider, the Tempo window, a
// pattern opened) goes to the session; Play and Stop go to it and come from it. Unchecked, the loop
// keeps to the slider's whole-millisecond steps as before, from the step the slider shows.
#include <QObject>
#include <functional>
#include <memory>

#include "link_session.h"
#include "sequencer/step_timer.h"
#include "ui/matrix.h"

namespace timesync {

class LinkControl : public QObject {
    Q_OBJECT
public:
    // Runs what the session sets in the window (the slider at its tempo), so that the edit history
    // can keep it from being an edit of the user's.
    using FromSession = std::function<void(const std::function<void()>& set)>;
    // The timer must outlive this (it is told to leave the session's timeline at the end).
    LinkControl(ui::Matrix& window, sequencer::StepTimer& timer, LinkSession::Latency latency,
                FromSession fromSession = {});
    ~LinkControl() override;

    // Joins or leaves the session, as the menu item does.
    void setLinked(bool linked);
    bool linked() const { return session_ != nullptr; }
    // The session while linked.
    LinkSession* session() { return session_.get(); }

private:
    void followTempo(double bpm);
    void followPlaying(bool playing);
    void tempoSetHere();

    ui::Matrix& m_;
    sequencer::StepTimer& timer_;
    LinkSession::Latency latency_;
    FromSession fromSession_;
    std::unique_ptr<LinkSession> session_;
    bool applying_ = false;  // the slider is being moved to the session's tempo
};

}  // namespace timesync
