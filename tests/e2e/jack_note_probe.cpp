// Measures, frame-exact, how long a MIDI note-on takes to sound through a JACK client: a client
// "e2enotes" sends notes into MIDI_PORT, each at a chosen frame of its cycle, and a second client
// "e2elisten" records AUDIO_PORT. Both run in the server's one process graph (notes -> the client
// under test -> listener), so each note's frame and the recorded sound's frame are on the server's
// own frame count, with no clock between them.
//
//   jack_note_probe MIDI_PORT AUDIO_PORT NOTE SPACING_MS OFFSET...
//
// One note for each OFFSET (frames into the cycle it is sent in, taken modulo the period),
// SPACING_MS apart; first a note that wakes the client under test and waits for AUDIO_PORT to show
// (an output that sleeps while idle has no audio port). For each note it prints
//   note offset=F sent=FRAME sound=FRAME latency=FRAMES
// (sound=-1 latency=-1 when nothing rose above the threshold within 100 ms; the sound must start
// from silence: the note is sent only when the recording has been silent for SPACING_MS / 2), and
// last "period=P rate=R". Exits 1 when it cannot run.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr float kThreshold = 1e-3f;  // about -60 dBFS: above the mix's silence, below any hit's start
constexpr int kSeconds = 60;         // the longest recording kept

struct Probe {
    jack_client_t* notes = nullptr;
    jack_client_t* listen = nullptr;
    jack_port_t* midiOut = nullptr;
    jack_port_t* audioIn = nullptr;
    uint8_t note = 36;

    // The note asked for: the offset to send it at, or -1 for none; and the frame it went out at.
    std::atomic<int> sendAt{-1};
    std::atomic<int64_t> sentFrame{-1};

    // The recording, frame f of the server at f - first.
    std::vector<float> recorded;
    std::atomic<int64_t> first{-1};
    std::atomic<int64_t> recordedTo{-1};
};

int sendNotes(jack_nframes_t frames, void* user) {
    auto* p = static_cast<Probe*>(user);
    void* buffer = jack_port_get_buffer(p->midiOut, frames);
    jack_midi_clear_buffer(buffer);
    const int at = p->sendAt.load(std::memory_order_acquire);
    if (at < 0) return 0;
    const auto offset = static_cast<jack_nframes_t>(at) % frames;
    const uint8_t on[] = {0x99, p->note, 100};
    if (jack_midi_event_write(buffer, offset, on, sizeof on) == 0) {
        p->sentFrame.store(static_cast<int64_t>(jack_last_frame_time(p->notes)) + offset, std::memory_order_release);
        p->sendAt.store(-1, std::memory_order_release);
    }
    return 0;
}

int record(jack_nframes_t frames, void* user) {
    auto* p = static_cast<Probe*>(user);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(p->audioIn, frames));
    const int64_t now = jack_last_frame_time(p->listen);
    int64_t first = p->first.load(std::memory_order_relaxed);
    if (first < 0) {
        first = now;
        p->first.store(first, std::memory_order_relaxed);
    }
    const int64_t at = now - first;
    if (at < 0 || at + frames > static_cast<int64_t>(p->recorded.size())) return 0;
    std::memcpy(p->recorded.data() + at, in, frames * sizeof(float));
    p->recordedTo.store(now + frames, std::memory_order_release);
    return 0;
}

bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The recorded frame of server frame `frame`; 0 for one not recorded.
float sampleAt(const Probe& p, int64_t frame) {
    const int64_t at = frame - p.first.load(std::memory_order_relaxed);
    return at >= 0 && at < static_cast<int64_t>(p.recorded.size()) ? p.recorded[static_cast<std::size_t>(at)] : 0.0f;
}

bool silentBetween(const Probe& p, int64_t from, int64_t to) {
    for (int64_t f = from; f < to; ++f)
        if (std::fabs(sampleAt(p, f)) > kThreshold) return false;
    return true;
}

