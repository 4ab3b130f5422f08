// The frame clock of the real device, driven by simulated callback arrivals: it locks onto the
// device's true rate through callback jitter, places every event on a frame not yet rendered with a
// bounded delay, keeps evenly spaced events evenly spaced from the first callback on, counts late
// callbacks and relocks after a stall.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "audio/audio_service.h"
#include "audio/time/frame_clock.h"

namespace {

using audio::detail::Clock;
using audio::detail::FrameClock;

// A device whose crystal runs at `trueRate` and whose callbacks arrive with uniform jitter.
class SimulatedOutput {
public:
    SimulatedOutput(int period, double trueRate, double jitterMs)
        : clock(48000, period), period_(period), rate_(trueRate), jitter_(-jitterMs * 1e-3, jitterMs * 1e-3) {}

    // Runs callbacks for `seconds` of output.
    void run(double seconds) {
        const int64_t blocks = static_cast<int64_t>(seconds * rate_ / period_);
        for (int64_t i = 0; i < blocks; ++i) callback();
    }
    void callback() {
        const int64_t lead = serverFrame_ - rendered_;
        if (leads_.empty() || leads_.back().second != lead) leads_.emplace_back(rendered_, lead);
        clock.onCallback(at(idealSeconds(rendered_) + jitter_(random_)), rendered_, period_,
                         serverClock_ ? serverFrame_ : -1);
        rendered_ += period_;
        serverFrame_ += period_;
        ++blocks_;
    }
    // A server that counts its own frames and hands them with each callback.
    void giveServerFrames() { serverClock_ = true; }
    // The server runs `cycles` cycles without the stream (it came too late), so that everything
    // rendered after plays that much later; a negative count: it takes that many blocks more in a
    // cycle, and everything after plays earlier.
    void missCycles(int cycles) {
        stall(double(cycles) * period_ / rate_);
        serverFrame_ += int64_t(cycles) * period_;
    }
    // The server's frame at which mix frame `frame` is heard.
    int64_t heard(int64_t frame) const {
        int64_t lead = 0;
        for (const auto& [from, l] : leads_)
            if (from <= frame) lead = l;
        return frame + lead;
    }
    // The output frame that is due at time t, by the device's own crystal.
    double trueFrame(Clock::time_point t) const {
        return (std::chrono::duration<double>(t - start_).count() - stallSeconds_) * rate_;
    }
    Clock::time_point at(double seconds) const {
        return start_ + std::chrono::nanoseconds(static_cast<int64_t>((seconds + stallSeconds_) * 1e9));
    }
    // A moment on the system clock, seconds after the output started, whatever it did since; and
    // when the callback for `frame` comes, on the same scale (without its jitter).
    Clock::time_point system(double seconds) const {
        return start_ + std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
    }
    double arrivalSeconds(int64_t frame) const { return idealSeconds(frame) + stallSeconds_; }
    double idealSeconds(int64_t frame) const { return frame / rate_; }
    void stall(double seconds) { stallSeconds_ += seconds; }
    int64_t rendered() const { return rendered_; }

