// The output on a JACK server: a client "Quillora" with two audio ports, out_1 and out_2, connected
// to the server's physical playback ports each time the stream starts. The server's own real-time
// thread pulls a period at a time through the process callback, which renders the mix into a
// buffer made beforehand and spreads it over the two ports: it neither allocates nor takes a lock
// (and leaves the thread's scheduling to the server). The period is the server's and may change
// while the client runs; a change of the server's rate (or the server going away) ends the stream,
// and the output opens a new one on a fresh client.
//
// The client also has a MIDI input port, midi_in, and a MIDI output port, midi_out, for as long as
// it is connected: the process callback hands each message that arrived in the cycle to the feed's
// MIDI listener with the moment it came in and the mix frame it is due at (its own frame in the
// next cycle), and writes what the feed's MIDI source gives for each block at its frames.
//
// Closing the stream for quiet takes the audio ports off the server; opening it again puts them
// back with the connections they had (the user may have routed them elsewhere: only a new client's
// ports go to the playback ports). The client stays active meanwhile, so that the MIDI port keeps its
// connections and hears notes (a note played wakes the output like a click on "T"). The ports'
// connections take effect from a later cycle than the one under way: until the output port shows
// connected (at most kConnectCycles after they were asked for) the cycles render the mix with what
// is posted held back, so that the click that opened the stream is not played into a cycle nobody
// hears.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/thread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/output/backend.h"
#include "audio/time/frame_clock.h"

namespace audio::detail {
namespace {

// The largest period the process callback renders in one piece; a longer one (JACK allows up to
// 8192 frames) is rendered in pieces of this.
constexpr int kMostFrames = 8192;
// How many cycles a stream that has just started waits at most for its ports' connections.
constexpr int kConnectCycles = 8;

// The client library's own messages: none while the program only looks whether a server runs (the
// library would say at length that none does), one line each once it is a client.
void quiet(const char*) {}
void sayLine(const char* message) { std::fprintf(stderr, "quillora: JACK: %s\n", message); }

class JackBackend : public OutputBackend {
public:
    JackBackend() : mix_(2 * static_cast<std::size_t>(kMostFrames), 0.0f) {}
    ~JackBackend() override { disconnect(); }
    const char* name() const override { return "jack"; }

    bool connect() override {
        disconnect();
        jack_status_t status{};
        jack_set_error_function(&quiet);
        jack_set_info_function(&quiet);
        // A server that is not running is not started for the program.
        client_ = jack_client_open("Quillora", JackNoStartServer, &status);
        if (!client_) return false;
        jack_set_error_function(&sayLine);
        lost_.store(false, std::memory_order_relaxed);
        routed_ = false;
        // The server tells the rate at once as the callback is set: the rate it is to compare with
        // comes first.
        rate_ = static_cast<int>(jack_get_sample_rate(client_));
        jack_set_process_callback(client_, &JackBackend::process, this);
        jack_set_sample_rate_callback(client_, &JackBackend::rateChanged, this);
        jack_on_info_shutdown(client_, &JackBackend::shutDown, this);
        // The loop plays without MIDI when the server refuses the port.
        midiIn_ =
            jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | JackPortIsTerminal, 0);
        if (!midiIn_) std::fprintf(stderr, "quillora: the JACK server refused the MIDI input port\n");
        midiOut_ =
            jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput | JackPortIsTerminal, 0);
        if (!midiOut_) std::fprintf(stderr, "quillora: the JACK server refused the MIDI output port\n");
        return true;
    }

    bool open(const StreamFormat& want, StreamFeed* feed, StreamFormat* got) override {
        close();
        if (!client_ || lost()) return false;
        left_ = jack_port_register(client_, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsTerminal, 0);
        right_ =
            jack_port_register(client_, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsTerminal, 0);
        if (!left_ || !right_) {
            unregisterPorts();
            return false;
        }
        feed_.store(feed, std::memory_order_release);
        got->rate = rate_;
        got->period = static_cast<int>(jack_get_buffer_size(client_));
        got->bufferMs = 0;
        (void)want;
        return true;
    }

