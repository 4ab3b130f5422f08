#include "link_session.h"

#include <ableton/Link.hpp>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace timesync {
namespace {

using Clock = sequencer::StepTimeline::Clock;
using std::chrono::microseconds;

// The session's moments on steady_clock itself, in microseconds: a beat's moment is then one of the
// step timer's as it stands, with no conversion between two clocks that drift apart (Link's own
// clock on Linux is CLOCK_MONOTONIC_RAW, which the system's time corrections do not slew;
// steady_clock is CLOCK_MONOTONIC, which they do). Link measures its peers' clocks against the one
// it is given, whichever that is.
struct SteadyMicros {
    microseconds micros() const { return std::chrono::duration_cast<microseconds>(Clock::now().time_since_epoch()); }
};
using Link = ableton::BasicLink<SteadyMicros>;

microseconds micros(Clock::time_point t) { return std::chrono::duration_cast<microseconds>(t.time_since_epoch()); }
Clock::time_point steady(microseconds us) { return Clock::time_point(std::chrono::duration_cast<Clock::duration>(us)); }

double clampBpm(double bpm) {
    return std::isfinite(bpm) ? std::clamp(bpm, LinkSession::MinBpm, LinkSession::MaxBpm) : LinkSession::MinBpm;
}

}  // namespace

double stepSecondsAt(double bpm) { return 60.0 / (LinkSession::StepsPerBeat * bpm); }
double bpmOfStepSeconds(double seconds) { return 60.0 / (LinkSession::StepsPerBeat * seconds); }

struct LinkSession::Impl {
    explicit Impl(double bpm) : link(bpm) {}
    Link link;
    Latency latency;
    std::mutex mutex;
    std::optional<double> origin;  // the beat of step 0 of the run under way, under mutex
    std::function<void()> listener;

    // The beat of step 0 while the session plays; it is fixed at the first look of a run.
    std::optional<double> originOf(const Link::SessionState& state) {
        std::lock_guard lock(mutex);
        if (!link.isEnabled() || !state.isPlaying()) {
            origin.reset();
            return std::nullopt;
        }
        if (!origin) {
            // The first bar line at or after the start: a start a hair before a bar line, as
            // rounding leaves one, counts as on it.
            const double start = state.beatAtTime(state.timeForIsPlaying(), Quantum);
            origin = std::ceil(start / Quantum - 1e-6) * Quantum;
        }
        return origin;
    }

    Clock::duration latencyNow() const { return latency ? std::max(latency(), Clock::duration{}) : Clock::duration{}; }

    static Step stepOf(const Link::SessionState& state, double origin, int64_t index, Clock::duration latency) {
        const double beat = origin + static_cast<double>(index) / StepsPerBeat;
        const auto spacing =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(stepSecondsAt(state.tempo())));
        return Step{index, steady(state.timeAtBeat(beat, Quantum)) - latency, spacing};
    }

    void changed() {
        if (listener) listener();
    }
};

LinkSession::LinkSession(double bpm, Latency latency, QObject* parent)
    : QObject(parent), d_(std::make_unique<Impl>(clampBpm(bpm))) {
    d_->latency = std::move(latency);
    d_->link.enableStartStopSync(true);
    // Link's callbacks come on its own thread: the step timer is woken there, the window told on
    // the GUI thread (nothing is told once this object has gone).
    d_->link.setTempoCallback([this](double bpm) {
        d_->changed();
        QMetaObject::invokeMethod(
            this, [this, bpm] { emit tempoChanged(bpm); }, Qt::QueuedConnection);
    });
    d_->link.setStartStopCallback([this](bool playing) {
        d_->changed();
        QMetaObject::invokeMethod(
            this, [this, playing] { emit playingChanged(playing); }, Qt::QueuedConnection);
    });
    d_->link.setNumPeersCallback([this](std::size_t peers) {
        d_->changed();  // a session met is a timeline that may have jumped
        QMetaObject::invokeMethod(
            this, [this, peers] { emit peersChanged(static_cast<int>(peers)); }, Qt::QueuedConnection);
    });
}

LinkSession::~LinkSession() {
    // Link's threads end with it, before the callbacks' object goes.
    d_->link.enable(false);
    d_->link.setTempoCallback([](double) {});
    d_->link.setStartStopCallback([](bool) {});
    d_->link.setNumPeersCallback([](std::size_t) {});
}

void LinkSession::setChangeListener(std::function<void()> listener) { d_->listener = std::move(listener); }

void LinkSession::setEnabled(bool enabled) { d_->link.enable(enabled); }
bool LinkSession::enabled() const { return d_->link.isEnabled(); }
std::size_t LinkSession::peers() const { return d_->link.numPeers(); }
double LinkSession::tempo() const { return d_->link.captureAppSessionState().tempo(); }

double LinkSession::setTempo(double bpm) {
    const double tempo = clampBpm(bpm);
    auto state = d_->link.captureAppSessionState();
    state.setTempo(tempo, d_->link.clock().micros());
    d_->link.commitAppSessionState(state);
    d_->changed();
    return tempo;
}

bool LinkSession::playing() const { return d_->link.captureAppSessionState().isPlaying(); }

void LinkSession::setPlaying(bool playing) {
    auto state = d_->link.captureAppSessionState();
    if (state.isPlaying() == playing) return;
    const auto now = d_->link.clock().micros();
    if (playing) {
        // Beat 0 on the start, which comes a little ahead; in a session with others, on their next
        // bar line after it.
        state.setIsPlayingAndRequestBeatAtTime(true, now + std::chrono::duration_cast<microseconds>(StartAhead), 0,
                                               Quantum);
    } else {
        state.setIsPlaying(false, now);
    }
    d_->link.commitAppSessionState(state);
    d_->changed();
}

void LinkSession::begin() {
    std::lock_guard lock(d_->mutex);
    d_->origin.reset();
}

std::optional<sequencer::StepTimeline::Step> LinkSession::stepFrom(Clock::time_point t) {
    const auto state = d_->link.captureAppSessionState();
    const auto origin = d_->originOf(state);
    if (!origin) return std::nullopt;
    const auto latency = d_->latencyNow();
    // The step whose sound is heard at or after t + latency: the first whose due time is from t on.
    const double beat = state.beatAtTime(micros(t + latency), Quantum);
    const double position = std::ceil((beat - *origin) * StepsPerBeat - 1e-6);
    return Impl::stepOf(state, *origin, std::max<int64_t>(0, static_cast<int64_t>(position)), latency);
}

std::optional<sequencer::StepTimeline::Step> LinkSession::step(int64_t index) {
    if (index < 0) return std::nullopt;
    const auto state = d_->link.captureAppSessionState();
    const auto origin = d_->originOf(state);
    if (!origin) return std::nullopt;
    return Impl::stepOf(state, *origin, index, d_->latencyNow());
}

}  // namespace timesync
