#pragma once
// One output stream on one kind of sound server, and what every such stream feeds from.
//
// The output device (output_device.cpp) keeps the mix, its clock and the stream's life: it closes
// the stream for quiet, opens it again when asked, stands in for it while the server is away and
// grows its buffer after dropouts. A backend only connects to its server and runs a stream whose
// thread pulls blocks from a StreamFeed, one backend for each server (PulseAudio, JACK, PipeWire,
// ALSA, and a timer with no server for tests).
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_service.h"
#include "audio/output/callback_gaps.h"

namespace audio::detail {

struct Engine;
class FrameClock;

// What a stream's thread pulls its blocks from: the mix, the clock that times it, and the record of
// the waits between blocks. Shared by every backend; one per device.
class StreamFeed {
public:
    Engine* engine = nullptr;
    FrameClock* clock = nullptr;
    CallbackGaps gaps;
    // The stream thread, when it could not take real-time scheduling itself: the device's watchdog
    // asks the real-time kit for it (a round trip on the system bus has no place on that thread).
    std::atomic<pid_t> askKitFor{0};
    std::atomic<audio::BlockListener*> listener{nullptr};
    // The MIDI listener, and whether the stream's thread is telling it a cycle's messages.
    std::atomic<audio::MidiListener*> midi{nullptr};
    std::atomic<bool> tellingMidi{false};
    // The MIDI output's source, and whether the stream's thread is asking it for a block's messages.
    std::atomic<audio::MidiSource*> midiOut{nullptr};
    std::atomic<bool> askingMidi{false};
    // How long the server takes to play the first frame of the block being begun, from the
    // moment given to begin(), as the server says (the backend's thread sets it before begin();
    // -1: the server says nothing) ...
    std::atomic<int64_t> serverLatencyNs{-1};
    // ... and so, from the moment an event is placed at to the moment the server plays its first
    // frame, beyond the clock's delay (begin() sets it; -1: not known).
    std::atomic<int64_t> heardAfterNs{-1};

    // A block arrives at `now`: the stream's thread asks once for real-time scheduling (unless
    // the server gives its threads their own, `ownPriority`), the waits and the clock take the
    // block in. Returns the block's first frame on the mix's count.
    int64_t begin(Clock::time_point now, int frames, bool ownPriority = false, int64_t serverFrame = -1);
    // Renders the block begun into `out` (interleaved stereo float). `replaceable`: the first frame
    // already handed out that the stream can still replace (FrameClock::kNothingReplaceable: none).
    // `holdCommands`: what was posted to the mixer waits for a later block (see
    // RealtimeMixer::holdCommands()).
    void render(float* out, int frames, int64_t replaceable, bool holdCommands = false);
    // begin() and render() for a stream that replaces nothing.
    void pull(float* out, int frames, Clock::time_point now, bool ownPriority = false, int64_t serverFrame = -1);
};

// What a stream is asked for, and what it got.
struct StreamFormat {
    int rate = 0;
    int period = 0;    // frames per block
    int bufferMs = 0;  // the server buffer, where the backend sizes one (0: the server's own)
};

class OutputBackend {
public:
    virtual ~OutputBackend() = default;
    // The name --audio and QUILLORA_AUDIO know it by.
    virtual const char* name() const = 0;
    // Connects to the server afresh (a connection to a server that went away is dropped first).
    // False when no server answers.
    virtual bool connect() = 0;
    // Opens a stream fed from `feed`, at `want` where the server lets it; it pulls nothing before
    // start(). On success `got` says what the stream has. A stream opened after the first keeps
    // the first one's rate (the mix runs at it): a server now at another rate refuses it.
    virtual bool open(const StreamFormat& want, StreamFeed* feed, StreamFormat* got) = 0;
    virtual void start() = 0;
    // Closes the stream; once this returns, its thread pulls no more blocks. The connection stays.
    virtual void close() = 0;
    // The output goes quiet: as close(), but a backend whose streams take the server a while to set
    // up may keep the stream, idle and off the server's work, for the next open() with the same
    // format to take up again at once.
    virtual void pause() { close(); }
    // The server has gone, or dropped the stream (any thread).
    virtual bool lost() const = 0;
    // The connection to the server still serves though the stream was lost: a new stream needs no
    // new connection (the watchdog's thread).
    virtual bool connected() const { return false; }
    // Whether the backend sizes the server's buffer itself, and can make it longer on the running
    // stream, without moving its timeline (see setBufferMs()).
    virtual bool sizesBuffer() const { return false; }
    // The running stream's buffer is to grow to `ms`; the stream moves there a step at a time and
    // then counts its waits afresh (see settled()). Any thread.
    virtual void setBufferMs(int ms) { (void)ms; }
    // The buffer asked for by setBufferMs() has been reached.
    virtual bool settled() const { return true; }
    // The stream has a MIDI input port whose messages go to the feed's MIDI listener.
    virtual bool takesMidi() const { return false; }
    // Leaves the server in order before the process ends at once, where the server would otherwise
    // wait on the vanished client (nothing else runs on the backend afterwards).
    virtual void leave() {}
};

// The backends, each on its server's own library. Constructing one connects to nothing.
std::unique_ptr<OutputBackend> makePulseBackend();
std::unique_ptr<OutputBackend> makeJackBackend();
std::unique_ptr<OutputBackend> makePipeWireBackend();
std::unique_ptr<OutputBackend> makeAlsaBackend();
std::unique_ptr<OutputBackend> makeDummyBackend();

// The kinds of backend, in the order a start tries them when none is chosen (the dummy last: it is
// tried only when chosen).
enum class BackendKind { Jack, PipeWire, Pulse, Alsa, Dummy };

// What the user chose (--audio, else QUILLORA_AUDIO): the backends to try in turn, or a problem
// (an unknown name), said once on stderr as the device is opened.
struct BackendChoice {
    std::vector<BackendKind> kinds;
    std::string problem;
};
BackendChoice backendChoice();
std::unique_ptr<OutputBackend> makeBackend(BackendKind kind);
// The period a backend is asked for unless the user names one (QUILLORA_AUDIO_PERIOD).
int defaultPeriodFor(const OutputBackend& backend);

}  // namespace audio::detail
