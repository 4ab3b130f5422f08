#pragma once
// MIDI input through the ALSA sequencer, for outputs with no MIDI port of their own: a client
// "Quillora" with one writable port that any keyboard or sequencer may be connected to (aconnect, a
// patchbay). A thread of its own waits for events and hands each note-on to the listener with the
// moment it arrived. Where the machine has no sequencer (no /dev/snd/seq) open() says so in one
// line on stderr and the program plays on without MIDI.
#include <atomic>
#include <memory>
#include <thread>

#include "audio/device.h"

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

private:
    void run();

    audio::MidiListener& listener_;
    struct Seq;
    std::unique_ptr<Seq> seq_;
    int stopFd_ = -1;  // an eventfd that ends the thread's wait
    std::thread thread_;
};

}  // namespace timesync