    FrameClock clock;

private:
    int period_;
    double rate_;
    std::mt19937 random_{11};
    std::uniform_real_distribution<double> jitter_;
    Clock::time_point start_ = Clock::now();
    int64_t rendered_ = 0;
    int64_t blocks_ = 0;
    double stallSeconds_ = 0;
    bool serverClock_ = false;
    int64_t serverFrame_ = 0;
    std::vector<std::pair<int64_t, int64_t>> leads_;  // from which mix frame on the server's frame lies how far ahead
};

// Placing error of an event at t against the device's own crystal, in frames: the placing line
// may lie behind the loop's estimate by its spread, never ahead of it.
double placingError(const SimulatedOutput& out, Clock::time_point t) {
    return out.clock.frameFor(t) - out.clock.delayFrames() - out.trueFrame(t);
}

void expectPlacedWithin(const SimulatedOutput& out, double worstEarly, double worstLate, double tolerance) {
    EXPECT_GT(worstEarly, -tolerance);
    EXPECT_LT(worstLate, out.clock.placingSpreadFrames() + tolerance);
}

TEST(FrameClock, BeforeTheFirstCallbackAndForLiveEventsTheNextBlockPlaysIt) {
    SimulatedOutput out(256, 48000, 0.1);
    EXPECT_EQ(out.clock.frameFor(Clock::now()), audio::detail::kAsSoonAsPossible);
    out.run(1.0);
    EXPECT_EQ(out.clock.frameFor(audio::NoDueTime), audio::detail::kAsSoonAsPossible);
    EXPECT_NE(out.clock.frameFor(Clock::now()), audio::detail::kAsSoonAsPossible);
}

// Ticks as the step timer makes them: the steps of one run of a grid, `spacing` apart on the system
// clock plus the grid's lag, each handed over (placed) `lead` before it is due.
struct Ticks {
    audio::EventGrid grid;
    uint64_t run = 1;
    int64_t step = 0;
    double spacing = 0.164;
    double base = 0.01;  // the next tick's due time before the lag, in seconds of output
    double lead = 0.020;
    int unsafe = 0;         // ticks placed on frames already rendered when they were placed
    audio::EventTime last;  // the tick placed last

