// A stand-in for a drum machine or a DAW that leads with its MIDI clock (midi_clock_in): a JACK
// client with a MIDI output port "out", sending a clock every SPACING frames from the moment the
// port is connected, and an audio input port "in" that records what the follower plays, so that
// the follower's hits can be told on the very frames the clock was sent on.
//
//     midi_clock_source NAME RECORDING LOG SPACING SCRIPT FOLLOWER_PORT
//
// SCRIPT is a list of "CLOCK:WHAT" items separated by commas: before clock CLOCK (counted from 0),
// WHAT is sent: start, stop, continue, pN (Song Position N), or end (the run is over: nothing more
// is sent, the files are written and the program exits). RECORDING gets the input as raw 16-bit
// stereo (the one channel twice) at the server's rate; LOG a line "FRAME HEX..." for every
// message sent, FRAME counted on the recording's frames. FOLLOWER_PORT (an audio port) is
// connected to "in" whenever it is there and not connected, since a follower whose output went
// idle registers its ports afresh.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Item {
    int64_t clock;
    std::vector<uint8_t> bytes;  // empty: the end
};

struct Sent {
    int64_t frame;
    uint8_t bytes[3];
    int size;
};

jack_client_t* client = nullptr;
jack_port_t* out = nullptr;
jack_port_t* in = nullptr;
int64_t spacing = 0;
std::vector<Item> script;
std::vector<float> recording;  // made before activation: the process callback never allocates
std::atomic<int64_t> recorded{0};
std::vector<Sent> sent;
std::atomic<int> sentCount{0};
std::atomic<bool> connected{false}, done{false}, interrupted{false};
// The process thread's: where the clock stands.
bool started = false;
int64_t origin = 0;  // the recording frame of clock 0
int64_t nextClock = 0;
std::size_t nextItem = 0;

void note(int64_t frame, const uint8_t* bytes, int size) {
    const int i = sentCount.load(std::memory_order_relaxed);
    if (i >= static_cast<int>(sent.size())) return;
    Sent& s = sent[static_cast<std::size_t>(i)];
    s.frame = frame;
    s.size = size;
    std::memcpy(s.bytes, bytes, static_cast<std::size_t>(size));
    sentCount.store(i + 1, std::memory_order_release);
}

int process(jack_nframes_t frames, void*) {
    const int64_t first = recorded.load(std::memory_order_relaxed);
    const auto* input = static_cast<const float*>(jack_port_get_buffer(in, frames));
    const int64_t room = static_cast<int64_t>(recording.size()) - first;
    const int64_t take = std::min<int64_t>(frames, std::max<int64_t>(room, 0));
    std::copy(input, input + take, recording.begin() + first);
    recorded.store(first + take, std::memory_order_relaxed);

    void* buffer = jack_port_get_buffer(out, frames);
    jack_midi_clear_buffer(buffer);
    if (!started && connected.load()) {
        started = true;
        origin = first + frames;  // from the next cycle on
    }
    if (!started || done.load()) return 0;
    for (;;) {
        const int64_t at = origin + nextClock * spacing;
        if (at >= first + frames) break;
        const auto offset = static_cast<jack_nframes_t>(std::max<int64_t>(at - first, 0));
        while (nextItem < script.size() && script[nextItem].clock == nextClock) {
            const Item& item = script[nextItem++];
            if (item.bytes.empty()) {
                done.store(true);
                return 0;
            }
            jack_midi_event_write(buffer, offset, item.bytes.data(), item.bytes.size());
            note(at, item.bytes.data(), static_cast<int>(item.bytes.size()));
        }
        const uint8_t clock = 0xF8;
        jack_midi_event_write(buffer, offset, &clock, 1);
        note(at, &clock, 1);
        ++nextClock;
    }
    return 0;
}

bool parseScript(const char* text) {
    std::string all(text);
    std::size_t pos = 0;
    while (pos < all.size()) {
        const std::size_t comma = std::min(all.find(',', pos), all.size());
        const std::string part = all.substr(pos, comma - pos);
        pos = comma + 1;
        const std::size_t colon = part.find(':');
        if (colon == std::string::npos) return false;
        Item item{std::atoll(part.substr(0, colon).c_str()), {}};
        const std::string what = part.substr(colon + 1);
        if (what == "start") {
            item.bytes = {0xFA};
        } else if (what == "stop") {
            item.bytes = {0xFC};
        } else if (what == "continue") {
            item.bytes = {0xFB};
        } else if (what.size() > 1 && what[0] == 'p') {
            const int position = std::atoi(what.c_str() + 1);
            item.bytes = {0xF2, static_cast<uint8_t>(position & 0x7F), static_cast<uint8_t>((position >> 7) & 0x7F)};
        } else if (what != "end") {
            return false;
        }
        script.push_back(item);
    }
    std::stable_sort(script.begin(), script.end(), [](const Item& a, const Item& b) { return a.clock < b.clock; });
    return !script.empty() && script.back().bytes.empty();
}

void onSignal(int) { interrupted.store(true); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7 || !parseScript(argv[5]) || (spacing = std::atoll(argv[4])) <= 0) {
        std::fprintf(stderr, "usage: %s NAME RECORDING LOG SPACING SCRIPT FOLLOWER_PORT\n", argv[0]);
        return 2;
    }
    client = jack_client_open(argv[1], JackNoStartServer, nullptr);
    if (!client) {
        std::fprintf(stderr, "midi_clock_source: no JACK server\n");
        return 1;
    }
    const auto rate = static_cast<int64_t>(jack_get_sample_rate(client));
    recording.assign(static_cast<std::size_t>(rate * 120), 0.0f);
    sent.resize(1 << 16);
    out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    in = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!out || !in || jack_set_process_callback(client, process, nullptr) != 0 || jack_activate(client) != 0) {
        std::fprintf(stderr, "midi_clock_source: the ports cannot be made\n");
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const std::string inName = std::string(jack_get_client_name(client)) + ":in";
    const int64_t limit = static_cast<int64_t>(recording.size());
    while (!done.load() && !interrupted.load() && recorded.load() < limit) {
        if (!connected.load() && jack_port_connected(out) > 0) connected.store(true);
        jack_port_t* follower = jack_port_by_name(client, argv[6]);
        if (follower && !jack_port_connected_to(in, argv[6])) jack_connect(client, argv[6], inName.c_str());
        usleep(5000);
    }
    // Half a second more of what the follower plays after the last message.
    const int64_t until = recorded.load() + rate / 2;
    while (!interrupted.load() && recorded.load() < std::min(until, limit)) usleep(5000);
    jack_deactivate(client);
    jack_client_close(client);

    FILE* raw = std::fopen(argv[2], "wb");
    FILE* log = std::fopen(argv[3], "w");
    if (!raw || !log) return 1;
    for (int64_t i = 0; i < recorded.load(); ++i) {
        const float v = std::clamp(recording[static_cast<std::size_t>(i)], -1.0f, 1.0f);
        const auto s = static_cast<int16_t>(v * 32767.0f);
        const int16_t frame[2] = {s, s};
        std::fwrite(frame, sizeof frame, 1, raw);
    }
    for (int i = 0; i < sentCount.load(); ++i) {
        const Sent& s = sent[static_cast<std::size_t>(i)];
        std::fprintf(log, "%lld", static_cast<long long>(s.frame));
        for (int b = 0; b < s.size; ++b) std::fprintf(log, " %02x", s.bytes[b]);
        std::fprintf(log, "\n");
    }
    std::fclose(raw);
    std::fclose(log);
    return interrupted.load() ? 1 : 0;
}
