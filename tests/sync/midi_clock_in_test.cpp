// MIDI clock in: what the loop does with each clock, Start, Continue, Stop and Song Position, the
// tempo read from the clocks whatever their jitter, the slider's step from it, and the messages
// crossing from the receiving thread to the GUI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sync/midi_clock_in.h"

namespace {

using timesync::ClockFollower;
using Action = ClockFollower::Action;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const audio::Clock::time_point T0 = audio::Clock::time_point(std::chrono::seconds(1000));

// A script of messages, one character each: c clock, s Start, o Continue, x Stop, pN Song
// Position N (a number up to the next space). Clocks come 20 ms apart. What the loop is told, as
// text: S0 (Start from step 0), C5 (Continue from step 5), X (Stop), and k@n (a step, its clock
// the n-th message of the script).
std::string follow(const std::string& script) {
    ClockFollower follower;
    std::string told;
    auto at = T0;
    for (std::size_t i = 0; i < script.size(); ++i) {
        std::vector<uint8_t> bytes;
        switch (script[i]) {
            case 'c': bytes = {0xF8}; break;
            case 's': bytes = {0xFA}; break;
            case 'o': bytes = {0xFB}; break;
            case 'x': bytes = {0xFC}; break;
            case 'p': {
                const std::size_t end = script.find(' ', i);
                const int position = std::stoi(script.substr(i + 1, end - i - 1));
                bytes = {0xF2, static_cast<uint8_t>(position & 0x7F), static_cast<uint8_t>(position >> 7)};
                i = end;
                break;
            }
            default: continue;
        }
        const auto action = follower.take(bytes.data(), bytes.size(), at);
        if (action) {
            switch (action->kind) {
                case Action::Start: told += "S" + std::to_string(action->position) + " "; break;
                case Action::Continue: told += "C" + std::to_string(action->position) + " "; break;
                case Action::Stop: told += "X "; break;
                case Action::Step: told += "k@" + std::to_string((action->at - T0) / milliseconds(20)) + " "; break;
            }
        }
        if (bytes[0] == 0xF8) at += milliseconds(20);
    }
    return told;
}

TEST(ClockFollower, StepsAtEverySixthClockAfterStartAndTransportAsTheClockSays) {
    struct Case {
        const char* script;
        const char* told;
    } const cases[] = {
        // Clocks before Start play nothing; the first clock after Start is step 0's.
        {"ccc s cccccc cccccc c", "S0 k@3 k@9 k@15 "},
        // Stop halts; Continue goes on at the next step's clock, from the step the count has reached.
        {"s ccccccc x ccc o cccccc", "S0 k@0 k@6 X C2 k@15 "},
        // Stopped on a step's clock: the next clock begins the next step.
        {"s cccccc x o cc", "S0 k@0 X C1 k@6 "},
        // Song Position (in sixteenths, that is steps) and Continue: from that step.
        {"p20 o cccccc c", "C20 k@0 k@6 "},
        {"p16383 o c", "C16383 k@0 "},  // the largest position
        // A position while stopped after play, then Continue; Start again from the beginning.
        {"s cccccc x p3 o c s c", "S0 k@0 X C3 k@6 S0 k@7 "},
        // Stop while stopped says nothing.
        {"x cc", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(follow(c.script), c.told) << c.script;
}

TEST(ClockFollower, ATruncatedSongPositionLeavesThePlace) {
    ClockFollower follower;
    const uint8_t start[] = {0xFA}, clock[] = {0xF8}, shortPosition[] = {0xF2, 5};
    follower.take(start, 1, T0);
    follower.take(clock, 1, T0);
    EXPECT_FALSE(follower.take(shortPosition, sizeof shortPosition, T0));
    EXPECT_EQ(follower.position(), 1);
    const uint8_t empty[] = {0};
    EXPECT_FALSE(follower.take(empty, 0, T0));
}

// Clocks `interval` apart from `from`, each off by up to `jitter` either way (a fixed seed).
void clocks(ClockFollower& follower, audio::Clock::time_point& from, int count, audio::Clock::duration interval,
            microseconds jitter, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> off(static_cast<int>(-jitter.count()), static_cast<int>(jitter.count()));
    const uint8_t clock[] = {0xF8};
    for (int i = 0; i < count; ++i) {
        follower.take(clock, 1, from + microseconds(off(random)));
        from += interval;
    }
}

double stepMs(const ClockFollower& follower) {
    return std::chrono::duration<double, std::milli>(follower.stepLength().value()).count();
}

TEST(ClockFollower, TheTempoIsFittedOverAQuarterNoteWhateverTheJitter) {
    ClockFollower follower;
    auto at = T0;
    clocks(follower, at, 1, milliseconds(20), microseconds(0));
    EXPECT_FALSE(follower.stepLength()) << "one clock has no tempo";
    clocks(follower, at, 5, milliseconds(20), microseconds(0));
    EXPECT_DOUBLE_EQ(stepMs(follower), 120.0);
    EXPECT_FALSE(follower.tempoSettled()) << "five intervals are not yet a step";
    clocks(follower, at, 1, milliseconds(20), microseconds(0));
    EXPECT_TRUE(follower.tempoSettled());

    // 120 BPM (a clock every 20.833 ms) with each clock off by up to 0.5 ms: the step, 125 ms, is
    // read within 0.15 ms (three times the spread a fit over 25 clocks leaves of that jitter), well
    // inside the 0.6 ms the slider holds its step by.
    ClockFollower jittery;
    at = T0;
    const auto interval = std::chrono::nanoseconds(20833333);
    for (int quarter = 0; quarter < 8; ++quarter) {
        clocks(jittery, at, 24, interval, microseconds(500), 11 + quarter);
        EXPECT_NEAR(stepMs(jittery), 125.0, 0.15) << "quarter " << quarter;
    }
}

TEST(ClockFollower, ANewTempoIsReadWithinAQuarterNoteAndAPauseStartsAfresh) {
    ClockFollower follower;
    auto at = T0;
    clocks(follower, at, 48, milliseconds(20), microseconds(0));
    clocks(follower, at, 25, microseconds(6833), microseconds(0));  // 41 ms steps
    EXPECT_NEAR(stepMs(follower), 41.0, 0.01);
    // Clocks come again after two seconds: the pause is no interval of the tempo.
    at += std::chrono::seconds(2);
    clocks(follower, at, 1, milliseconds(10), microseconds(0));
    EXPECT_FALSE(follower.stepLength());
    clocks(follower, at, 6, milliseconds(10), microseconds(0));
    EXPECT_NEAR(stepMs(follower), 60.0, 0.01);
    // A clock stamped before the one before it does not bend the tempo.
    const uint8_t clock[] = {0xF8};
    follower.take(clock, 1, at - std::chrono::seconds(1));
    EXPECT_NEAR(stepMs(follower), 60.0, 0.01);
}

// Where the next steps fall: on the clocks to come, counted from the last clock that came.
TEST(ClockFollower, StepsAreDueOnTheirClocksFromTheLastOneThatCame) {
    const uint8_t clock[] = {0xF8}, start[] = {0xFA}, cont[] = {0xFB}, stop[] = {0xFC};
    const uint8_t position[] = {0xF2, 20, 0};
    ClockFollower follower;
    auto at = T0;
    clocks(follower, at, 24, milliseconds(20), microseconds(0));  // the last at T0 + 460 ms
    const auto last = at - milliseconds(20);
    EXPECT_FALSE(follower.stepDue(0, at)) << "stopped: no step is due";

    follower.take(start, 1, at - milliseconds(10));
    EXPECT_EQ(follower.nextStep(), 0);
    EXPECT_EQ(follower.stepDue(0, at), last + milliseconds(20)) << "the clock after Start";
    EXPECT_EQ(follower.stepDue(3, at), last + milliseconds(20) + 3 * milliseconds(120));

    // From clock 0 on the clock runs 2 ms later: the steps after it follow it, not the tempo alone
    // (within the 0.7 ms that the jump bends the tempo fitted over it six clocks on).
    const auto near = [](audio::Clock::time_point a, audio::Clock::time_point b) {
        return std::chrono::abs(a - b) < microseconds(1000);
    };
    follower.take(clock, 1, last + milliseconds(22));
    EXPECT_EQ(follower.nextStep(), 0) << "its clock has just come";
    EXPECT_TRUE(near(follower.stepDue(1, at).value(), last + milliseconds(22) + milliseconds(120)));
    for (int i = 1; i <= 6; ++i) follower.take(clock, 1, last + milliseconds(22) + i * milliseconds(20));
    EXPECT_EQ(follower.nextStep(), 1);
    EXPECT_TRUE(near(follower.stepDue(2, at).value(), last + milliseconds(22) + milliseconds(240)));

    // Stopped one clock into step 1, clocks going on: Continue takes step 2 at the next step's clock
    // from the last clock that came, however long the pause.
    follower.take(clock, 1, last + milliseconds(162));
    follower.take(stop, 1, last + milliseconds(170));
    const auto pauseEnd = last + milliseconds(162) + 50 * milliseconds(20);
    for (auto t = last + milliseconds(182); t <= pauseEnd; t += milliseconds(20)) follower.take(clock, 1, t);
    follower.take(cont, 1, pauseEnd + milliseconds(5));
    EXPECT_EQ(follower.nextStep(), 2);
    EXPECT_EQ(follower.stepDue(2, pauseEnd), pauseEnd + 5 * milliseconds(20)) << "from clock 7 to clock 12";

    // A position and Continue: from its step, at the next clock.
    follower.take(stop, 1, pauseEnd + milliseconds(6));
    follower.take(position, sizeof position, pauseEnd + milliseconds(7));
    follower.take(cont, 1, pauseEnd + milliseconds(8));
    EXPECT_EQ(follower.nextStep(), 20);
    EXPECT_EQ(follower.stepDue(20, pauseEnd), pauseEnd + milliseconds(20));

    // The clock has stopped coming: nothing is due any more.
    EXPECT_TRUE(follower.stepDue(21, pauseEnd + milliseconds(900)));
    EXPECT_FALSE(follower.stepDue(21, pauseEnd + milliseconds(1100)));
}

// Where the output stamps the clocks with their mix frames, a step's frame is its clock's own, and
// one still to come is foretold on the clocks' frames, whatever their moments say: here the
// moments run 10 ms (480 frames at 48 kHz) a clock, the frames 401, as a busy machine's steady
// clock and a server's frames drift apart.
TEST(ClockFollower, AStepsFrameIsItsClocksOwnAndOneToComeIsForetoldOnTheClocksFrames) {
    const uint8_t clock[] = {0xF8}, start[] = {0xFA}, stop[] = {0xFC};
    constexpr int64_t perClock = 401, first = 100000;
    ClockFollower follower;
    int64_t n = 0;  // clocks sent
    const auto send = [&](int64_t frame) {
        follower.take(clock, 1, T0 + n * milliseconds(10), frame);
        ++n;
    };
    for (int i = 0; i < 30; ++i) send(first + n * perClock);
    EXPECT_FALSE(follower.stepFrame(0)) << "stopped";
    follower.take(start, 1, T0 + n * milliseconds(10) - milliseconds(1), audio::NoFrame);
    const int64_t step0 = first + n * perClock;  // the clock after Start
    EXPECT_EQ(follower.stepFrame(0), step0) << "foretold a clock on from the last";
    EXPECT_EQ(follower.stepFrame(2), step0 + 12 * perClock);
    // Step 0's clock comes 7 frames late: the step is on it, and so are the steps foretold from it
    // (the fit bends by well under a frame a clock for one clock off).
    send(step0 + 7);
    EXPECT_EQ(follower.stepFrame(0), step0 + 7);
    EXPECT_NEAR(static_cast<double>(*follower.stepFrame(1)), step0 + 7 + 6 * perClock, 1);
    for (int i = 1; i < 6; ++i) send(step0 + i * perClock);
    EXPECT_EQ(follower.stepFrame(0), step0 + 7) << "an earlier step keeps its clock's frame";
    EXPECT_NEAR(static_cast<double>(*follower.stepFrame(1)), step0 + 6 * perClock, 1);
    send(step0 + 6 * perClock - 3);
    EXPECT_EQ(follower.stepFrame(1), step0 + 6 * perClock - 3) << "snapped onto its clock once it came";
    ASSERT_TRUE(follower.framesPerClock());
    EXPECT_NEAR(*follower.framesPerClock(), perClock, 0.5) << "the moments' 480 frames a clock play no part";
    follower.take(stop, 1, T0 + n * milliseconds(10), audio::NoFrame);
    EXPECT_FALSE(follower.stepFrame(2)) << "stopped";
}

// A clock without a frame (the output's stream was closed), or one off the count the clocks before
// were on (the stream began afresh, or lost a cycle), leaves no frame to foretell from until two
// clocks in a row give one again; a heard step still has its clock's frame.
TEST(ClockFollower, TheFramesAreFittedAfreshWhereTheirCountBreaks) {
    const uint8_t clock[] = {0xF8}, start[] = {0xFA};
    ClockFollower follower;
    int64_t n = 0;
    const auto send = [&](int64_t frame) { follower.take(clock, 1, T0 + (n++) * milliseconds(10), frame); };
    follower.take(start, 1, T0 - milliseconds(1), audio::NoFrame);
    send(audio::NoFrame);
    EXPECT_FALSE(follower.stepFrame(0)) << "its clock came without a frame";
    send(5000);
    EXPECT_FALSE(follower.framesPerClock());
    EXPECT_FALSE(follower.stepFrame(1)) << "one frame alone foretells nothing";
    for (int i = 1; i <= 10; ++i) send(5000 + i * 480);  // clocks 2 to 11; clock 12 is step 2's
    EXPECT_EQ(follower.stepFrame(2), 5000 + 11 * 480);
    struct Case {
        const char* what;
        int64_t frame;
    } const breaks[] = {
        {"no frame", audio::NoFrame},
        {"back before the last clock", 1000},
        {"a period of 256 frames late", 5000 + 11 * 480 + 256},
        {"ahead by a stall", 5000 + 11 * 480 + 48000},
    };
    for (const auto& c : breaks) {
        ClockFollower broken = follower;
        broken.take(clock, 1, T0 + n * milliseconds(10), c.frame);
        EXPECT_FALSE(broken.framesPerClock()) << c.what;
        EXPECT_EQ(broken.stepFrame(2), c.frame == audio::NoFrame ? std::nullopt : std::optional<int64_t>(c.frame))
            << c.what;
        EXPECT_FALSE(broken.stepFrame(3)) << c.what;
        if (c.frame == audio::NoFrame) continue;
        broken.take(clock, 1, T0 + (n + 1) * milliseconds(10), c.frame + 480);
        EXPECT_EQ(broken.stepFrame(3), c.frame + 6 * 480) << c.what << ": on the new count";
    }
    // A clock within half a clock of its foretold frame (a jitter of JACK's stamps) keeps the count.
    send(5000 + 11 * 480 + 200);
    EXPECT_TRUE(follower.framesPerClock());
    EXPECT_EQ(follower.stepFrame(2), 5000 + 11 * 480 + 200);
}

// A sender that sends clocks only while it plays: the first step is due on its clock at once, and
// the ones after it once a second clock gives the tempo. The run remembers where it began.
TEST(ClockFollower, ASenderThatClocksOnlyWhilePlayingStartsOnItsFirstClock) {
    const uint8_t clock[] = {0xF8}, start[] = {0xFA}, stop[] = {0xFC}, cont[] = {0xFB};
    const uint8_t position[] = {0xF2, 9, 0};
    ClockFollower follower;
    follower.take(start, 1, T0);
    EXPECT_FALSE(follower.stepDue(0, T0)) << "no clock yet";
    follower.take(clock, 1, T0 + milliseconds(1));
    EXPECT_TRUE(follower.heard(0));
    EXPECT_FALSE(follower.heard(1));
    EXPECT_EQ(follower.stepDue(0, T0), T0 + milliseconds(1));
    EXPECT_FALSE(follower.stepDue(1, T0)) << "its clock is still to come and there is no tempo";
    follower.take(clock, 1, T0 + milliseconds(11));
    EXPECT_EQ(follower.stepDue(1, T0), T0 + milliseconds(61));
    EXPECT_EQ(follower.runFrom(), 0);
    for (int i = 2; i < 20; ++i) follower.take(clock, 1, T0 + milliseconds(1 + 10 * i));
    EXPECT_EQ(follower.runFrom(), 0) << "the run began at step 0, however far it has gone";
    follower.take(stop, 1, T0 + milliseconds(200));
    follower.take(cont, 1, T0 + milliseconds(210));
    EXPECT_EQ(follower.runFrom(), 4) << "clock 20 is step 4's";
    follower.take(stop, 1, T0 + milliseconds(220));
    follower.take(position, sizeof position, T0 + milliseconds(230));
    follower.take(cont, 1, T0 + milliseconds(240));
    EXPECT_EQ(follower.runFrom(), 9);
}

TEST(ClockFollower, TheSliderTakesTheNearestStepAndHoldsItNearTheMiddle) {
    struct Case {
        double stepMs;
        int shown;
        int expected;
    } const cases[] = {
        {41.0, 100, 41}, {41.4, 41, 41}, {41.55, 41, 41},  {41.55, 42, 42},  // held within 0.6 ms
        {41.7, 41, 42},  {40.3, 41, 40}, {125.0, 41, 121}, {0.2, 41, 1},     // the slider's ends
        {12.49, 20, 12},
    };
    for (const auto& c : cases) {
        const auto step =
            std::chrono::duration_cast<audio::Clock::duration>(std::chrono::duration<double, std::milli>(c.stepMs));
        EXPECT_EQ(timesync::followedStepMs(step, c.shown), c.expected) << c.stepMs << " shown " << c.shown;
    }
}

TEST(MidiClockIn, TakesTheClockOnlyWhileFollowingAndTellsItOnTheGuiThread) {
    std::vector<Action> told;
    timesync::MidiClockIn in([&](const ClockFollower&, const std::optional<Action>& a) {
        if (a) told.push_back(*a);
    });
    const uint8_t start[] = {0xFA}, clock[] = {0xF8}, note[] = {0x99, 36, 100}, stop[] = {0xFC};
    in.onMidi(start, 1, T0, audio::NoFrame);
    in.onMidi(clock, 1, T0, audio::NoFrame);
    in.drain();
    EXPECT_TRUE(told.empty()) << "not following: nothing taken";

    in.setFollowing(true);
    std::thread receiver([&] {
        auto at = T0;
        in.onMidi(start, 1, at, audio::NoFrame);
        for (int i = 0; i < 13; ++i) {
            in.onMidi(note, sizeof note, at, audio::NoFrame);  // notes are the note input's, not the clock's
            in.onMidi(clock, 1, at, audio::NoFrame);
            at += milliseconds(5);
        }
        in.onMidi(stop, 1, at, audio::NoFrame);
    });
    receiver.join();
    QElapsedTimer waited;
    waited.start();
    while (told.size() < 5 && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(told.size(), 5u);
    EXPECT_EQ(told[0].kind, Action::Start);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(told[1 + k].kind, Action::Step);
        EXPECT_EQ(told[1 + k].at, T0 + k * milliseconds(30)) << "step " << k << " at its clock's moment";
    }
    EXPECT_EQ(told[4].kind, Action::Stop);
    EXPECT_EQ(in.follower().stepLength(), milliseconds(30));

    // Unfollowed and followed again: a fresh start, with nothing left over from before.
    in.setFollowing(false);
    in.onMidi(start, 1, T0, audio::NoFrame);
    in.setFollowing(true);
    in.drain();
    EXPECT_EQ(told.size(), 5u);
    EXPECT_FALSE(in.follower().stepLength());
    EXPECT_FALSE(in.follower().running());
}

// The steps' ring has each message as it came in, frame and all, and whoever places the steps is
// woken on the receiving thread, before the GUI thread has taken anything.
TEST(MidiClockIn, HandsTheClockToTheStepsRingWithItsFrameAndWakesItOnTheReceivingThread) {
    int told = 0;
    std::atomic<int> woken{0};
    std::thread::id wokenOn;
    timesync::MidiClockIn in([&](const ClockFollower&, const std::optional<Action>&) { ++told; },
                             [&] {
                                 if (woken.fetch_add(1) == 0) wokenOn = std::this_thread::get_id();
                             });
    const uint8_t start[] = {0xFA}, clock[] = {0xF8}, note[] = {0x99, 36, 100};
    in.onMidi(clock, 1, T0, 100);
    EXPECT_EQ(woken.load(), 0) << "not following";
    in.setFollowing(true);
    std::thread::id receiverId;
    std::thread receiver([&] {
        receiverId = std::this_thread::get_id();
        in.onMidi(start, 1, T0, 4800);
        in.onMidi(note, sizeof note, T0, 4801);
        in.onMidi(clock, 1, T0 + milliseconds(1), 4848);
    });
    receiver.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_EQ(wokenOn, receiverId);
    std::vector<std::pair<uint8_t, int64_t>> got;
    in.stepRing().drain([&](const timesync::ClockRing::Message& m) { got.emplace_back(m.bytes[0], m.frame); });
    EXPECT_EQ(got, (std::vector<std::pair<uint8_t, int64_t>>{{0xFA, 4800}, {0xF8, 4848}}));
    EXPECT_EQ(told, 0) << "the GUI thread has taken nothing yet";
    in.drain();
    EXPECT_EQ(told, 2);
    EXPECT_EQ(in.follower().stepFrame(0), 4848) << "the GUI thread's follower has the frames too";
}

// A handler that runs an event loop (a message box that Play opens) drains the ring again within
// the drain: every message is still told once, in order.
TEST(MidiClockIn, ADrainWithinTheHandlerTellsEachMessageOnce) {
    std::vector<Action::Kind> told;
    timesync::MidiClockIn* input = nullptr;
    timesync::MidiClockIn in([&](const ClockFollower&, const std::optional<Action>& a) {
        if (!a) return;
        told.push_back(a->kind);
        if (told.size() == 1) input->drain();
    });
    input = &in;
    in.setFollowing(true);
    const uint8_t start[] = {0xFA}, clock[] = {0xF8};
    in.onMidi(start, 1, T0, audio::NoFrame);
    in.onMidi(clock, 1, T0, audio::NoFrame);
    in.onMidi(start, 1, T0, audio::NoFrame);
    in.drain();
    EXPECT_EQ(told, (std::vector<Action::Kind>{Action::Start, Action::Step, Action::Start}));
}

TEST(MidiClockIn, AFullRingDropsMessagesRatherThanWaiting) {
    int count = 0;
    timesync::MidiClockIn in([&](const ClockFollower&, const std::optional<Action>&) { ++count; });
    in.setFollowing(true);
    const uint8_t start[] = {0xFA}, stop[] = {0xFC};
    for (int i = 0; i < 1500; ++i) in.onMidi(i % 2 ? stop : start, 1, T0, audio::NoFrame);
    EXPECT_EQ(in.dropped(), 1500u - 1024u);
    in.drain();
    EXPECT_EQ(count, 1024);
}

TEST(MidiTee, HandsEachMessageToBoth) {
    struct Count : audio::MidiListener {
        int n = 0;
        int64_t frame = 0;
        void onMidi(const uint8_t*, std::size_t, audio::Clock::time_point, int64_t f) override {
            ++n;
            frame = f;
        }
    } a, b;
    timesync::MidiTee tee(&a, &b);
    timesync::MidiTee half(&a, nullptr);
    const uint8_t clock[] = {0xF8};
    tee.onMidi(clock, 1, T0, 4800);
    half.onMidi(clock, 1, T0, 9600);
    EXPECT_EQ(a.n, 2);
    EXPECT_EQ(b.n, 1);
    EXPECT_EQ(b.frame, 4800);
    EXPECT_EQ(a.frame, 9600);
}

}  // namespace