    // Runs the output up to the next tick's handing over, and places it.
    int64_t next(SimulatedOutput& out) {
        const auto lag = grid.lag();
        const double due = base + std::chrono::duration<double>(lag).count();
        while (out.arrivalSeconds(out.rendered()) < due - lead) out.callback();
        last = {out.system(due), &grid, run, step, std::chrono::nanoseconds(std::llround(spacing * 1e9)), lag};
        const int64_t frame = out.clock.frameForEvent(last);
        unsafe += frame < out.rendered();
        ++step;
        base += spacing;
        return frame;
    }
    // The worst distance of `count` intervals from one spacing of frames.
    double worstOf(SimulatedOutput& out, int count) {
        int64_t last = next(out);
        double worst = 0;
        for (int i = 0; i < count; ++i) {
            const int64_t frame = next(out);
            worst = std::max(worst, std::abs(double(frame - last) - spacing * 48000));
            last = frame;
        }
        return worst;
    }
};

// A loop's steps land exactly one interval of frames apart from the stream's first callback on,
// while the clock is still learning the output's rate, and again right after a stall; the only
// interval that differs is the one across the stall, which moved the output's timeline. This holds
// for a crystal at its nominal rate and for one 150 ppm fast, for ten minutes, and across a
// dropout: the ticks follow the output's clock through the grid's lag, never placing a step on
// frames already rendered.
TEST(FrameClock, StepsOfARunLandExactlyOneIntervalApartFromTheStartAndAfterAStall) {
    for (const double ppm : {0.0, 150.0}) {
        for (const int period : {64, 256, 1024}) {
            SCOPED_TRACE(testing::Message() << "period " << period << ", crystal " << ppm << " ppm off");
            SimulatedOutput out(period, 48000 * (1 + ppm * 1e-6), 0.5);
            Ticks ticks;
            out.callback();
            EXPECT_EQ(ticks.worstOf(out, 40), 0.0);
            EXPECT_EQ(ticks.worstOf(out, 3600), 0.0);  // ten minutes
            // The output's 10 minutes are the system clock's 150 ppm fewer: the ticks came that
            // much earlier.
            EXPECT_NEAR(std::chrono::duration<double>(ticks.grid.lag()).count(), -ppm * 1e-6 * 600, 0.003);
            // A 14 ms dropout moves the output's timeline: the steps keep their spacing across it.
            const int64_t beforeDropout = ticks.next(out);
            out.stall(0.014);
            EXPECT_EQ(ticks.next(out) - beforeDropout, 7872);
            EXPECT_EQ(ticks.worstOf(out, 40), 0.0);
            out.stall(0.8);
            // The ticks due while the output stood still, and the first ones after it, across the
            // stall.
            const double resumed = out.arrivalSeconds(out.rendered());
            while (ticks.base < resumed + 0.1) ticks.next(out);
            EXPECT_EQ(ticks.worstOf(out, 40), 0.0);
            EXPECT_EQ(out.clock.lateCallbacks(), 2u);  // the dropout and the stall
            EXPECT_EQ(ticks.unsafe, 0);
        }
    }
}

// A young stream's server may take a larger buffer at once, a few milliseconds more in one go:
// from then on every callback comes that much earlier. So does a running stream whose buffer is
// grown step by step, and one that played on through an underrun and catches up on what it
// skipped. The steps already on their grid lie that much earlier than the clock's new line, but
// their frames are still to come: they keep their spacing, and stay clear of the frames rendered.
TEST(FrameClock, CallbacksComingEarlierMoveNoStep) {
    struct Case {
        const char* name;
        double earlier;  // seconds, each time
        int times;
    };
    for (const Case& c : {Case{"a larger buffer at once", 0.0056, 1}, Case{"a buffer grown 4 ms at a time", 0.004, 7},
                          Case{"catching up after an underrun", 0.012, 1}}) {
        for (const int period : {64, 256}) {
            SCOPED_TRACE(testing::Message() << c.name << ", period " << period);
            SimulatedOutput out(period, 48000, 0.2);
            Ticks ticks;
            ticks.spacing = 0.041;
            out.callback();
            EXPECT_EQ(ticks.worstOf(out, 20), 0.0);
            int64_t last = ticks.next(out);
            for (int i = 0; i < c.times; ++i) {
                out.stall(-c.earlier);
                for (int step = 0; step < 5; ++step) {  // about 200 ms
                    const int64_t frame = ticks.next(out);
                    EXPECT_EQ(frame - last, 1968);  // 41 ms
                    last = frame;
                }
            }
            EXPECT_EQ(ticks.worstOf(out, 200), 0.0);
            EXPECT_EQ(ticks.unsafe, 0);
        }
    }
}

// A tick handled so late that its frame is already rendered (the GUI thread was held up): its hits
// all land together, on its own frame where the output can still replace the frames there, and
// otherwise on a frame still to come; the steps after it are back on the loop's grid.
TEST(FrameClock, ATickHandledTooLateSoundsWholeOnItsFrameOrOnFramesStillToCome) {
    struct Case {
        const char* what;
        int replaceableBack;  // how far before the next block the output can replace frames (0: none)
        bool onItsFrame;
    };
    const Case cases[] = {
        {"nothing replaceable", 0, false},
        {"replaceable from before its frame", 2400, true},
        {"replaceable only from after its frame", 256, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedOutput out(256, 48000, 0.1);
        out.run(3.0);
        Ticks ticks;
        ticks.base = out.arrivalSeconds(out.rendered()) + 0.1;
        const int64_t before = ticks.next(out);
        EXPECT_EQ(ticks.worstOf(out, 10), 0.0);
        const auto lag = ticks.grid.lag();
        const double due = ticks.base + std::chrono::duration<double>(lag).count();
        while (out.arrivalSeconds(out.rendered()) < due + 0.030) out.callback();  // handled 30 ms late
        if (c.replaceableBack > 0) out.clock.setReplaceableFrom(out.rendered() - c.replaceableBack);
        const audio::EventTime late{
            out.system(due), &ticks.grid, ticks.run, ticks.step, std::chrono::milliseconds(164), lag};
        const int64_t first = out.clock.frameForEvent(late);
        out.callback();  // the next block renders between the step's first hit and its second
        const int64_t second = out.clock.frameForEvent(late);
        EXPECT_EQ(first, second);
        if (c.onItsFrame) EXPECT_EQ(first, before + 12 * 7872);  // the step after the ten
        else EXPECT_GE(first, out.rendered() - 256);
        ++ticks.step;
        ticks.base += ticks.spacing;
        // Back on the grid the run had before the late tick.
        const int64_t after = ticks.next(out);
        EXPECT_EQ(after - before, 13 * 7872);  // the ten steps, the late one and this one
        EXPECT_EQ(ticks.worstOf(out, 10), 0.0);
    }
}

// A GUI thread held back past two steps hands both over when it comes back, one after the other:
// each sounds on its own frame of the run's grid where the output can still replace the frames
// there, and the run goes on on the same grid.
TEST(FrameClock, StepsHandedOverTogetherLateEachKeepTheirOwnFrames) {
    SimulatedOutput out(256, 48000, 0.1);
    out.run(3.0);
    Ticks ticks;
    ticks.spacing = 0.041;
    ticks.base = out.arrivalSeconds(out.rendered()) + 0.1;
    const int64_t before = ticks.next(out);
    EXPECT_EQ(ticks.worstOf(out, 10), 0.0);
    const auto lag = ticks.grid.lag();
    const double due = ticks.base + std::chrono::duration<double>(lag).count();
    while (out.arrivalSeconds(out.rendered()) < due + 0.060) out.callback();  // 60 ms, past the next step too
    out.clock.setReplaceableFrom(out.rendered() - 4800);
    int64_t frames[2];
    for (int64_t& frame : frames) {
        frame = out.clock.frameForEvent({out.system(ticks.base + std::chrono::duration<double>(lag).count()),
                                         &ticks.grid, ticks.run, ticks.step, std::chrono::milliseconds(41), lag});
        ++ticks.step;
        ticks.base += ticks.spacing;
    }
    EXPECT_EQ(frames[0], before + 12 * 1968);  // the two steps after the eleven
    EXPECT_EQ(frames[1], before + 13 * 1968);
    EXPECT_EQ(ticks.next(out) - before, 14 * 1968);
    EXPECT_EQ(ticks.worstOf(out, 10), 0.0);
}

// A stream reopened with a larger buffer: the mix stands still from the old stream's last block
// until the new stream's first, and the clock has no line meanwhile. A step handed over in that gap
// keeps its frame on the run's grid (one due before the frames still to come sounds whole on them),
// and the steps after it go on on the same grid; a grid the mix stood still under for longer than
// a stall is left, and the step goes out in the next stream's first block.
TEST(FrameClock, AStepHandedOverWhileTheStreamIsReopenedKeepsTheRunsGrid) {
    struct Case {
        const char* name;
        double gap;    // how long no stream runs
        double dueIn;  // how long after the stream closed the step is due
        bool onGrid;
    };
    for (const Case& c :
         {Case{"due in the gap", 0.030, 0.024, true}, Case{"due before the stream closed", 0.045, -0.002, true},
          Case{"long stood still", 3.0, 2.92, false}}) {
        SCOPED_TRACE(c.name);
        SimulatedOutput out(64, 48000, 0.2);
        Ticks ticks;
        ticks.spacing = 0.041;
        out.callback();
        EXPECT_EQ(ticks.worstOf(out, 20), 0.0);
        const int64_t before = ticks.next(out);
        // The stream closes once its callbacks have come up to dueIn before the next step's due
        // time, and the step is handed over while none runs.
        const double due = ticks.base + std::chrono::duration<double>(ticks.grid.lag()).count();
        while (out.arrivalSeconds(out.rendered()) < due - c.dueIn) out.callback();
        const int64_t stoppedAt = out.rendered();
        out.clock.newTimeline();
        out.stall(c.gap);
        const audio::EventTime inGap{out.system(due),
                                     &ticks.grid,
                                     ticks.run,
                                     ticks.step,
                                     std::chrono::nanoseconds(std::llround(ticks.spacing * 1e9)),
                                     ticks.grid.lag()};
        const int64_t frame = out.clock.frameForEvent(inGap);
        EXPECT_EQ(out.clock.frameForEvent(inGap), frame) << "the step's other hits land with its first";
        ++ticks.step;
        ticks.base += ticks.spacing;
        if (!c.onGrid) {
            EXPECT_EQ(frame, audio::detail::kAsSoonAsPossible);
            continue;
        }
        EXPECT_GE(frame, stoppedAt) << "never on frames already rendered";
        if (c.dueIn > 0) {
            EXPECT_EQ(frame - before, 1968);  // 41 ms
        }
        // The steps after the gap keep to the run's grid.
        const int64_t after = ticks.next(out);
        EXPECT_EQ(after - before, 2 * 1968);
        EXPECT_EQ(ticks.worstOf(out, 40), 0.0);
        EXPECT_EQ(ticks.unsafe, 0);
    }
}

// A server that counts its own frames shows a cycle it ran without the stream (and one in which it
// took two blocks): what the stream renders from then on is heard later (or earlier) by as much.
// The steps still to come move against the mix by as much, so that they are heard exactly one
// interval apart across it, never on frames already rendered; every hit of one step lands on the
// same frame.
TEST(FrameClock, StepsKeepTheirHeardSpacingWhenTheServerMissesTheStreamForACycle) {
    struct Case {
        const char* name;
        int cycles;
    };
    for (const Case& c :
         {Case{"one cycle missed", 1}, Case{"three cycles missed", 3}, Case{"two blocks taken in one cycle", -1}}) {
        for (const int period : {64, 256}) {
            SCOPED_TRACE(testing::Message() << c.name << ", period " << period);
            SimulatedOutput out(period, 48000, 0.2);
            out.giveServerFrames();
            Ticks ticks;
            ticks.spacing = 0.041;
            out.callback();
            EXPECT_EQ(ticks.worstOf(out, 20), 0.0);
            // The cycle is missed once the step before it has been rendered, and the next callback
            // shows it before the next step is placed.
            std::vector<int64_t> frames{ticks.next(out)};
            while (out.rendered() <= frames.front()) out.callback();
            out.missCycles(c.cycles);
            out.callback();
            for (int i = 0; i < 40; ++i) frames.push_back(ticks.next(out));
            const double spacing = 0.041 * 48000;
            out.run(0.1);  // the last step's frames are rendered too
            double worst = 0;
            for (std::size_t i = 1; i < frames.size(); ++i)
                worst = std::max(worst, std::abs(double(out.heard(frames[i]) - out.heard(frames[i - 1])) - spacing));
            EXPECT_EQ(worst, 0.0);
            EXPECT_EQ(ticks.unsafe, 0);
            const int64_t moved = frames.back() - frames.front() - std::llround(40 * spacing);
            EXPECT_EQ(moved, -int64_t(c.cycles) * period) << "the steps after it moved against the mix";
            // A cycle missed between a step's first hit and its second moves neither.
            const int64_t firstHit = ticks.next(out);
            out.missCycles(c.cycles);
            out.callback();
            EXPECT_EQ(out.clock.frameForEvent(ticks.last), firstHit);
        }
    }
}

TEST(FrameClock, LocksOntoTheDevicesTrueRateThroughCallbackJitter) {
    struct Case {
        int period;
        double jitterMs;
    };
    for (const Case c : {Case{64, 0.3}, Case{256, 0.5}, Case{1024, 0.5}}) {
        SCOPED_TRACE(testing::Message() << "period " << c.period);
        SimulatedOutput out(c.period, 48000 * (1 + 150e-6), c.jitterMs);  // a crystal 150 ppm fast
        // Events are placed safely all along: from the start, while the line still runs at the
        // nominal rate, and once it has taken the crystal's.
        double early = 0, late = 0;
        for (int second = 0; second < 1500; ++second) {
            out.run(1.0);
            if (second % 100 != 0 && second < 1499) continue;
            for (int i = 0; i < 7; ++i) {
                const auto t = out.at(out.idealSeconds(out.rendered()) - 0.0001 * i);
                const double error = placingError(out, t);
                early = std::min(early, error);
                late = std::max(late, error);
            }
        }
        std::printf("period %4d, callback jitter +-%.1f ms: placement error %.2f..%.2f frames\n", c.period, c.jitterMs,
                    early, late);
        expectPlacedWithin(out, early, late, 6.0);  // an eighth of a millisecond, the frame rounding included
        // The line runs at the crystal's rate: ten seconds ahead are ten seconds of its frames.
        const auto now = out.at(out.idealSeconds(out.rendered()));
        EXPECT_NEAR(out.clock.frameFor(now + std::chrono::seconds(10)) - out.clock.frameFor(now),
                    10 * 48000 * (1 + 150e-6), 3.0);
    }
}

// Callbacks that come faster than the output plays for a while (the server's buffer fills, by
// 4 ms over the first 12 s) must not bend the spacing of a loop's steps, nor put one on frames
// already rendered.
TEST(FrameClock, AServerBufferFillingUpBendsNeitherTheSpacingNorTheSafety) {
    const int period = 256;
    FrameClock clock(48000, period);
    const auto start = Clock::now();
    int64_t rendered = 0;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-0.0005, 0.0005);
    auto arrival = [&](int64_t frame) {
        const double seconds = frame / 48000.0;
        return seconds - std::min(seconds / 12.0, 1.0) * 0.004 + jitter(random);
    };
    auto at = [&](double seconds) { return start + std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9)); };
    audio::EventGrid grid;
    std::vector<int64_t> frames;
    int unsafe = 0;
    for (int tick = 0; tick < 60 * 6; ++tick) {  // a tick every 164 ms, for a minute
        const auto lag = grid.lag();
        const double due = 0.05 + tick * 0.164 + std::chrono::duration<double>(lag).count();
        while (arrival(rendered) < due - 0.020) {
            clock.onCallback(at(arrival(rendered)), rendered, period);
            rendered += period;
        }
        frames.push_back(clock.frameForEvent({at(due), &grid, 1, tick, std::chrono::milliseconds(164), lag}));
        unsafe += frames.back() < rendered;
    }
    double worst = 0;
    for (std::size_t i = 1; i < frames.size(); ++i)
        worst = std::max(worst, std::abs(double(frames[i] - frames[i - 1]) - 0.164 * 48000));
    EXPECT_EQ(worst, 0.0);
    EXPECT_EQ(unsafe, 0);
    EXPECT_EQ(clock.lateCallbacks(), 0u);
}

