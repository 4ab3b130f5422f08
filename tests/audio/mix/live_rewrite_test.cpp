// A live Play (no moment to honour), or one handled too late for its frame, starts on the frames
// the output can still replace: the mixer adds it to what it has already handed out and gives those
// frames anew. What is heard, the frames handed out with the replacement laid over them, must be the
// mix in which the sound started there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_service.h"
#include "audio/engine.h"
#include "sound_test_util.h"
#include "test_support.h"

using namespace soundtest;

namespace {

using audio::detail::Clock;
using audio::detail::RealtimeMixer;

constexpr int kPeriod = 256;

// An offline device with a hum (a long sine, playing from the start) and a blip. The live side
// plays the blip live and lays every replacement the mixer gives over what it rendered before; the
// planned side starts it at a frame chosen beforehand.
struct Side {
    audio::OfflineDevice device{kRate, kPeriod};
    std::unique_ptr<audio::SoundBuffer> hum, blip;
    std::vector<float> heard;  // everything rendered, replacements laid over it

    Side(const std::string& humPath, const std::string& blipPath) {
        hum = device.CreateSoundBufferFromFile(humPath);
        blip = device.CreateSoundBufferFromFile(blipPath);
        if (hum) hum->Play(0);
    }
    RealtimeMixer& mixer() { return device.impl().engine->mixer; }
    void render(int blocks) {
        for (int b = 0; b < blocks; ++b) {
            const int64_t first = mixer().framesRendered();
            std::vector<float> out = device.render(kPeriod);
            const audio::detail::Rewrite r = mixer().rewrite();
            if (r.frames > 0) {
                EXPECT_EQ(r.first + r.frames, first) << "a replacement ends where the new block begins";
                ASSERT_GE(r.first, 0);
                std::copy(r.data, r.data + 2 * r.frames, heard.begin() + 2 * r.first);
            }
            heard.insert(heard.end(), out.begin(), out.end());
        }
    }
    // Plays `buffer` so that it starts at `frame`: on a clock whose frame 0 lies in the past, with
    // the moment that frame is due.
    void playAt(audio::SoundBuffer& buffer, int64_t frame) {
        const auto origin = Clock::now() - std::chrono::seconds(10);
        device.setClockOrigin(origin);
        audio::EventTime event;
        event.due = origin + std::chrono::nanoseconds(frame * 1000000000 / kRate);
        buffer.Play(0, event);
    }
};

struct LiveRewrite : ::testing::Test {
    testsupport::ScratchFolder folder{false};
    std::string humPath, resampledHumPath, blipPath;
    std::unique_ptr<Side> live, planned;

