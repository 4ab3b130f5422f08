// Dropouts told from callback arrivals: a wait longer than what the buffer holds counts, a new
// stream's start and a stall that no buffer would cover do not, the two longest waits are kept,
// and a new stream counts afresh.
#include <gtest/gtest.h>

#include <vector>

#include "audio/output/callback_gaps.h"

namespace {

using audio::Clock;
using audio::detail::CallbackGaps;
using namespace std::chrono_literals;

// Callbacks every `every`, with the waits in `late` (at callback index -> extra wait) added.
uint64_t gapsOf(Clock::duration limit, Clock::duration every, int callbacks,
                const std::vector<std::pair<int, Clock::duration>>& late) {
    CallbackGaps gaps;
    gaps.setLimit(limit);
    gaps.setCeiling(41333us);  // half an 80 ms buffer and a block
    gaps.restart();
    auto t = Clock::time_point{} + 1h;
    for (int i = 0; i < callbacks; ++i) {
        for (const auto& [at, extra] : late)
            if (at == i) t += extra;
        gaps.onCallback(t);
        t += every;
    }
    return gaps.count();
}

TEST(CallbackGaps, CountsWaitsLongerThanTheBufferHoldsOnceTheStreamHasStarted) {
    const auto block = 1333us;  // 64 frames at 48 kHz
    const auto limit = 3333us;  // half a 4 ms buffer and a block
    struct Case {
        const char* what;
        std::vector<std::pair<int, Clock::duration>> late;
        uint64_t want;
    };
    const std::vector<Case> cases = {
        {"steady callbacks", {}, 0},
        {"a wait just within the limit", {{1000, limit - block - 10us}}, 0},
        {"a wait just past the limit", {{1000, limit - block + 10us}}, 1},
        {"a server stall of 20 ms", {{1000, 20ms}}, 1},
        {"two dropouts", {{600, 5ms}, {1200, 8ms}}, 2},
        {"a new stream waiting on its server's start", {{1, 200ms}, {3, 50ms}}, 0},
        {"a wait that ends past the start", {{220, 30ms}}, 1},
        {"a wait within what the longest buffer covers", {{1000, 40ms}}, 1},
        {"a server that has not started its sink, or is away", {{1000, 1900ms}}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(gapsOf(limit, block, 2000, c.late), c.want) << c.what;
}

TEST(CallbackGaps, ANewStreamCountsAfresh) {
    CallbackGaps gaps;
    gaps.setLimit(3ms);
    gaps.restart();
    auto t = Clock::time_point{} + 1h;
    for (int i = 0; i < 400; ++i, t += 1ms) gaps.onCallback(t);
    gaps.onCallback(t += 10ms);
    gaps.onCallback(t += 1ms);
    gaps.onCallback(t += 4ms);
    ASSERT_EQ(gaps.count(), 2u);
    EXPECT_EQ(gaps.longest(), 11ms);  // the wait from the last steady callback
    EXPECT_EQ(gaps.secondLongest(), 4ms);
    gaps.onCallback(t += 6ms);
    EXPECT_EQ(gaps.longest(), 11ms);
    EXPECT_EQ(gaps.secondLongest(), 6ms);
    gaps.restart();
    EXPECT_EQ(gaps.count(), 0u);
    EXPECT_EQ(gaps.longest(), 0ms);
    EXPECT_EQ(gaps.secondLongest(), 0ms);
    // The new stream's first callback comes long after the old one's last: no dropout.
    gaps.onCallback(t += 2s);
    gaps.onCallback(t += 1ms);
    EXPECT_EQ(gaps.count(), 0u);
}

}  // namespace

namespace {

using audio::detail::CleanRun;

TEST(CallbackGaps, TellsSinceWhenTheBufferHadRoomToSpare) {
    CallbackGaps gaps;
    gaps.setLimit(3333us);       // half a 4 ms buffer and a block
    gaps.setSpareLimit(2333us);  // the same for a 2 ms buffer
    gaps.restart();
    EXPECT_EQ(gaps.cleanSince(), Clock::time_point{});
    const auto first = Clock::time_point{} + 1h;
    auto t = first;
    gaps.onCallback(t);
    // Waits past the spare limit while the stream starts are its start, not a lack of room.
    gaps.onCallback(t += 5ms);
    for (int i = 0; i < 400; ++i) gaps.onCallback(t += 1ms);
    EXPECT_EQ(gaps.cleanSince(), first);
    EXPECT_FALSE(gaps.spareMissed());
    // A wait that the buffer covers, but half of it would not have: no dropout, and the clean
    // stretch starts again where it ends.
    gaps.onCallback(t += 2500us);
    const auto missed = t;
    for (int i = 0; i < 100; ++i) gaps.onCallback(t += 1ms);
    EXPECT_EQ(gaps.count(), 0u);
    EXPECT_TRUE(gaps.spareMissed());
    EXPECT_EQ(gaps.cleanSince(), missed);
    gaps.restart();
    EXPECT_FALSE(gaps.spareMissed());
    EXPECT_EQ(gaps.cleanSince(), Clock::time_point{});
}

TEST(CleanRun, AShrinkIsDueOnceTheStreamsHadRoomToSpareLongEnoughAndEachNextOneTakesTwiceAsLong) {
    struct Step {
        Clock::duration clean;
        bool interrupted;
        bool grew;
        bool due;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"short streams add up", {{20s, false, false, false}, {15s, false, false, true}}},
        {"the next shrink wants twice as long",
         {{30s, false, false, true}, {40s, false, false, false}, {25s, false, false, true}}},
        {"a stream that lacked room starts the run from its last lack",
         {{25s, false, false, false}, {10s, true, false, false}, {19s, false, false, false}, {1s, false, false, true}}},
        {"a growth starts the run afresh", {{25s, false, true, false}, {10s, false, false, false}}},
    };
    for (const auto& c : cases) {
        CleanRun run(30s);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            run.add(step.clean, step.interrupted);
            if (step.grew) run.reset();
            EXPECT_EQ(run.shrinkDue(), step.due) << c.what << ", stream " << i;
        }
    }
}

}  // namespace

