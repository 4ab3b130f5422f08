#pragma once
// The sound device and its mixer, and what keeps time with its blocks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/event_time.h"
#include "audio/sound_buffer.h"

namespace audio {

namespace detail {
struct BufferState;
}

// Told of every block the output renders, on the output's own thread, before the block is mixed:
// whatever must keep time with the output (a MIDI clock, a tempo shared with other programs) sees
// the block's first frame on the mix's count, its length, when the block arrived, and the server's
// own frame time of the block where the server gives one (-1 where not). Must neither wait nor
// allocate.
class BlockListener {
public:
    virtual ~BlockListener() = default;
    virtual void onBlock(int64_t firstFrame, int frames, Clock::time_point arrived, int64_t serverFrame) = 0;
};

// Told of the MIDI input the output's server hands over with its blocks (a JACK MIDI port on the
// output's own client), on the output's thread: each message's bytes, the moment it came in on
// steady_clock and, where the output can tell, the mix frame its sound is due at (one period after
// its frame in the cycle that brought it: the period gives the message time to be acted on), else
// NoFrame. Must neither wait nor allocate.
class MidiListener {
public:
    virtual ~MidiListener() = default;
    virtual void onMidi(const uint8_t* bytes, std::size_t size, Clock::time_point at, int64_t frame) = 0;
};

// Where the messages a MidiSource gives go: `offset` frames into the block being rendered.
class MidiWriter {
public:
    virtual ~MidiWriter() = default;
    virtual void write(int offset, const uint8_t* bytes, std::size_t size) = 0;
};

// Asked, on the output's thread, for the MIDI messages of each block the output renders (a JACK
// MIDI output port on the output's own client): the block's first frame on the mix's count and its
// length. Must neither wait nor allocate.
class MidiSource {
public:
    virtual ~MidiSource() = default;
    virtual void fill(int64_t firstFrame, int frames, MidiWriter& out) = 0;
};

// The sound device and its mixer.
class Device {
public:
    virtual ~Device();
    // Creates a buffer holding the sample of the file; nullptr when the file is missing, cannot be
    // read or is not a sound, and `problem`, when given, then says why in a few words ("no such
    // file", "permission denied", "not a WAV file", ...). A long file is not held whole: its buffers
    // stream it from disk as they play.
    std::unique_ptr<SoundBuffer> CreateSoundBufferFromFile(const std::string& path, std::string* problem = nullptr);
    // A new buffer holding the sample of `source`, a buffer of this device, as the file's own buffer
    // would start: full volume, centre pan, not playing. The file is not looked at again, so a render
    // that plays one file many times reads it once. nullptr when `source` belongs to another device.
    std::unique_ptr<SoundBuffer> CreateSoundBufferLike(const SoundBuffer& source);

    int sampleRate() const;
    int periodFrames() const;
    // Dropouts seen on the output: the times its timeline jumped because the stream ran dry or
    // stalled. Readable from any thread; always 0 offline.
    uint64_t underruns() const;
    // Frames from an event's time on the output clock to the first frame of the sound it starts:
    // the block under way plus a margin for the callback's jitter (0 offline).
    int outputDelayFrames() const;
    // From an event's time to the moment its sound is played: the output delay, how far behind
    // the output's clock events are placed, as the clock has it now, and, on an output whose server
    // says so, how long the server takes to play what it is handed (any thread; 0 offline).
    virtual Clock::duration outputLatency() const;
    // The user is doing something that may soon sound: an output that has gone quiet while nothing
    // sounded opens its stream again (on a thread of its own) and keeps it a while. Cheap while the
    // output runs; any thread. Playing a buffer wakes the output by itself.
    virtual void wake() {}
    // Sets (or, with nullptr, clears) the listener told of every block rendered; the listener must
    // outlive the device or be cleared first. A device with no output thread tells nobody.
    virtual void setBlockListener(BlockListener* listener) { (void)listener; }
    // Sets (or clears) the listener told of MIDI input arriving with the output's blocks, the same
    // way. True when the output has a MIDI input port (JACK); false, and nobody told, elsewhere.
    virtual bool setMidiListener(MidiListener* listener) {
        (void)listener;
        return false;
    }
    // Sets (or clears) the source asked for MIDI output with every block; true when the output has
    // a MIDI output port (JACK). Once this returns an old source is asked nothing more.
    virtual bool setMidiSource(MidiSource* source) {
        (void)source;
        return false;
    }
    // The process is about to end at once (GUI thread): an output whose sound server would wait on
    // a client that vanished (JACK fails a cycle of every client of it) leaves the server in order.
    // Nothing sounds, and nothing may be played, afterwards.
    virtual void leaveServer() {}
    // The mix frame a sound played at `at` starts at (GUI thread), as Play places it.
    int64_t frameForEvent(const EventTime& at) const;

    struct Impl;
    Impl& impl() const { return *impl_; }

protected:
    explicit Device(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;

private:
    std::unique_ptr<SoundBuffer> adopt(std::unique_ptr<detail::BufferState> state);
};

}  // namespace audio