    void SetUp() override {
        humPath = writeFixture(folder.path(), "hum.wav", kRate, 1, testsupport::sine(kRate, 1, 220, 0.6, 4 * kRate));
        resampledHumPath =
            writeFixture(folder.path(), "hum44.wav", 44100, 2, testsupport::sine(44100, 2, 220, 0.6, 4 * 44100));
        blipPath = writeFixture(folder.path(), "blip.wav", kRate, 1, testsupport::sine(kRate, 1, 1000, 0.7, 1200));
        fresh();
    }
    void fresh(bool resampledHum = false) {
        const std::string& hum = resampledHum ? resampledHumPath : humPath;
        live = std::make_unique<Side>(hum, blipPath);
        planned = std::make_unique<Side>(hum, blipPath);
        ASSERT_TRUE(live->hum && live->blip && planned->hum && planned->blip);
    }
};

void expectSame(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differing += std::abs(a[i] - b[i]) > 1e-6f;
    EXPECT_EQ(differing, 0u) << "of " << a.size() << " samples";
}

TEST_F(LiveRewrite, ALivePlayStartsWhereTheOutputCanStillReplaceFramesAndIsHeardAsIfItStartedThere) {
    // The hum at 0.6 and the blip at 0.7 go past full scale together: the replacement is clamped
    // as the block is.
    struct Case {
        const char* what;
        int back;        // frames before the next block the output can replace (0: none)
        int expectBack;  // where the blip then starts
    };
    const Case cases[] = {
        {"300 frames back", 300, 300},
        {"within the last block", 100, 100},
        {"nothing replaceable: the next block, as before", 0, 0},
        {"further back than the mix is kept: its oldest kept frame", RealtimeMixer::kHistoryFrames + 500,
         RealtimeMixer::kHistoryFrames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const int64_t next = 40 * kPeriod;  // more than the mix keeps
        planned->playAt(*planned->blip, next - c.expectBack);
        planned->render(50);
        live->render(40);
        live->blip->Play(0);
        if (c.back > 0) live->mixer().setRewritableFrom(next - c.back);
        live->render(1);
        EXPECT_EQ(live->mixer().rewrite().frames, c.expectBack);
        live->render(9);
        expectSame(live->heard, planned->heard);
        live->render(1);
        EXPECT_EQ(live->mixer().rewrite().frames, 0) << "a replacement is given once";
    }
}

TEST_F(LiveRewrite, APlayDueOnFramesHandedOutStartsOnItsFrameOrTheFirstReplaceableOne) {
    // A Play handled late, for frames already rendered: on its own frame where that can still be
    // replaced, on the first that can where it cannot, in the next block where none can.
    struct Case {
        const char* what;
        int dueBack;      // its frame, before the next block
        int replaceable;  // how far back the output can replace frames (0: none)
        int startBack;    // where it then starts
    };
    const Case cases[] = {
        {"its own frame", 50, 100, 50},
        {"the first frame that can be replaced", 150, 100, 100},
        {"nothing replaceable: the next block", 50, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const int64_t next = 8 * kPeriod;
        planned->playAt(*planned->blip, next - c.startBack);
        planned->render(16);
        live->render(8);
        live->playAt(*live->blip, next - c.dueBack);
        if (c.replaceable > 0) live->mixer().setRewritableFrom(next - c.replaceable);
        live->render(1);
        EXPECT_EQ(live->mixer().rewrite().frames, c.startBack);
        live->render(7);
        expectSame(live->heard, planned->heard);
    }
}

TEST_F(LiveRewrite, TheOutputsOfferHoldsForOneRender) {
    live->render(8);
    planned->render(8);
    live->mixer().setRewritableFrom(live->mixer().framesRendered() - 200);
    live->render(1);
    planned->render(1);
    live->blip->Play(0);
    planned->playAt(*planned->blip, planned->mixer().framesRendered());
    live->render(1);
    EXPECT_EQ(live->mixer().rewrite().frames, 0) << "played after the offer: in its own block";
    planned->render(1);
    live->render(4);
    planned->render(4);
    expectSame(live->heard, planned->heard);
}

TEST_F(LiveRewrite, CommandsHeldByTheOutputStartWhereTheRenderThatTakesThemCanPlaceThem) {
    // An output whose first frames cannot carry a sound whole holds what is posted for a few
    // blocks. The render that takes it starts a live Play on the first frame the output can replace
    // by then, and one due on frames passed meanwhile on its own frame where that can still be
    // replaced; one due beyond the hold keeps its frame. A render of no frames (an output with no
    // room for a block yet) takes it just as the next block would.
    struct Case {
        const char* what;
        int64_t due;      // the Play's frame (-1: a live one)
        int replaceable;  // how far back from the taking render's block the output can replace (0: none)
        int64_t starts;   // where it then starts
    };
    constexpr int64_t taken = 12 * kPeriod;  // the first frame of the render that takes it
    const Case cases[] = {
        {"live, frames replaceable", -1, 300, taken - 300},
        {"live, none replaceable: in the taking render's block", -1, 0, taken},
        {"due on a frame passed while held that can still be replaced", taken - 200, 300, taken - 200},
        {"due on a frame passed that can no longer be", taken - 500, 300, taken - 300},
        {"due beyond the hold", taken + 1000, 300, taken + 1000},
    };
    for (const Case& c : cases) {
        for (const bool empty : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (empty ? ", by a render of no frames" : ""));
            fresh();
            planned->playAt(*planned->blip, c.starts);
            planned->render(24);
            live->render(8);
            if (c.due < 0) live->blip->Play(0);
            else live->playAt(*live->blip, c.due);
            for (int b = 0; b < 4; ++b) {
                live->mixer().holdCommands();
                live->render(1);
            }
            ASSERT_EQ(live->mixer().framesRendered(), taken);
            if (c.replaceable > 0) live->mixer().setRewritableFrom(taken - c.replaceable);
            if (empty) {
                float none[2] = {};
                live->mixer().render(none, 0);
                const audio::detail::Rewrite r = live->mixer().rewrite();
                EXPECT_EQ(live->mixer().framesRendered(), taken);
                if (r.frames > 0) {
                    ASSERT_EQ(r.first + r.frames, taken);
                    std::copy(r.data, r.data + 2 * r.frames, live->heard.begin() + 2 * r.first);
                }
            }
            live->render(12);
            expectSame(live->heard, planned->heard);
        }
    }
}

TEST_F(LiveRewrite, ALiveRetriggerCutsTheSoundingBufferWhereTheNewOneStarts) {
    // A click on "T" replaces the channel's sounding buffer with a new one: the old one is cut where
    // the new one starts, on frames already handed out, as if both had been planned there. Its
    // frames are played again for that, which holds only from where its levels held still.
    enum class Level { Held, ChangedInTheLastBlock, ChangedSinceTheLastBlock };
    struct Case {
        const char* what;
        Level level;
        bool resampled;  // the hum is a stereo file at 44.1 kHz
        int cutBack;     // where the hum is then cut, before the next block (0: in it)
    };
    const Case cases[] = {
        {"levels held: cut with the new start", Level::Held, false, 300},
        {"a resampled sound, levels held: cut with the new start", Level::Held, true, 300},
        // The 4 ms ramp (192 frames) from the last block's first frame: 64 frames before the next.
        {"levels changed in the last block: cut where they hold again", Level::ChangedInTheLastBlock, false, 64},
        {"levels changed since the last block: cut in the next block", Level::ChangedSinceTheLastBlock, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh(c.resampled);
        const int64_t next = 40 * kPeriod;
        // The planned side: the blip and the cut are posted before the frames they fall on are
        // rendered, the level change where the live side makes it.
        const int64_t cutAt = next - c.cutBack;
        const int before = static_cast<int>(cutAt / kPeriod);
        planned->playAt(*planned->blip, next - 300);
        planned->render(before);
        if (c.level != Level::Held) planned->hum->SetVolume(-600);
        {
            const auto origin = Clock::now() - std::chrono::seconds(10);
            planned->device.setClockOrigin(origin);
            audio::EventTime event;
            event.due = origin + std::chrono::nanoseconds(cutAt * 1000000000 / kRate);
            audio::SoundBuffer::ReleaseAt(std::move(planned->hum), event);
        }
        planned->render(50 - before);

        live->render(39);
        if (c.level == Level::ChangedInTheLastBlock) live->hum->SetVolume(-600);
        live->render(1);
        if (c.level == Level::ChangedSinceTheLastBlock) live->hum->SetVolume(-600);
        live->hum.reset();
        live->blip->Play(0);
        live->mixer().setRewritableFrom(next - 300);
        live->render(10);
        expectSame(live->heard, planned->heard);
    }
}

TEST_F(LiveRewrite, ASoundOverWithinTheReplacedFramesEnds) {
    const auto tickPath =
        writeFixture(folder.path(), "tick.wav", kRate, 1, testsupport::sine(kRate, 1, 2000, 0.5, 120));
    auto liveTick = live->device.CreateSoundBufferFromFile(tickPath);
    auto plannedTick = planned->device.CreateSoundBufferFromFile(tickPath);
    ASSERT_TRUE(liveTick && plannedTick);
    const int64_t next = 4 * kPeriod;
    planned->playAt(*plannedTick, next - 200);
    planned->render(4);
    live->render(4);
    liveTick->Play(0);
    live->mixer().setRewritableFrom(next - 200);
    live->render(1);
    EXPECT_EQ(live->mixer().rewrite().frames, 200);
    EXPECT_NE(liveTick->GetStatus(), audio::StatusPlaying) << "its 120 frames were all in the replaced ones";
    live->render(2);
    planned->render(3);
    expectSame(live->heard, planned->heard);
}

}  // namespace
