#include "link_control.h"

#include <cmath>
#include <cstdio>

#include "sequencer/tempo_dialog.h"
#include "ui/loop_layout.h"

namespace timesync {

LinkControl::LinkControl(ui::Matrix& window, sequencer::StepTimer& timer, LinkSession::Latency latency,
                         FromSession fromSession)
    : m_(window), timer_(timer), latency_(std::move(latency)), fromSession_(std::move(fromSession)) {
    connect(m_.mnuLink, &QAction::toggled, this, &LinkControl::setLinked);
    // After the step clock's own handlers: the Timer control already runs or stands.
    connect(m_.Command12, &QPushButton::clicked, this, [this] {
        if (session_) session_->setPlaying(true);
    });
    connect(m_.Command13, &QPushButton::clicked, this, [this] {
        if (session_) session_->setPlaying(false);
    });
    connect(m_.HScroll1, &ui::ScrollBar::Change, this, &LinkControl::tempoSetHere);
    connect(m_.HScroll1, &ui::ScrollBar::Scroll, this, &LinkControl::tempoSetHere);
}

LinkControl::~LinkControl() { timer_.setTimeline(nullptr); }

void LinkControl::setLinked(bool linked) {
    if (m_.mnuLink->isChecked() != linked) {
        m_.mnuLink->setChecked(linked);  // its toggled signal comes back here
        return;
    }
    if (linked == (session_ != nullptr)) return;
    if (!linked) {
        // The loop goes on at the slider's step, which shows the session's tempo's nearest.
        timer_.setTimeline(nullptr);
        session_.reset();
        return;
    }
    const double stepMs = ui::loop::intervalMs(m_.HScroll1->Value());
    session_ = std::make_unique<LinkSession>(bpmOfStepSeconds(stepMs / 1000.0), latency_);
    session_->setChangeListener([timer = &timer_] { timer->timelineChanged(); });
    connect(session_.get(), &LinkSession::tempoChanged, this, &LinkControl::followTempo);
    connect(session_.get(), &LinkSession::playingChanged, this, &LinkControl::followPlaying);
    connect(session_.get(), &LinkSession::peersChanged, this, [](int peers) {
        std::fprintf(stderr, "quillora: Ableton Link: %d other program%s in the session\n", peers,
                     peers == 1 ? "" : "s");
    });
    session_->setEnabled(true);
    timer_.setTimeline(session_.get());
    followTempo(session_->tempo());
    // A loop already playing plays on in the session (and starts it where it stood still).
    if (m_.Timer1->Enabled()) session_->setPlaying(true);
}

void LinkControl::followTempo(double bpm) {
    if (!session_) return;
    const auto value = static_cast<int16_t>(sequencer::sliderForBpm(bpm));
    if (m_.HScroll1->Value() == value) return;
    applying_ = true;
    const auto set = [this, value] { m_.HScroll1->setValue(value); };
    if (fromSession_) fromSession_(set);
    else set();
    applying_ = false;
}

void LinkControl::followPlaying(bool playing) {
    if (!session_) return;
    // As if Play or Stop were pressed here; the session already is where they would take it.
    if (playing && !m_.Timer1->Enabled()) m_.Command12->click();
    else if (!playing && m_.Timer1->Enabled()) m_.Command13->click();
}

void LinkControl::tempoSetHere() {
    if (!session_ || applying_) return;
    const double stepMs = ui::loop::intervalMs(m_.HScroll1->Value());
    // A slider's step the session already has (to the millisecond) is not a new tempo: the slider
    // only shows the session's.
    if (std::lround(stepSecondsAt(session_->tempo()) * 1000) == std::lround(stepMs)) return;
    const double set = session_->setTempo(bpmOfStepSeconds(stepMs / 1000.0));
    // A step shorter than the session's fastest tempo allows: the slider goes back to the step it has.
    QMetaObject::invokeMethod(
        this, [this, set] { followTempo(set); }, Qt::QueuedConnection);
}

}  // namespace timesync
