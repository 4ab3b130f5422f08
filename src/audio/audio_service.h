#pragma once
// The audio service under the sound engine: our stand-in for DirectSound. A device mixes sound
// buffers in the background (a stream on the sound server) or offline (tests render it by hand); buffers are created
// from files with libsndfile and keep the file's own rate and channels.
//
// This is the face the sound engine and the tests use; the internals are in namespace audio::detail.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace audio {

namespace detail {
struct BufferState;
}

using Clock = std::chrono::steady_clock;

// Status word of a buffer, as the engine reads it.
inline constexpr int32_t StatusPlaying = 1;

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
};


// What the sound engine holds for as long as it uses a device. The output keeps no process-wide
// state of its own any more (each device has its own connection to its server); the holder stays
// so that the sound engine's start and end stay as they are.
class AudioRoot {
public:
    AudioRoot();
    ~AudioRoot();
    AudioRoot(const AudioRoot&) = delete;
    AudioRoot& operator=(const AudioRoot&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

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

class Device;

// A sound buffer: volume and pan in hundredths of a decibel (DirectSound's units), play once,
// status. Destroying it stops its sound.
class SoundBuffer {
public:
    ~SoundBuffer();
    void SetVolume(int32_t volume);  // -10000..0
    void SetPan(int32_t pan);        // -10000 (left) .. 10000 (right)
    int32_t GetVolume() const;
    int32_t GetPan() const;
    void Play(uint8_t flags, const EventTime& at = {});  // flags 0: once; starts at `at`
    int32_t GetStatus() const;       // StatusPlaying while sounding

    struct Impl;
    explicit SoundBuffer(std::unique_ptr<Impl> impl);
    Impl& impl() const { return *impl_; }

    // Destroys `buffer`; a sound it still plays ends at `at` rather than in the next block.
    static void ReleaseAt(std::unique_ptr<SoundBuffer> buffer, const EventTime& at);

private:
    std::unique_ptr<Impl> impl_;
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
    // The user is doing something that may soon sound: an output that has gone quiet while nothing
    // sounded opens its stream again (on a thread of its own) and keeps it a while. Cheap while the
    // output runs; any thread. Playing a buffer wakes the output by itself.
    virtual void wake() {}
    // Sets (or, with nullptr, clears) the listener told of every block rendered; the listener must
    // outlive the device or be cleared first. A device with no output thread tells nobody.
    virtual void setBlockListener(BlockListener* listener) { (void)listener; }

    struct Impl;
    Impl& impl() const { return *impl_; }

protected:
    explicit Device(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;

private:
    std::unique_ptr<SoundBuffer> adopt(std::unique_ptr<detail::BufferState> state);
};

// Opens the output on the sound server chosen at start: JACK when a JACK server runs, else PipeWire
// when the session runs it, else PulseAudio, else ALSA's default device; setAudioBackend() or the environment variable
// QUILLORA_AUDIO names one instead. nullptr when the server does not answer or refuses a
// stream. The period asked for is 64 frames on PulseAudio (its server buffer is asked for apart)
// and a quantum of 256 on PipeWire; JACK's is the server's own. The environment variable QUILLORA_AUDIO_PERIOD names another (a knob
// for measuring timing at other periods); a period of 0 or less asks for the default.
std::unique_ptr<Device> openDefaultDevice();
std::unique_ptr<Device> openDefaultDevice(int periodFrames);

// The backends the user may name, for --audio and QUILLORA_AUDIO: "jack", "pipewire", "pulse",
// "alsa", and "dummy"
// (no server: a timer pulls the mix in real time, for tests).
std::vector<std::string> audioBackendNames();
// Chooses the backend by name for every device opened from now on, over QUILLORA_AUDIO; an empty
// name goes back to the environment's choice. False (and nothing changed) for an unknown name.
bool setAudioBackend(const std::string& name);

// A device with no thread and no output: the test calls render() to pull the mix.
class OfflineDevice : public Device {
public:
    explicit OfflineDevice(int sampleRate = 48000, int periodFrames = 256);
    // Renders the next frames of the mix, interleaved stereo float, and returns them. Any thread,
    // one at a time: it stands for the audio thread. While a streamed sound exists the frames are
    // mixed in pieces of 1024, its file read before each (the mixer's rewrite() then tells of the
    // last piece).
    std::vector<float> render(int frames);
    // The same into `out`, which has room for 2 x frames values: a caller that renders many blocks
    // reuses one buffer.
    void render(float* out, int frames);
    // The offline clock. Without an origin, a sound started (or cut) at any moment begins at the next
    // frame render() produces. With one, output frame f is due at origin + f / sampleRate, and a
    // sound is placed at the frame of its event time (frames already rendered mean the next one).
    void setClockOrigin(Clock::time_point origin);
};

}  // namespace audio
