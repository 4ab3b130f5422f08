// The frame clock of the real device, driven by simulated callback arrivals: it locks onto the
// device's true rate through callback jitter, places every event on a frame not yet rendered with a
// bounded delay, counts late callbacks and relocks after a stall.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "frame_clock.h"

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
        clock.onCallback(at(idealSeconds(rendered_) + jitter_(random_)), rendered_, period_);
        rendered_ += period_;
        ++blocks_;
    }
    // The output frame that is due at time t, by the device's own crystal.
    double trueFrame(Clock::time_point t) const {
        return (std::chrono::duration<double>(t - start_).count() - stallSeconds_) * rate_;
    }
    Clock::time_point at(double seconds) const {
        return start_ + std::chrono::nanoseconds(static_cast<int64_t>((seconds + stallSeconds_) * 1e9));
    }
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
};

TEST(FrameClock, BeforeTheFirstCallbackEveryEventWaitsForTheFirstBlock) {
    FrameClock clock(48000, 256);
    EXPECT_EQ(clock.frameFor(Clock::now()), audio::detail::kAsSoonAsPossible);
}

TEST(FrameClock, LocksOntoTheDevicesTrueRateThroughCallbackJitter) {
    struct Case {
        int period;
        double jitterMs;
    };
    for (const Case c : {Case{64, 0.3}, Case{256, 0.5}, Case{1024, 0.5}}) {
        SCOPED_TRACE(testing::Message() << "period " << c.period);
        SimulatedOutput out(c.period, 48000 * (1 + 150e-6), c.jitterMs);  // a crystal 150 ppm fast
        out.run(12.0);
        double worst = 0;
        for (int i = 0; i < 200; ++i) {
            out.callback();
            const auto t = out.at(out.idealSeconds(out.rendered()) - 0.0001 * (i % 7));
            const double error = out.clock.frameFor(t) - out.clock.delayFrames() - out.trueFrame(t);
            worst = std::max(worst, std::abs(error));
        }
        std::printf("period %4d, callback jitter +-%.1f ms: worst placement error %.2f frames\n", c.period, c.jitterMs, worst);
        EXPECT_LT(worst, 6.0);  // an eighth of a millisecond, the frame rounding included
    }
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
        const double bound = static_cast<double>(period + out.clock.marginFrames()) / 48000;
        std::printf("period %4d: delay %d frames, worst click-to-mixer %.2f ms (bound %.2f ms)\n", period,
                    out.clock.delayFrames(), worstLatency * 1e3, bound * 1e3);
        EXPECT_LE(worstLatency, bound + 0.00025);  // what the loop's own error may add
        if (period == 256) {
            EXPECT_LT(bound, 0.010);
        }
    }
}

TEST(FrameClock, FollowsADropoutsShiftOfTheTimelineWithinAFewPeriods) {
    SimulatedOutput out(256, 48000, 0.5);
    out.run(4.0);
    EXPECT_EQ(out.clock.lateCallbacks(), 0u);  // jitter alone is no dropout
    out.stall(0.003);                           // the stream ran dry for 3 ms: all later frames are late
    for (int i = 0; i < 24; ++i) out.callback();  // 0.13 s
    EXPECT_EQ(out.clock.lateCallbacks(), 1u);
    double worst = 0;
    for (int i = 0; i < 50; ++i) {
        out.callback();
        const auto t = out.at(out.idealSeconds(out.rendered()));
        worst = std::max(worst, std::abs(out.clock.frameFor(t) - out.clock.delayFrames() - out.trueFrame(t)));
    }
    EXPECT_LT(worst, 0.25 * 48);  // a quarter of a millisecond
    EXPECT_EQ(out.clock.lateCallbacks(), 1u);
}

TEST(FrameClock, CountsAStallAndRelocksAfterIt) {
    SimulatedOutput out(256, 48000, 0.1);
    out.run(3.0);
    EXPECT_EQ(out.clock.lateCallbacks(), 0u);
    out.stall(0.5);  // the stream stops for half a second, then goes on
    out.run(3.0);
    EXPECT_EQ(out.clock.lateCallbacks(), 1u);
    const auto t = out.at(out.idealSeconds(out.rendered()));
    EXPECT_NEAR(out.clock.frameFor(t) - out.clock.delayFrames(), out.trueFrame(t), 0.1 * 48);
}

}  // namespace