// Sends one note at `offset` into its cycle; the server frame it went out at, -1 when it did not.
int64_t send(Probe& p, int offset) {
    p.sentFrame.store(-1, std::memory_order_relaxed);
    p.sendAt.store(offset, std::memory_order_release);
    if (!waitFor([&] { return p.sentFrame.load(std::memory_order_acquire) >= 0; }, 2.0)) return -1;
    return p.sentFrame.load(std::memory_order_acquire);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s MIDI_PORT AUDIO_PORT NOTE SPACING_MS OFFSET...\n", argv[0]);
        return 1;
    }
    const std::string midiPort = argv[1], audioPort = argv[2];
    Probe p;
    p.note = static_cast<uint8_t>(std::atoi(argv[3]) & 0x7F);
    const int spacingMs = std::atoi(argv[4]);
    std::vector<int> offsets;
    for (int i = 5; i < argc; ++i) offsets.push_back(std::atoi(argv[i]));

    jack_status_t status{};
    p.notes = jack_client_open("e2enotes", JackNoStartServer, &status);
    p.listen = jack_client_open("e2elisten", JackNoStartServer, &status);
    if (!p.notes || !p.listen) {
        std::fprintf(stderr, "jack_note_probe: no JACK server\n");
        return 1;
    }
    const int rate = static_cast<int>(jack_get_sample_rate(p.listen));
    p.recorded.assign(static_cast<std::size_t>(rate) * kSeconds, 0.0f);
    p.midiOut = jack_port_register(p.notes, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    p.audioIn = jack_port_register(p.listen, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!p.midiOut || !p.audioIn) return 1;
    jack_set_process_callback(p.notes, sendNotes, &p);
    jack_set_process_callback(p.listen, record, &p);
    if (jack_activate(p.notes) != 0 || jack_activate(p.listen) != 0) return 1;
    if (jack_connect(p.notes, jack_port_name(p.midiOut), midiPort.c_str()) != 0) {
        std::fprintf(stderr, "jack_note_probe: cannot connect to %s\n", midiPort.c_str());
        return 1;
    }

    // A note wakes the output; its audio port then shows and is recorded from.
    const bool shows = waitFor(
        [&] {
            if (jack_port_by_name(p.listen, audioPort.c_str())) return true;
            if (p.sendAt.load() < 0) send(p, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return false;
        },
        10.0);
    if (!shows || jack_connect(p.listen, audioPort.c_str(), jack_port_name(p.audioIn)) != 0) {
        std::fprintf(stderr, "jack_note_probe: no port %s to record\n", audioPort.c_str());
        return 1;
    }

    const int period = static_cast<int>(jack_get_buffer_size(p.listen));
    const int64_t quiet = static_cast<int64_t>(rate) * spacingMs / 2000;
    const int64_t window = rate / 10;
    std::vector<std::pair<int, int64_t>> sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(spacingMs));
    for (const int offset : offsets) {
        // Sent once the recording has been silent a while, so that the sound starts from silence.
        waitFor(
            [&] {
                const int64_t to = p.recordedTo.load(std::memory_order_acquire);
                return to > quiet && silentBetween(p, to - quiet, to);
            },
            5.0);
        sent.emplace_back(offset, send(p, offset));
        std::this_thread::sleep_for(std::chrono::milliseconds(spacingMs));
    }
    waitFor([&] { return p.recordedTo.load(std::memory_order_acquire) > sent.back().second + window; }, 5.0);
    jack_deactivate(p.notes);
    jack_deactivate(p.listen);

    for (const auto& [offset, frame] : sent) {
        int64_t sound = -1;
        for (int64_t f = frame; frame >= 0 && f < frame + window; ++f) {
            if (std::fabs(sampleAt(p, f)) > kThreshold) {
                sound = f;
                break;
            }
        }
        std::printf("note offset=%d sent=%lld sound=%lld latency=%lld\n", offset % period,
                    static_cast<long long>(frame), static_cast<long long>(sound),
                    static_cast<long long>(sound >= 0 ? sound - frame : -1));
    }
    std::printf("period=%d rate=%d\n", period, rate);
    jack_client_close(p.notes);
    jack_client_close(p.listen);
    return 0;
}
