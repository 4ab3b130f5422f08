#pragma once
// The loop's MIDI clock through the ALSA sequencer, for outputs with no MIDI port of their own: an
// output port "Quillora clock out" on the sequencer client of the MIDI input, which any follower
// may be connected to (aconnect, a patchbay). It sends what MidiClockOut plans (six clocks a step,
// Start, Song Position and Continue, Stop), each message straight to the port's subscribers when it
// is due: a thread of its own, above the ordinary ones, sleeps until each message's moment on
// steady_clock, which costs the clock only the kernel's wake-up time rather than a queue timer's
// tick.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "alsa_seq_input.h"
#include "audio/event_time.h"
#include "midi_clock.h"

namespace timesync {

class AlsaSeqClockOut {
public:
    // Makes the port on `client`'s sequencer client and starts the thread; ok() tells whether it
    // could. The client must outlive this.
    explicit AlsaSeqClockOut(const AlsaSeqInput& client);
    ~AlsaSeqClockOut();
    AlsaSeqClockOut(const AlsaSeqClockOut&) = delete;
    AlsaSeqClockOut& operator=(const AlsaSeqClockOut&) = delete;

    bool ok() const { return port_ >= 0; }
    int port() const { return port_; }

    // GUI thread: the loop plays column `column` at `at` (when its sound leaves the mixer), the
    // next step following `spacing` later; `fromPlay`: the first step since Play.
    void step(int column, audio::Clock::time_point at, audio::Clock::duration spacing, bool fromPlay);
    // GUI thread: the loop has stopped.
    void stop();

    // The sending thread's round, apart from the thread so that it can be driven by hand: sends
    // through `out` every message of `plan` due by `now` (nanoseconds of steady_clock) and returns
    // when the next one is due (MidiClockOut::kNever: nothing planned).
    static int64_t sendDue(MidiClockOut& plan, int64_t now, audio::MidiWriter& out);

private:
    void run();
    void wake();

    _snd_seq* seq_ = nullptr;
    int port_ = -1;
    MidiClockOut plan_;  // on nanoseconds of steady_clock
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace timesync