TEST(FrameClock, EventsLandOnFramesNotYetRenderedWithinAPeriodAndTheMargin) {
    for (const int period : {64, 256, 1024}) {
        SCOPED_TRACE(testing::Message() << "period " << period);
        const double jitterMs = period / 48.0 / 10;  // a tenth of a period
        SimulatedOutput out(period, 48000, jitterMs);
        out.run(5.0);
        EXPECT_LE(out.clock.marginFrames(), 2 * period);
        std::mt19937 random(3);
        double worstLatency = 0;
        for (int i = 0; i < 500; ++i) {
            out.callback();
            const int64_t nextBlock = out.rendered();
            // A click somewhere before the next callback.
            const double before = std::uniform_real_distribution<double>(0.0, 0.9)(random) * period / 48000.0;
            const auto click = out.at(out.idealSeconds(nextBlock) - before);
            const int64_t frame = out.clock.frameFor(click);
            // If the next callback came early, before the click, its block is rendered too.
            const bool nextMayBeRendered = before * 1e3 < jitterMs;
            ASSERT_GE(frame, nextBlock + (nextMayBeRendered ? period : 0));
            // The block holding the frame is rendered at its callback: that is when the sound leaves.
            const int64_t block = frame / period * period;
            const double latency = out.idealSeconds(block) - (out.idealSeconds(nextBlock) - before);
            worstLatency = std::max(worstLatency, latency);
        }
        const double bound = (period + out.clock.marginFrames() + out.clock.placingSpreadFrames()) / 48000;
        std::printf("period %4d: delay %d frames, worst click-to-mixer %.2f ms (bound %.2f ms)\n", period,
                    out.clock.delayFrames(), worstLatency * 1e3, bound * 1e3);
        EXPECT_LE(worstLatency, bound + 0.00025);  // what the loop's own error may add
        if (period == 256) {
            EXPECT_LE(bound, 0.020);
        }
    }
}