    void start() override {
        if (!client_ || !left_) return;
        connectCycles_.store(-1, std::memory_order_relaxed);  // holds until the connections are asked for
        running_.store(true, std::memory_order_seq_cst);
        if (!active_ && jack_activate(client_) != 0) {
            lost_.store(true, std::memory_order_release);
            return;
        }
        active_ = true;
        reportPriority();
        if (routed_) {
            reconnect(left_, leftTo_);
            reconnect(right_, rightTo_);
        } else {
            connectToPlayback();
        }
        connected_ = true;
        int asking = -1;
        connectCycles_.compare_exchange_strong(asking, kConnectCycles, std::memory_order_relaxed);
    }

    // The client stays active for its MIDI port: once the process callback under way (if any) has
    // seen the stream stopped, no block is pulled any more and the audio ports may go.
    void close() override {
        running_.store(false, std::memory_order_seq_cst);
        rememberConnections();  // before a deactivation drops them
        if (midiIn_ && active_) {
            while (rendering_.load(std::memory_order_seq_cst))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else {
            // Deactivating returns once the process callback has ended and will not run again.
            if (client_ && active_) jack_deactivate(client_);
            active_ = false;
        }
        unregisterPorts();
    }

    bool lost() const override { return lost_.load(std::memory_order_acquire); }
    bool takesMidi() const override { return true; }
    // A client that vanishes without closing leaves the server waiting on it for a cycle, in which
    // every client of the server misses its turn (an xrun): the client closes first.
    void leave() override { disconnect(); }

private:
    static int process(jack_nframes_t frames, void* user) {
        auto* self = static_cast<JackBackend*>(user);
        const auto now = Clock::now();
        // Paired with close(): either close() sees this callback rendering and waits, or this sees
        // the stream stopped and leaves the audio ports alone.
        self->rendering_.store(true, std::memory_order_seq_cst);
        const bool running = self->running_.load(std::memory_order_seq_cst);
        StreamFeed* feed = self->feed_.load(std::memory_order_acquire);
        // While the stream runs, this cycle's block starts at the mix's next frame.
        if (self->midiIn_) self->takeMidi(frames, now, running ? feed->engine->mixer.framesRendered() : -1);
        MidiOut midiOut(self->midiOut_ ? jack_port_get_buffer(self->midiOut_, frames) : nullptr, frames);
        if (!running) {
            self->rendering_.store(false, std::memory_order_seq_cst);
            return 0;
        }
        auto* left = static_cast<float*>(jack_port_get_buffer(self->left_, frames));
        auto* right = static_cast<float*>(jack_port_get_buffer(self->right_, frames));
        const int64_t serverFrame = jack_last_frame_time(self->client_);
        // When the cycle's first frame is heard: the cycle's start on the server's clock (on Linux
        // steady_clock's, in microseconds) and the playback latency of the port it leaves by.
        int64_t heardNs = -1;
        jack_nframes_t cycleFrames = 0;
        jack_time_t cycleUs = 0, nextUs = 0;
        float periodUs = 0;
        const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
        // A server on another clock (JACK may be built to keep time by the CPU's counter) is not
        // used: its cycle would not lie within a second of now.
        if (jack_get_cycle_times(self->client_, &cycleFrames, &cycleUs, &nextUs, &periodUs) == 0 &&
            std::abs(static_cast<int64_t>(cycleUs) * 1000 - nowNs) < 1000000000) {
            jack_latency_range_t range{};
            jack_port_get_latency_range(self->left_, JackPlaybackLatency, &range);
            heardNs = static_cast<int64_t>(cycleUs) * 1000 +
                      static_cast<int64_t>(range.max) * 1000000000 / feed->engine->rate;
        }
        // The current cycle's connections, as the server's graph has them for it.
        bool hold = false;
        if (int left = self->connectCycles_.load(std::memory_order_relaxed); left != 0) {
            hold = jack_port_connected(self->left_) <= 0;
            const int next = !hold ? 0 : left > 0 ? left - 1 : left;
            // start() may meanwhile have set the count: then the next cycle looks again.
            if (next != left) self->connectCycles_.compare_exchange_strong(left, next, std::memory_order_relaxed);
        }
        for (jack_nframes_t done = 0; done < frames;) {
            const int piece = static_cast<int>(std::min<jack_nframes_t>(frames - done, kMostFrames));
            feed->serverLatencyNs.store(
                heardNs < 0 ? -1
                            : std::max<int64_t>(0, heardNs + int64_t(done) * 1000000000 / feed->engine->rate - nowNs),
                std::memory_order_relaxed);
            const int64_t first = feed->begin(now, piece, true, serverFrame + done);
            if (midiOut.buffer) {
                // Paired with the device's setMidiSource(): a source taken away is not asked.
                feed->askingMidi.store(true, std::memory_order_seq_cst);
                if (audio::MidiSource* source = feed->midiOut.load(std::memory_order_seq_cst)) {
                    midiOut.base = done;
                    source->fill(first, piece, midiOut);
                }
                feed->askingMidi.store(false, std::memory_order_seq_cst);
            }
            feed->render(self->mix_.data(), piece, FrameClock::kNothingReplaceable, hold);
            const float* mix = self->mix_.data();
            for (int i = 0; i < piece; ++i) {
                left[done + i] = mix[2 * i];
                right[done + i] = mix[2 * i + 1];
            }
            done += static_cast<jack_nframes_t>(piece);
        }
        self->rendering_.store(false, std::memory_order_seq_cst);
        return 0;
    }

    // Writes a block's MIDI messages into the output port's buffer for the cycle (cleared first, as
    // the server asks), in order, never past the cycle's end.
    struct MidiOut : audio::MidiWriter {
        MidiOut(void* buffer, jack_nframes_t frames) : buffer(buffer), frames(frames) {
            if (buffer) jack_midi_clear_buffer(buffer);
        }
        void write(int offset, const uint8_t* bytes, std::size_t size) override {
            const int64_t at = std::clamp<int64_t>(static_cast<int64_t>(base) + offset, last, frames - 1);
            if (jack_midi_event_write(buffer, static_cast<jack_nframes_t>(at), bytes, size) == 0) last = at;
        }
        void* buffer;
        jack_nframes_t frames;
        jack_nframes_t base = 0;
        int64_t last = 0;
    };

    // The messages of a cycle are stamped with their frames in it, one period after they came in
    // (the server gathers them over the cycle before): a message at frame f came in a period less f
    // frames before this cycle began. Its sound is due at frame f of the next cycle's block, one
    // period on again, which leaves the GUI thread a period to act on it: `block` is this cycle's
    // first frame on the mix's count (-1 while the stream is closed: the note wakes it, and its
    // sound goes out as soon as it runs).
    void takeMidi(jack_nframes_t frames, Clock::time_point cycleStart, int64_t block) {
        StreamFeed* feed = feed_.load(std::memory_order_acquire);
        if (!feed) return;
        void* buffer = jack_port_get_buffer(midiIn_, frames);
        // Paired with the device's setMidiListener(): a listener taken away is not told.
        feed->tellingMidi.store(true, std::memory_order_seq_cst);
        audio::MidiListener* listener = feed->midi.load(std::memory_order_seq_cst);
        const uint32_t count = buffer && listener ? jack_midi_get_event_count(buffer) : 0;
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0) continue;
            const auto before =
                std::chrono::nanoseconds((static_cast<int64_t>(frames) - event.time) * 1000000000 / rate_);
            const int64_t due = block >= 0 ? block + frames + event.time : audio::NoFrame;
            listener->onMidi(event.buffer, event.size, cycleStart - before, due);
        }
        feed->tellingMidi.store(false, std::memory_order_seq_cst);
    }

    // The mix runs at the rate it began with: a server now at another one ends the stream.
    static int rateChanged(jack_nframes_t rate, void* user) {
        auto* self = static_cast<JackBackend*>(user);
        if (static_cast<int>(rate) != self->rate_) self->lost_.store(true, std::memory_order_release);
        return 0;
    }

    static void shutDown(jack_status_t, const char*, void* user) {
        static_cast<JackBackend*>(user)->lost_.store(true, std::memory_order_release);
    }

    // The ports go to the server's physical playback ports, the first two of them (a mono output:
    // both to the one).
    void connectToPlayback() {
        const char** playback =
            jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
        if (!playback || !playback[0]) {
            std::fprintf(stderr, "quillora: the JACK server has no playback ports to connect the output to\n");
        } else {
            const char* second = playback[1] ? playback[1] : playback[0];
            if (jack_connect(client_, jack_port_name(left_), playback[0]) != 0 ||
                jack_connect(client_, jack_port_name(right_), second) != 0)
                std::fprintf(stderr, "quillora: cannot connect the output to the JACK server's playback ports\n");
        }
        if (playback) jack_free(playback);
    }

    // Said once: the process thread is the server's, with the server's scheduling.
    void reportPriority() {
        if (told_) return;
        told_ = true;
        if (jack_is_realtime(client_)) {
            std::fprintf(stderr, "quillora: the audio thread runs with real-time priority %d (the JACK server's)\n",
                         jack_client_real_time_priority(client_));
        } else {
            std::fprintf(stderr,
                         "quillora: the JACK server runs without real-time scheduling; so does the audio thread\n");
        }
    }

    // The started ports' connections as they are, for the ports that replace them.
    void rememberConnections() {
        if (!client_ || !left_ || !right_ || !connected_ || lost()) return;
        leftTo_ = connectionsOf(left_);
        rightTo_ = connectionsOf(right_);
        routed_ = true;
    }

    static std::vector<std::string> connectionsOf(jack_port_t* port) {
        std::vector<std::string> names;
        if (const char** connected = jack_port_get_connections(port)) {
            for (const char** name = connected; *name; ++name) names.emplace_back(*name);
            jack_free(connected);
        }
        return names;
    }

    // A port that has gone meanwhile is passed over.
    void reconnect(jack_port_t* port, const std::vector<std::string>& to) {
        for (const std::string& other : to) {
            if (jack_port_by_name(client_, other.c_str())) jack_connect(client_, jack_port_name(port), other.c_str());
        }
    }

    void unregisterPorts() {
        if (client_ && left_) jack_port_unregister(client_, left_);
        if (client_ && right_) jack_port_unregister(client_, right_);
        left_ = right_ = nullptr;
        connected_ = false;
    }

    void disconnect() {
        if (!client_) return;
        close();
        if (active_) jack_deactivate(client_);
        active_ = false;
        if (midiIn_) jack_port_unregister(client_, midiIn_);
        if (midiOut_) jack_port_unregister(client_, midiOut_);
        midiIn_ = midiOut_ = nullptr;
        jack_client_close(client_);
        client_ = nullptr;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* left_ = nullptr;
    jack_port_t* right_ = nullptr;
    jack_port_t* midiIn_ = nullptr;
    jack_port_t* midiOut_ = nullptr;
    bool active_ = false;
    bool told_ = false;
    // The audio ports' connections when they were last taken off the server, for the next ones;
    // none yet on this client: the next go to the playback ports.
    bool routed_ = false;
    std::vector<std::string> leftTo_, rightTo_;
    bool connected_ = false;  // the audio ports have been connected since they were registered
    int rate_ = 0;
    std::atomic<StreamFeed*> feed_{nullptr};
    std::vector<float> mix_;  // interleaved, made once: the process callback only writes into it
    std::atomic<bool> running_{false};
    std::atomic<bool> rendering_{false};  // the process callback is pulling a block
    // Cycles a new stream may still wait for its connections (-1: until they are asked for; 0: none).
    std::atomic<int> connectCycles_{0};
    std::atomic<bool> lost_{false};
};

}  // namespace

std::unique_ptr<OutputBackend> makeJackBackend() { return std::make_unique<JackBackend>(); }

}  // namespace audio::detail
