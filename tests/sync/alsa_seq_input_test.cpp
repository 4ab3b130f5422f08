// MIDI input through the ALSA sequencer: on a machine without one, opening it fails soft with one
// line on stderr; where there is one, the client opens and a peer's notes and clock reach the
// listener. The sequencer's events become the MIDI bytes the listeners read.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <algorithm>
#include <string>

#include "sync/alsa_seq_input.h"

namespace {

// Discards what it hears, for tests that need a listener only to construct the input.
struct Nobody : audio::MidiListener {
    void onMidi(const uint8_t*, std::size_t, audio::Clock::time_point, int64_t) override {}
};

TEST(AlsaSeqInput, OpensWhereTheSequencerIsAndSaysOneLineWhereNot) {
    struct stat info {};
    // The device node decides which of the two outcomes is expected, so the test checks something
    // on either kind of machine.
    const bool present = stat("/dev/snd/seq", &info) == 0;
    Nobody nobody;
    timesync::AlsaSeqInput input(nobody);
    // Capture brackets open() alone, so that the line count below covers nothing but what opening
    // wrote.
    testing::internal::CaptureStderr();
    const bool opened = input.open();
    const std::string said = testing::internal::GetCapturedStderr();
    if (present) {
        EXPECT_TRUE(opened) << said;
    } else {
        EXPECT_FALSE(opened);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("no MIDI input"), std::string::npos) << said;
    }
}

TEST(AlsaSeqInput, EventsBecomeTheirMidiBytes) {
    struct Case {
        snd_seq_event_type_t type;
        int value;  // a note (with velocity 90 on channel 9) or a song position
        std::vector<uint8_t> bytes;
    } const cases[] = {
        {SND_SEQ_EVENT_NOTEON, 36, {0x99, 36, 90}},
        {SND_SEQ_EVENT_CLOCK, 0, {0xF8}},
        {SND_SEQ_EVENT_START, 0, {0xFA}},
        {SND_SEQ_EVENT_CONTINUE, 0, {0xFB}},
        {SND_SEQ_EVENT_STOP, 0, {0xFC}},
        {SND_SEQ_EVENT_SONGPOS, 300, {0xF2, 300 & 0x7F, 300 >> 7}},
        {SND_SEQ_EVENT_SONGPOS, 0x3FFF, {0xF2, 0x7F, 0x7F}},
        {SND_SEQ_EVENT_SONGPOS, 0x4000, {}},  // beyond 14 bits: no position
        {SND_SEQ_EVENT_SONGPOS, -1, {}},
        {SND_SEQ_EVENT_NOTEOFF, 36, {}},
        {SND_SEQ_EVENT_CONTROLLER, 7, {}},
    };
    for (const auto& c : cases) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        event.type = c.type;
        if (c.type == SND_SEQ_EVENT_NOTEON || c.type == SND_SEQ_EVENT_NOTEOFF) {
            // The macro fills in channel, note and velocity but also sets the type to NOTEON, so
            // the type is assigned again for the NOTEOFF case. Channel 9 is the low half of the
            // expected status byte 0x99.
            snd_seq_ev_set_noteon(&event, 9, c.value, 90);
            event.type = c.type;
        } else {
            // A song position travels in the control value and comes out as two 7-bit halves, low
            // first: 300 becomes 44 and 2, since 2 * 128 + 44 = 300.
            event.data.control.value = c.value;
        }
        // Three bytes hold the longest message in the table. A size of 0 makes the vector below
        // empty, which is how the cases without a message are matched.
        uint8_t bytes[3] = {};
        const std::size_t size = timesync::AlsaSeqInput::midiBytes(event, bytes);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), c.bytes) << "event type " << int(c.type) << " " << c.value;
    }
}

// Keeps a copy of each message in order of arrival. The mutex lets onMidi() run on another thread
// while the test polls count().
struct Heard : audio::MidiListener {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> messages;
    void onMidi(const uint8_t* bytes, std::size_t size, audio::Clock::time_point, int64_t) override {
        std::lock_guard lock(mutex);
        messages.emplace_back(bytes, bytes + size);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

// A keyboard or a clock on the machine's sequencer: a client of its own sending to the input port.
TEST(AlsaSeqInput, APeersNotesAndClockReachTheListener) {
    struct stat info {};
    if (stat("/dev/snd/seq", &info) != 0) GTEST_SKIP() << "this machine has no ALSA sequencer (/dev/snd/seq)";
    // Declared before input, so it is destroyed after it and the listener outlives the client that
    // holds it.
    Heard heard;
    timesync::AlsaSeqInput input(heard);
    ASSERT_TRUE(input.open());
    snd_seq_t* peer = nullptr;
    ASSERT_EQ(snd_seq_open(&peer, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
    const int port = snd_seq_create_simple_port(peer, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port, 0);
    // The peer's events are addressed to subscribers, so this connection to port 0 of the input's
    // client must exist before the first one is sent.
    ASSERT_EQ(snd_seq_connect_to(peer, port, snd_seq_client_id(input.handle()), 0), 0);
    for (const auto type : {SND_SEQ_EVENT_START, SND_SEQ_EVENT_CLOCK, SND_SEQ_EVENT_NOTEON, SND_SEQ_EVENT_STOP}) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        // Only the note needs data of its own; the assignment after it gives the other events
        // their type.
        if (type == SND_SEQ_EVENT_NOTEON) snd_seq_ev_set_noteon(&event, 0, 38, 100);
        event.type = type;
        snd_seq_ev_set_source(&event, port);
        // Sent to whoever subscribed to the source port and, being direct, without waiting in a
        // queue. The unbuffered output call then needs no drain, and the four events leave in the
        // order of the list.
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        ASSERT_GE(snd_seq_event_output_direct(peer, &event), 0);
    }
    // The limit only keeps a lost event from hanging the test: the loop ends as soon as four
    // messages are in, and after a timeout the comparison below shows which ones arrived.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard.count() < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    snd_seq_close(peer);
    // The input is still open here, so messages is read under the same lock that onMidi() takes.
    std::lock_guard lock(heard.mutex);
    // The comparison covers order as well as content. The note went out on channel 0, hence status
    // 0x90, with note 38 and velocity 100 unchanged.
    EXPECT_EQ(heard.messages, (std::vector<std::vector<uint8_t>>{{0xFA}, {0xF8}, {0x90, 38, 100}, {0xFC}}));
}

}  // namespace