// What the clock tells of its placing (the output's latency, for whoever must have a sound heard at
// a given moment): an event at t starts on the frame the device renders at t + delay + placing
// lead, both while the line is still unsure of the stream (a larger lead) and once it is sure.
TEST(FrameClock, ItsDelayAndPlacingLeadSayWhenAnEventsFrameIsRendered) {
    SimulatedOutput out(256, 48000.3, 0.3);
    double leadUnsure = 0;
    for (const double seconds : {3.0, 20.0}) {
        out.run(seconds);
        const double lead = std::chrono::duration<double>(out.clock.placingLead()).count();
        if (leadUnsure == 0) leadUnsure = lead;
        EXPECT_GT(lead, 0.002) << "after " << seconds << " s";
        EXPECT_LT(lead, 0.008) << "after " << seconds << " s";
        for (const double ahead : {0.010, 0.0333, 0.05}) {
            const auto t = out.system(out.arrivalSeconds(out.rendered()) + ahead);
            const auto heard = t + out.clock.placingLead() +
                               std::chrono::nanoseconds(std::llround(out.clock.delayFrames() / 48000.0 * 1e9));
            // Half a millisecond: what the loop's estimate may be off the crystal through the jitter.
            EXPECT_NEAR(static_cast<double>(out.clock.frameFor(t)), out.trueFrame(heard), 24)
                << "after " << seconds << " s, " << ahead << " s ahead";
        }
    }
    const double leadSure = std::chrono::duration<double>(out.clock.placingLead()).count();
    EXPECT_LT(leadSure, leadUnsure) << "the lead shrinks once the line is sure";
}

