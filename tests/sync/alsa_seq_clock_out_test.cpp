// The loop's MIDI clock through the ALSA sequencer: the sending thread's rounds driven by hand on
// a clock of the test's (each message sent at its own moment, Start and Song Position first, Stop
// at once), and, where the machine has a sequencer, a peer client connected to the port that
// receives the clock.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "sync/alsa_seq_clock_out.h"
#include "sync/alsa_seq_input.h"

namespace {

using timesync::AlsaSeqClockOut;
using timesync::MidiClockOut;

// What the thread sent, and when its round ran.
struct Sent : audio::MidiWriter {
    int64_t now = 0;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> messages;
    void write(int, const uint8_t* bytes, std::size_t size) override {
        messages.emplace_back(now, std::vector<uint8_t>(bytes, bytes + size));
    }
};

// The thread's loop on the test's clock: it sleeps until each message is due, and the GUI thread
// tells each step `told` at its moment.
struct Told {
    int64_t at;
    bool stop;
    int column;
    int64_t stepAt;
    bool fromPlay;
};
Sent run(const std::vector<Told>& told, int64_t until) {
    MidiClockOut plan;
    Sent sent;
    std::size_t next = 0;
    int64_t now = 0;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        sent.now = now;
        const int64_t due = AlsaSeqClockOut::sendDue(plan, now, sent);
        const int64_t wake = due == MidiClockOut::kNow ? now : due;
        if (next < told.size() && told[next].at <= wake) {
            now = std::max(now, told[next].at);
            const Told& t = told[next++];
            if (t.stop) {
                plan.stop();
            } else {
                plan.step(t.column, t.stepAt, 41e6, t.fromPlay);
            }
            continue;
        }
        if (wake > until) break;
        now = wake;
    }
    return sent;
}

constexpr int64_t kMs = 1000000;

TEST(AlsaSeqClockOut, EachMessageGoesOutAtItsOwnMoment) {
    // Steps of 41 ms from 100 ms, each told 20 ms ahead; Stop told at 250 ms.
    std::vector<Told> told;
    for (int k = 0; k < 4; ++k) told.push_back({80 * kMs + k * 41 * kMs, false, k, 100 * kMs + k * 41 * kMs, k == 0});
    told.push_back({250 * kMs, true, 0, 0, false});
    const Sent sent = run(told, 400 * kMs);

    ASSERT_FALSE(sent.messages.empty());
    EXPECT_EQ(sent.messages.front(), (std::pair<int64_t, std::vector<uint8_t>>{100 * kMs, {0xFA}}));
    std::vector<int64_t> clocks;
    for (const auto& [at, bytes] : sent.messages)
        if (bytes == std::vector<uint8_t>{0xF8}) clocks.push_back(at);
    // Six a step, each sent when it is due: the fourth step is cut short by Stop at 250 ms.
    std::vector<int64_t> expected;
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 6; ++i) {
            const int64_t at = MidiClockOut::clockFrame(100 * kMs + k * 41 * kMs, 41e6, i);
            if (at < 250 * kMs) expected.push_back(at);
        }
    EXPECT_EQ(clocks, expected);
    EXPECT_EQ(sent.messages.back(), (std::pair<int64_t, std::vector<uint8_t>>{250 * kMs, {0xFC}}))
        << "Stop goes out at once";
}

TEST(AlsaSeqClockOut, PlayFromMidLoopSendsThePositionThenContinueOnTheStepsMoment) {
    const Sent sent = run({{0, false, 20, 50 * kMs, true}}, 60 * kMs);
    ASSERT_GE(sent.messages.size(), 3u);
    EXPECT_EQ(sent.messages[0], (std::pair<int64_t, std::vector<uint8_t>>{50 * kMs, {0xF2, 20, 0}}));
    EXPECT_EQ(sent.messages[1], (std::pair<int64_t, std::vector<uint8_t>>{50 * kMs, {0xFB}}));
    EXPECT_EQ(sent.messages[2], (std::pair<int64_t, std::vector<uint8_t>>{50 * kMs, {0xF8}}));
}

TEST(AlsaSeqClockOut, NothingPlannedMeansNoWake) {
    MidiClockOut plan;
    Sent sent;
    EXPECT_EQ(AlsaSeqClockOut::sendDue(plan, 0, sent), MidiClockOut::kNever);
    plan.step(0, 10 * kMs, 6e6, true);
    EXPECT_EQ(AlsaSeqClockOut::sendDue(plan, 0, sent), 10 * kMs) << "asleep until Start is due";
    EXPECT_TRUE(sent.messages.empty());
    plan.stop();
    EXPECT_EQ(AlsaSeqClockOut::sendDue(plan, 0, sent), 10 * kMs) << "the step told before Stop still begins";
}

bool haveSequencer() {
    struct stat info {};
    return stat("/dev/snd/seq", &info) == 0;
}

struct Nobody : audio::MidiListener {
    void onMidi(const uint8_t*, std::size_t, audio::Clock::time_point, int64_t) override {}
};

// A follower on the machine's sequencer: a client of its own subscribed to the clock port.
TEST(AlsaSeqClockOut, APeerOnTheSequencerReceivesTheClock) {
    if (!haveSequencer()) GTEST_SKIP() << "this machine has no ALSA sequencer (/dev/snd/seq)";
    Nobody nobody;
    timesync::AlsaSeqInput client(nobody);
    ASSERT_TRUE(client.open());
    AlsaSeqClockOut out(client);
    ASSERT_TRUE(out.ok());

    snd_seq_t* peer = nullptr;
    ASSERT_EQ(snd_seq_open(&peer, "default", SND_SEQ_OPEN_INPUT, 0), 0);
    snd_seq_set_client_name(peer, "clock follower");
    const int port = snd_seq_create_simple_port(peer, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port, 0);
    ASSERT_EQ(snd_seq_connect_from(peer, port, snd_seq_client_id(client.handle()), out.port()), 0);

    const auto start = audio::Clock::now() + std::chrono::milliseconds(50);
    const auto spacing = std::chrono::milliseconds(30);
    for (int k = 0; k < 4; ++k) out.step(k, start + k * spacing, spacing, k == 0);
    std::vector<std::pair<int, audio::Clock::time_point>> received;
    while (received.size() < 25) {
        snd_seq_event_t* event = nullptr;
        if (snd_seq_event_input(peer, &event) < 0 || !event) break;
        received.emplace_back(event->type, audio::Clock::now());
    }
    out.stop();
    snd_seq_close(peer);
    ASSERT_EQ(received.size(), 25u);
    EXPECT_EQ(received[0].first, SND_SEQ_EVENT_START);
    for (std::size_t i = 1; i < received.size(); ++i) {
        EXPECT_EQ(received[i].first, SND_SEQ_EVENT_CLOCK) << i;
        // Each clock arrives no sooner than it is due (5 ms apart from `start`).
        EXPECT_GE(received[i].second, start + (i - 1) * std::chrono::milliseconds(5)) << i;
    }
}

}  // namespace
