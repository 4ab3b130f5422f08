#pragma once
// MIDI input through the ALSA sequencer, for outputs with no MIDI port of their own: a client
// "Quillora" with one writable port that any keyboard or sequencer may be connected to (aconnect, a
// patchbay). A thread of its own waits for events and hands each note-on, and each clock, Start,
// Continue, Stop and Song Position, to the listener as MIDI bytes with the moment it arrived. Where
// the machine has no sequencer (no /dev/snd/seq) open() says so in one line on stderr and the
// program plays on without MIDI. The client is opened for output too, so that the loop's MIDI
// clock can go out on a port of the same client (see AlsaSeqClockOut).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "audio/device.h"

struct _snd_seq;
struct snd_seq_event;

namespace timesync {

class AlsaSeqInput {
public:
    explicit AlsaSeqInput(audio::MidiListener& listener);
    ~AlsaSeqInput();
    AlsaSeqInput(const AlsaSeqInput&) = delete;
    AlsaSeqInput& operator=(const AlsaSeqInput&) = delete;

    // Opens the client and its port and starts the thread; false (one line on stderr) when there is
    // no sequencer.
    bool open();
    // The client, once open() has opened it; for ports of the client's other jobs.
    _snd_seq* handle() const;
    // The MIDI bytes of a sequencer event this input hands on; 0 for any other event.
    static std::size_t midiBytes(const snd_seq_event& event, uint8_t (&bytes)[3]);

private:
    void run();

    audio::MidiListener& listener_;
    struct Seq;
    std::unique_ptr<Seq> seq_;
    int stopFd_ = -1;  // an eventfd that ends the thread's wait
    std::thread thread_;
};

}  // namespace timesync
