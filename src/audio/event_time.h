#pragma once
// When a sound is due: the moment of its event and, for a step of a sequencer's run, its place in
// the run's grid of output frames.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace audio {

using Clock = std::chrono::steady_clock;

// A run of evenly spaced events: a sequencer's steps. Step k of a run is placed exactly k spacings
// of output frames after the step the run was anchored at, whatever the output's clock does against
// the system's (a sound card's crystal, or a server's timer, runs tens to hundreds of ppm off it),
// so the steps keep their spacing to the frame. Where the output's clock differs shows instead in
// how far the steps' frames come to lie from their due times: the grid keeps that as lag(), and
// whoever times the steps adds it to their due times, so that the steps follow the output's clock.
// A run that is not followed so, or an output whose timeline moved (a dropout, a stall), is anchored
// afresh where it lands. The device's clock keeps where the run was anchored; the grid carries the
// lag back to the timer.
class EventGrid {
public:
    // How much later the output plays the steps than their due times without it (any thread).
    Clock::duration lag() const { return std::chrono::nanoseconds(lagNs_.load(std::memory_order_relaxed)); }
    // A fresh start: no lag (any thread).
    void restart() { lagNs_.store(0, std::memory_order_relaxed); }
    // What the clock that places the steps found of their lag (any thread).
    void setLag(Clock::duration lag) {
        lagNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(lag).count(), std::memory_order_relaxed);
    }

private:
    std::atomic<int64_t> lagNs_{0};
};

inline constexpr Clock::time_point NoDueTime = Clock::time_point::min();
inline constexpr int64_t NoFrame = -1;

// When a sound is to start (or end): the moment its event was due and, for a step of a run, its
// place in it. Handed to Play (and to ReleaseAt) by whoever knows the moment, such as the step
// clock for a step; one due at NoDueTime (a click on "T", an audition) has no moment to honour and
// goes out in the next block the device renders. A moment is placed on the device's frames with the
// device's fixed output delay added; a step of a grid's run on the run's frames.
struct EventTime {
    Clock::time_point due = NoDueTime;
    EventGrid* grid = nullptr;  // none: placed by its due time alone
    uint64_t run = 0;           // which run of the grid, and which step of it ...
    int64_t step = 0;
    Clock::duration spacing{};  // ... with steps this far apart
    Clock::duration lag{};      // the grid's lag already added to `due`
    // Where the output itself knows the mix frame the sound belongs at (a note from the output's
    // own MIDI port, stamped with its frame in the server's cycle), that frame: it is placed there
    // exactly, neither by `due` nor on a grid. NoFrame: none.
    int64_t frame = NoFrame;
};

}  // namespace audio