namespace {

// A server that asks for a cycle's worth of blocks at once: `perBurst` blocks of 64 frames at 48 kHz
// 20 us apart, a burst every `cycle`, for two seconds; `late` (burst index -> extra wait) holds
// some bursts back. Returns the dropouts counted with a 4 ms buffer's limit.
uint64_t burstGaps(int perBurst, Clock::duration cycle, const std::vector<std::pair<int, Clock::duration>>& late) {
    CallbackGaps gaps;
    gaps.setLimit(3333us);
    gaps.setCeiling(41333us);
    gaps.setRate(48000);
    gaps.restart();
    auto t = Clock::time_point{} + 1h;
    for (int burst = 0; t < Clock::time_point{} + 1h + 2s; ++burst) {
        auto at = t;
        for (const auto& [index, extra] : late)
            if (index == burst) at += extra;
        for (int i = 0; i < perBurst; ++i) gaps.onCallback(at + i * 20us, 64);
        t += cycle;
    }
    return gaps.count();
}

TEST(CallbackGaps, AServerThatAsksForACycleAtOnceIsNotTakenForDropoutsItsLateCyclesAre) {
    struct Case {
        const char* what;
        int perBurst;
        Clock::duration cycle;
        std::vector<std::pair<int, Clock::duration>> late;
        uint64_t want;
    };
    const std::vector<Case> cases = {
        {"a 256-frame quantum, 5.33 ms apart", 4, 5333us, {}, 0},
        {"a 512-frame quantum, 10.67 ms apart", 8, 10667us, {}, 0},
        {"a quantum held back past a block", 4, 5333us, {{200, 3ms}}, 1},
        {"a quantum held back less than a block", 4, 5333us, {{200, 1ms}}, 0},
        // Blocks one at a time but each 5 ms late all along: the pace is still one block's.
        {"a machine late all the time", 1, 6333us, {}, 1},
    };
    for (const auto& c : cases) {
        const uint64_t got = burstGaps(c.perBurst, c.cycle, c.late);
        if (c.want == 0) EXPECT_EQ(got, 0u) << c.what;
        else EXPECT_GE(got, c.want) << c.what;
    }
}

}  // namespace