// A server that asks for a quantum of four blocks at once: the callbacks come in bursts, and the
// frames a burst renders ahead of its time must not be given to events due meanwhile.
TEST(FrameClock, EventsStayClearOfTheFramesABurstOfCallbacksRendered) {
    const int period = 256, burst = 4;
    FrameClock clock(48000, period);
    const auto start = Clock::now();
    auto at = [&](double seconds) { return start + std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9)); };
    int64_t rendered = 0;
    std::mt19937 random(5);
    int late = 0;
    for (int quantum = 0; quantum < 400; ++quantum) {
        const double due = double(quantum) * burst * period / 48000;
        for (int i = 0; i < burst; ++i, rendered += period) clock.onCallback(at(due + i * 1e-5), rendered, period);
        if (quantum < 100) continue;
        // Events due somewhere in the quantum now under way, posted once the burst is rendered.
        const double t = due + std::uniform_real_distribution<double>(0.0, burst * period / 48000.0)(random);
        late += clock.frameFor(at(t)) < rendered;
    }
    EXPECT_EQ(late, 0);
    EXPECT_EQ(clock.lateCallbacks(), 0u);
}

TEST(FrameClock, FollowsADropoutsShiftOfTheTimelineWithinAFewPeriods) {
    SimulatedOutput out(256, 48000, 0.5);
    out.run(4.0);
    EXPECT_EQ(out.clock.lateCallbacks(), 0u);     // jitter alone is no dropout
    out.stall(0.003);                             // the stream ran dry for 3 ms: all later frames are late
    for (int i = 0; i < 24; ++i) out.callback();  // 0.13 s
    EXPECT_EQ(out.clock.lateCallbacks(), 1u);
    double early = 0, late = 0;
    for (int i = 0; i < 50; ++i) {
        out.callback();
        const double error = placingError(out, out.at(out.idealSeconds(out.rendered())));
        early = std::min(early, error);
        late = std::max(late, error);
    }
    expectPlacedWithin(out, early, late, 0.25 * 48);  // a quarter of a millisecond
    EXPECT_EQ(out.clock.lateCallbacks(), 1u);
}

TEST(FrameClock, CountsAStallAndRelocksAfterIt) {
    SimulatedOutput out(256, 48000, 0.1);
    out.run(3.0);
    EXPECT_EQ(out.clock.lateCallbacks(), 0u);
    out.stall(0.5);  // the stream stops for half a second, then goes on
    out.run(3.0);
    EXPECT_EQ(out.clock.lateCallbacks(), 1u);
    const double error = placingError(out, out.at(out.idealSeconds(out.rendered())));
    expectPlacedWithin(out, error, error, 0.1 * 48);
}

}  // namespace
