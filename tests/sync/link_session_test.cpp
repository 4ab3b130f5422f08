// Ableton Link: the session as the loop's timeline (alone, and two sessions in one process meeting
// over the network), and the window's toggle: the slider following the session's tempo, a tempo
// set in the window going to it, Play and Stop shared between two windows.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <cmath>

#include "sequencer/step_clock.h"
#include "sequencer/tempo_dialog.h"
#include "sync/link_control.h"
#include "sync/link_session.h"
#include "own_network.h"
#include "test_support.h"
#include "ui/loop_layout.h"

namespace {

using timesync::LinkSession;
using Clock = LinkSession::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// A generous limit that only a fault (or a network with no multicast) reaches.
bool spinUntil(const std::function<bool()>& done, int limitMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// A tempo committed right after another may read as the earlier one until Link's thread has taken
// both in order.
bool settlesAt(const LinkSession& session, double bpm) {
    return spinUntil([&] { return std::abs(session.tempo() - bpm) < 1e-9; });
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

#define NEEDS_OWN_NETWORK()                                                                       \
    do {                                                                                          \
        if (const auto why = testsupport::ownNetworkProblem(); !why.empty()) GTEST_SKIP() << why; \
    } while (0)

TEST(LinkSession, AloneItsStepsAreSixteenthsFromTheBarOfThePlayLessTheLatency) {
    NEEDS_OWN_NETWORK();
    const auto latency = milliseconds(7);
    LinkSession session(140, [latency] { return Clock::duration(latency); });
    session.setEnabled(true);
    EXPECT_DOUBLE_EQ(session.tempo(), 140);
    EXPECT_FALSE(session.stepFrom(Clock::now()).has_value()) << "a timeline before Play";

    const auto before = Clock::now();
    session.setPlaying(true);
    ASSERT_TRUE(session.playing());
    session.begin();
    const auto first = session.stepFrom(before);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->index, 0);
    // Step 0 is heard StartAhead after the Play: it starts in the mix the latency before that.
    EXPECT_NEAR(seconds(first->due + latency - before), seconds(LinkSession::StartAhead), 0.005);
    const double sixteenth = 60.0 / 140 / 4;
    EXPECT_NEAR(seconds(first->spacing), sixteenth, 1e-9);
    for (const int64_t k : {1, 7, 31, 32, 1000}) {
        const auto s = session.step(k);
        ASSERT_TRUE(s.has_value());
        // The session keeps a beat's length in whole microseconds.
        EXPECT_NEAR(seconds(s->due - first->due), sixteenth * static_cast<double>(k), 2e-6 + 1e-6 * k / 4)
            << "step " << k;
    }
    // The first step from a moment on: the one whose sound comes at or after it.
    const auto from = session.stepFrom(first->due + milliseconds(300));
    ASSERT_TRUE(from.has_value());
    EXPECT_EQ(from->index, static_cast<int64_t>(std::ceil(0.3 / sixteenth - 1e-6)));
    EXPECT_GE(from->due + microseconds(1), first->due + milliseconds(300));

    // A new tempo: later steps at its sixteenths.
    EXPECT_DOUBLE_EQ(session.setTempo(120), 120);
    EXPECT_TRUE(settlesAt(session, 120)) << session.tempo();
    EXPECT_NEAR(seconds(session.step(5)->spacing), 60.0 / 120 / 4, 1e-9);
    // Out of Link's bounds: clamped.
    EXPECT_DOUBLE_EQ(session.setTempo(15000), LinkSession::MaxBpm);
    EXPECT_TRUE(settlesAt(session, LinkSession::MaxBpm)) << session.tempo();

    session.setPlaying(false);
    EXPECT_FALSE(session.step(3).has_value());
    EXPECT_FALSE(session.stepFrom(Clock::now()).has_value());
}

// Two sessions of one process on the same network: they meet, or the network lets no multicast
// through (then the test says so and is skipped).
struct TwoSessions : ::testing::Test {
    LinkSession a{300, [] { return Clock::duration(milliseconds(4)); }};
    LinkSession b{200, [] { return Clock::duration(milliseconds(9)); }};
    void SetUp() override {
        NEEDS_OWN_NETWORK();
        a.setEnabled(true);
        b.setEnabled(true);
        if (!spinUntil([&] { return a.peers() == 1 && b.peers() == 1; }))
            GTEST_SKIP() << "two Link sessions on this machine did not meet within 10 s: no multicast between them";
    }
};

TEST_F(TwoSessions, ShareTempoPlayAndTheMomentsOfTheirStepsWhereTheSoundIsHeard) {
    a.setTempo(240);
    ASSERT_TRUE(spinUntil([&] { return std::abs(b.tempo() - 240) < 1e-3; })) << "b's tempo " << b.tempo();
    a.setPlaying(true);
    ASSERT_TRUE(spinUntil([&] { return b.playing(); }));
    a.begin();
    b.begin();
    // Step k of each is heard at the same moment: each starts it in its mix its own latency before.
    const auto fromA = a.stepFrom(Clock::now());
    ASSERT_TRUE(fromA.has_value());
    for (int64_t k = fromA->index; k < fromA->index + 40; k += 13) {
        const auto sa = a.step(k), sb = b.step(k);
        ASSERT_TRUE(sa && sb);
        const double heardApart = seconds((sb->due + milliseconds(9)) - (sa->due + milliseconds(4)));
        EXPECT_LT(std::abs(heardApart), 0.001) << "step " << k;
    }
    // A tempo change from b: both at the new tempo, still together.
    b.setTempo(180);
    ASSERT_TRUE(spinUntil([&] { return std::abs(a.tempo() - 180) < 1e-3; }));
    const auto k = a.stepFrom(Clock::now() + milliseconds(200))->index;
    EXPECT_LT(std::abs(seconds((b.step(k)->due + milliseconds(9)) - (a.step(k)->due + milliseconds(4)))), 0.001);
    // Stop from b: a stops.
    b.setPlaying(false);
    EXPECT_TRUE(spinUntil([&] { return !a.playing(); }));
}

// A window with its step clock and the toggle.
struct LinkedWindow {
    testsupport::RecordingMessages messages;
    ui::Matrix window;
    sequencer::StepClock clock{window, messages.desktop, [](int16_t, const audio::EventTime&) {}};
    int fromSession = 0;  // slider moves the session made, through the hook
    timesync::LinkControl link{window, clock.stepTimer(), [] { return Clock::duration(milliseconds(3)); },
                               [this](const std::function<void()>& set) {
                                   ++fromSession;
                                   set();
                               }};
    LinkedWindow() { window.HScroll1->setValue(100); }
};

TEST(LinkControl, TheSliderShowsTheSessionsNearestStepAndATempoSetInTheWindowGoesToTheSession) {
    NEEDS_OWN_NETWORK();
    LinkedWindow w;
    w.window.mnuLink->setChecked(true);
    ASSERT_TRUE(w.link.linked());
    LinkSession& session = *w.link.session();
    // The session starts at the window's tempo: 41 ms steps.
    EXPECT_NEAR(session.tempo(), sequencer::bpmForStepMs(41), 1e-9);

    struct Case {
        double bpm;
        int slider;  // the nearest step the slider has
    };
    for (const Case c : {Case{500, 89}, Case{120, 180}, Case{999, 74}}) {
        session.setTempo(c.bpm);
        ASSERT_TRUE(spinUntil([&] { return w.window.HScroll1->Value() == c.slider; }))
            << c.bpm << " BPM shows " << w.window.HScroll1->Value();
        EXPECT_NEAR(session.tempo(), c.bpm, 1e-9) << "the slider's step went back to the session";
    }
    EXPECT_EQ(w.fromSession, 3) << "each of the session's tempos set the slider through the hook";
    // The user moves the slider: the session takes the step's tempo.
    w.window.HScroll1->setValue(109);  // 50 ms
    EXPECT_TRUE(settlesAt(session, 300)) << session.tempo();
    // Faster than the session can go: the session at its fastest, the slider back at its step.
    w.window.HScroll1->setValue(61);
    EXPECT_TRUE(settlesAt(session, LinkSession::MaxBpm)) << session.tempo();
    EXPECT_TRUE(spinUntil([&] { return w.window.HScroll1->Value() == 74; }));

    // Unlinked: the Timer control's whole-millisecond interval of the slider, as before.
    w.window.mnuLink->setChecked(false);
    EXPECT_FALSE(w.link.linked());
    EXPECT_EQ(w.window.Timer1->Interval(), ui::loop::intervalMs(74));
    // Linked and unlinked by call, as by the menu: one session, the menu item checked with it.
    w.link.setLinked(true);
    EXPECT_TRUE(w.window.mnuLink->isChecked());
    LinkSession* one = w.link.session();
    ASSERT_NE(one, nullptr);
    w.link.setLinked(true);
    EXPECT_EQ(w.link.session(), one) << "a second session made over the first";
    w.link.setLinked(false);
    EXPECT_FALSE(w.window.mnuLink->isChecked());
    EXPECT_FALSE(w.link.linked());
}

TEST(LinkControl, PlayAndStopInOneLinkedWindowPlayAndStopTheOther) {
    NEEDS_OWN_NETWORK();
    LinkedWindow one, two;
    one.window.mnuLink->setChecked(true);
    two.window.mnuLink->setChecked(true);
    if (!spinUntil([&] { return one.link.session()->peers() == 1; }))
        GTEST_SKIP() << "two Link sessions on this machine did not meet within 10 s: no multicast between them";
    std::vector<int> columnsTwo;
    QObject::connect(&two.clock.stepTimer(), &sequencer::StepTimer::Tick,
                     [&](const audio::EventTime&, int column) { columnsTwo.push_back(column); });
    one.window.Command12->click();
    ASSERT_TRUE(spinUntil([&] { return two.window.Timer1->Enabled(); })) << "Play did not reach the other window";
    ASSERT_TRUE(spinUntil([&] { return columnsTwo.size() >= 3; }));
    EXPECT_EQ(columnsTwo[0], 0) << "the loop starts on its first column, on the bar";
    EXPECT_EQ(columnsTwo[1], 1);
    two.window.Command13->click();
    EXPECT_TRUE(spinUntil([&] { return !one.window.Timer1->Enabled(); })) << "Stop did not reach the other window";
}

}  // namespace
