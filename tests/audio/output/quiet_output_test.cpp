// What an output needs to go quiet while nothing sounds and to come back on demand, from the
// offline pieces: the mixer tells how long its mix has been idle and calls its hook on every post,
// and the frame clock takes a reopened stream for a new timeline. The real device's decisions are
// in output_device_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "audio/audio_service.h"
#include "audio/engine.h"
#include "audio/time/frame_clock.h"
#include "sound_test_util.h"
#include "test_support.h"

using namespace soundtest;

namespace {

using audio::detail::Clock;
using audio::detail::FrameClock;
using audio::detail::RealtimeMixer;

constexpr int kPeriod = 256;

// An offline device with a 0.1 s sound of its own (4800 output frames).
struct IdleMix : ::testing::Test {
    testsupport::ScratchFolder folder{false};
    audio::OfflineDevice device{kRate, kPeriod};
    std::unique_ptr<audio::SoundBuffer> blip;
    RealtimeMixer& mixer = device.impl().engine->mixer;

    void SetUp() override {
        const auto path =
            writeFixture(folder.path(), "blip.wav", kRate, 1, testsupport::sine(kRate, 1, 440, 0.5, 4800));
        blip = device.CreateSoundBufferFromFile(path);
        ASSERT_NE(blip, nullptr);
    }
    void renderBlocks(int blocks) {
        for (int i = 0; i < blocks; ++i) device.render(kPeriod);
    }
};

TEST_F(IdleMix, CountsFromTheEndOfTheLastSoundAndRestartsWithEachPlay) {
    renderBlocks(10);
    EXPECT_EQ(mixer.idleFrames(), 10 * kPeriod) << "nothing has sounded yet";

    blip->Play(0);
    renderBlocks(1);
    EXPECT_EQ(mixer.idleFrames(), 0) << "the block that took the Play";
    renderBlocks(17);  // 4608 frames: the sound still sounds
    EXPECT_EQ(blip->GetStatus(), audio::StatusPlaying);
    EXPECT_EQ(mixer.idleFrames(), 0);

    renderBlocks(2);  // the sound ends in the first of these
    EXPECT_NE(blip->GetStatus(), audio::StatusPlaying);
    const int64_t idle = mixer.idleFrames();
    EXPECT_LE(idle, kPeriod) << "idle from the end of the block the sound ended in";
    renderBlocks(100);
    EXPECT_EQ(mixer.idleFrames(), idle + 100 * kPeriod);

    blip->Play(0);
    renderBlocks(1);
    EXPECT_EQ(mixer.idleFrames(), 0);
}

TEST_F(IdleMix, ASoundWaitingForItsFrameIsNotIdle) {
    // A tick is placed a little ahead: its voice waits in the mixer, and the output must not go
    // quiet under it.
    const auto origin = Clock::now();
    device.setClockOrigin(origin);
    blip->Play(0, audio::EventTime{origin + std::chrono::seconds(1)});
    renderBlocks(150);  // 0.8 s: still before its frame
    EXPECT_EQ(blip->GetStatus(), audio::StatusPlaying);
    EXPECT_EQ(mixer.idleFrames(), 0);
    auto out = device.render(kRate / 2);
    EXPECT_GT(peak(out), 0.1) << "the sound played at its frame";
}

TEST_F(IdleMix, EveryPostCallsTheHookEvenWhenTheRingIsFull) {
    // Nothing renders while the output is quiet, so the ring fills; the posts that wait in the
    // overflow must wake the output all the same.
    int hooked = 0;
    mixer.setPostHook([&] { ++hooked; });
    std::vector<std::unique_ptr<audio::SoundBuffer>> buffers;
    const int count = 1100;  // beyond the command ring's 1024
    for (int i = 0; i < count; ++i) {
        buffers.push_back(device.CreateSoundBufferLike(*blip));
        buffers.back()->Play(0);
    }
    EXPECT_GT(mixer.pending(), 0u) << "some posts went to the overflow";
    EXPECT_EQ(hooked, count);

    buffers.front()->Play(0);  // still sounding: nothing is posted
    EXPECT_EQ(hooked, count);
    // Destroying a buffer whose Play reached the ring posts its release: that wakes the output
    // too. One whose Play still waits in the overflow takes it back and posts nothing.
    buffers.erase(buffers.begin());
    EXPECT_EQ(hooked, count + 1);
    buffers.pop_back();
    EXPECT_EQ(hooked, count + 1);
    mixer.setPostHook({});
    buffers.erase(buffers.begin());
    EXPECT_EQ(hooked, count + 1) << "a cleared hook is not called";
}

// Callbacks of a 256-frame stream at 48 kHz: a burst of `fill` blocks at once, as a new stream
// fills its server's buffer, then one block per period.
void feedStream(FrameClock& clock, Clock::time_point start, int64_t firstFrame, int blocks, int fill = 4) {
    const auto period = std::chrono::nanoseconds(int64_t(1e9) * kPeriod / kRate);
    for (int i = 0; i < blocks; ++i) {
        const auto at = start + period * std::max(0, i - fill) + std::chrono::microseconds((i * 37) % 200);
        clock.onCallback(at, firstFrame + int64_t(i) * kPeriod, kPeriod);
    }
}

TEST(QuietClock, AReopenedStreamIsANewTimelineLikeTheFirst) {
    // A stream of about 4.8 s, closed; the next one opens 3 s later and goes on from the frame the
    // mix stopped at. From its first callback on, events are placed on it exactly as on the first
    // stream of a fresh clock, and its start counts no dropout.
    const auto start = Clock::now();
    const auto reopened = start + std::chrono::seconds(8);
    const int64_t stopped = 900 * kPeriod;
    const auto period = std::chrono::nanoseconds(int64_t(1e9) * kPeriod / kRate);
    for (int blocks : {1, 4, 40, 400}) {
        SCOPED_TRACE(blocks);
        FrameClock again(kRate, kPeriod);
        feedStream(again, start, 0, 900);
        const uint64_t before = again.lateCallbacks();
        again.newTimeline();
        EXPECT_EQ(again.frameFor(reopened), audio::detail::kAsSoonAsPossible)
            << "while closed, events go out in the next stream's first block";
        feedStream(again, reopened, stopped, blocks);
        FrameClock first(kRate, kPeriod);
        feedStream(first, reopened, 0, blocks);
        for (int ms : {0, 7, 50, 300}) {
            const auto t = reopened + period * blocks + std::chrono::milliseconds(ms);
            EXPECT_EQ(again.frameFor(t) - stopped, first.frameFor(t)) << ms << " ms on";
        }
        EXPECT_EQ(again.lateCallbacks() - before, first.lateCallbacks());
    }
}

TEST(QuietClock, OnlyANewTimelineKeepsTheGapFromCountingAsADropout) {
    // Without it, the gap is a stall, and the new stream's first blocks, a burst that fills the
    // server's buffer, are taken for the timeline moving again.
    struct Case {
        bool newTimeline;
        bool dropouts;
    };
    for (const Case& c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.newTimeline);
        const auto start = Clock::now();
        FrameClock clock(kRate, kPeriod);
        feedStream(clock, start, 0, 900);
        const uint64_t before = clock.lateCallbacks();
        if (c.newTimeline) clock.newTimeline();
        feedStream(clock, start + std::chrono::seconds(8), 900 * kPeriod, 200);
        EXPECT_EQ(clock.lateCallbacks() > before, c.dropouts) << clock.lateCallbacks() - before << " counted";
    }
}

}  // namespace
