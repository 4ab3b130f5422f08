// The real-time promises of the audio path, each checked where a fault would break it:
//  - the mixer renders without allocating or freeing (play, cut, resample, a live play on frames
//    already handed out, more than it can take, a streamed sound and one that overtakes its reading);
//  - the command ring refuses the item past full instead of overwriting an unread one;
//  - a buffer that finds every voice taken stops reporting "playing";
//  - states the full hand-back ring could not take are handed back later, not lost;
//  - the step timer drops ticks that fall due while one is pending, rather than queueing them.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "allocation_tripwire.h"
#include "audio/audio_service.h"
#include "audio/mix/command_ring.h"
#include "audio/engine.h"
#include "sound_test_util.h"
#include "test_support.h"
#include "sequencer/step_timer.h"
#include "ui/timer_control.h"

using namespace soundtest;

namespace {

constexpr int kBlock = 64;

// Renders `blocks` blocks of the device's mix the way the audio thread does, with the tripwire armed.
void renderArmed(audio::Device& device, int blocks) {
    std::vector<float> out(2 * kBlock);
    auto& mixer = device.impl().engine->mixer;
    tripwire::Armed armed;
    for (int b = 0; b < blocks; ++b) mixer.render(out.data(), kBlock);
}

struct Fixture {
    testsupport::ScratchFolder folder{false};
    std::string native =
        writeFixture(folder.path(), "native.wav", kRate, 2, testsupport::sine(kRate, 2, 440, 0.2, kRate / 2));
    std::string other =
        writeFixture(folder.path(), "other.wav", 22050, 1, testsupport::sine(22050, 1, 300, 0.2, 22050 / 2));
    std::string shortOne =
        writeFixture(folder.path(), "short.wav", kRate, 1, testsupport::sine(kRate, 1, 900, 0.2, 200));
};

enum class Scenario {
    Play,
    Resample,
    Cut,
    Release,
    LiveOnFramesHandedOut,
    MoreVoicesThanTheMixerHas,
    MoreCommandsThanTheRingHolds,
    Streamed
};

struct TripwireCase {
    const char* name;
    Scenario scenario;
};

void PrintTo(const TripwireCase& c, std::ostream* os) { *os << c.name; }

class MixerHeap : public testing::TestWithParam<TripwireCase> {};

TEST_P(MixerHeap, RenderNeverAllocatesOrFrees) {
    Fixture f;
    audio::OfflineDevice device(kRate, kBlock);
    std::vector<std::unique_ptr<audio::SoundBuffer>> held;
    auto play = [&](const std::string& path) {
        held.push_back(device.CreateSoundBufferFromFile(path));
        ASSERT_NE(held.back(), nullptr);
        held.back()->Play(0);
    };
    const auto allocations = tripwire::allocations();
    const auto frees = tripwire::frees();
    switch (GetParam().scenario) {
        case Scenario::Play:
            for (int i = 0; i < 8; ++i) play(i % 2 ? f.native : f.shortOne);
            renderArmed(device, 40);
            break;
        case Scenario::Resample:
            for (int i = 0; i < 8; ++i) play(f.other);
            renderArmed(device, 40);
            break;
        case Scenario::Cut:  // a retrigger: the slot's new buffer replaces the sounding one
            for (int round = 0; round < 20; ++round) {
                held.clear();
                for (int i = 0; i < 8; ++i) play(i % 2 ? f.native : f.other);
                renderArmed(device, 3);
            }
            break;
        case Scenario::Release:  // sounding buffers released, their fades rendered, states handed back
            for (int i = 0; i < 31; ++i) play(f.native);
            renderArmed(device, 2);
            held.clear();
            renderArmed(device, 10);
            break;
        case Scenario::LiveOnFramesHandedOut: {  // live plays and cuts on frames the output can replace
            renderArmed(device, 200);            // the kept mix wraps round
            auto& mixer = device.impl().engine->mixer;
            for (int round = 0; round < 10; ++round) {
                if (round % 3 == 2) held.clear();  // a retrigger: the sounding buffers are cut early
                play(round % 2 ? f.other : f.native);
                mixer.setRewritableFrom(mixer.framesRendered() - 300);
                renderArmed(device, 3);
            }
            break;
        }
        case Scenario::MoreVoicesThanTheMixerHas:
            for (int i = 0; i < audio::detail::RealtimeMixer::kMaxVoices + 40; ++i) play(f.native);
            renderArmed(device, 20);
            break;
        case Scenario::Streamed: {  // a long file played from its rings, cut live, then past what was read
            // Larger than a file read whole at once (4 MB), and streamed at any size here.
            const std::string longOne =
                writeFixture(f.folder.path(), "long.wav", kRate, 2, testsupport::sine(kRate, 2, 440, 0.2, 23 * kRate));
            device.impl().engine->samples.setStreamAbove(0);
            device.impl().engine->streamer.setMode(audio::detail::Streamer::Mode::Manual);
            for (int i = 0; i < 8; ++i) play(longOne);
            ASSERT_TRUE(held.back()->impl().state->stream);
            renderArmed(device, 40);
            auto& mixer = device.impl().engine->mixer;
            held.erase(held.begin(), held.begin() + 4);  // a retrigger: cut on frames handed out
            play(f.native);
            mixer.setRewritableFrom(mixer.framesRendered() - 300);
            renderArmed(device, 3);
            device.impl().engine->streamer.pump();
            renderArmed(device, 2500);  // 160,000 frames: past what was read (2.5 s), into silence
            EXPECT_GT(held.front()->impl().state->stream->missed.load(), 0);
            held.clear();
            renderArmed(device, 10);
            break;
        }
        case Scenario::MoreCommandsThanTheRingHolds:  // plays and releases past the ring's capacity
            for (int i = 0; i < 3000; ++i) {
                play(i % 3 ? f.shortOne : f.other);
                if (held.size() > 200) held.erase(held.begin(), held.begin() + 100);
            }
            for (int i = 0; i < 10; ++i) {
                renderArmed(device, 4);
                device.impl().engine->mixer.collect();  // the GUI thread frees what came back
            }
            break;
    }
    EXPECT_EQ(tripwire::allocations() - allocations, 0u) << "the mixer allocated while rendering";
    EXPECT_EQ(tripwire::frees() - frees, 0u) << "the mixer freed memory while rendering";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MixerHeap,
    testing::Values(TripwireCase{"Play", Scenario::Play}, TripwireCase{"Resample", Scenario::Resample},
                    TripwireCase{"Cut", Scenario::Cut},
                    TripwireCase{"LiveOnFramesHandedOut", Scenario::LiveOnFramesHandedOut},
                    TripwireCase{"Release", Scenario::Release},
                    TripwireCase{"MoreVoicesThanTheMixerHas", Scenario::MoreVoicesThanTheMixerHas},
                    TripwireCase{"MoreCommandsThanTheRingHolds", Scenario::MoreCommandsThanTheRingHolds},
                    TripwireCase{"Streamed", Scenario::Streamed}),
    [](const testing::TestParamInfo<TripwireCase>& info) { return std::string(info.param.name); });

TEST(CommandRing, RefusesTheItemPastFullAndKeepsEveryUnreadOne) {
    audio::detail::CommandRing<int, 8> ring;
    int next = 0, expected = 0;
    for (int round = 0; round < 5; ++round) {  // the indices wrap several times
        int pushed = 0;
        while (ring.push(next)) ++next, ++pushed;
        EXPECT_EQ(pushed, round == 0 ? 8 : 5) << "round " << round;
        EXPECT_FALSE(ring.push(-1)) << "a full ring took one more item";
        for (int i = 0; i < 5; ++i) {
            int item = -2;
            ASSERT_TRUE(ring.pop(item));
            EXPECT_EQ(item, expected++) << "an unread item was overwritten";
        }
    }
    int item;
    while (ring.pop(item)) EXPECT_EQ(item, expected++);
    EXPECT_EQ(expected, next);
}

TEST(MixerVoices, ABufferThatFindsEveryVoiceTakenStopsPlaying) {
    Fixture f;
    audio::OfflineDevice device(kRate, kBlock);
    const int total = audio::detail::RealtimeMixer::kMaxVoices + 3;
    std::vector<std::unique_ptr<audio::SoundBuffer>> held;
    for (int i = 0; i < total; ++i) {
        held.push_back(device.CreateSoundBufferFromFile(f.native));
        held.back()->Play(0);
    }
    device.render(kBlock);
    int playing = 0;
    for (const auto& b : held) playing += b->GetStatus() == audio::StatusPlaying;
    EXPECT_EQ(playing, audio::detail::RealtimeMixer::kMaxVoices);
    for (int i = audio::detail::RealtimeMixer::kMaxVoices; i < total; ++i)
        EXPECT_NE(held[i]->GetStatus(), audio::StatusPlaying) << "buffer " << i << " got no voice yet plays";
}

// Takes the state out of a buffer, as if only the mixer knew it; the buffer keeps an idle one.
audio::detail::BufferState* takeState(audio::SoundBuffer& buffer) {
    auto* state = buffer.impl().state;
    buffer.impl().state = new audio::detail::BufferState();
    return state;
}

TEST(MixerHandBack, StatesTheFullRingRefusedAreHandedBackLater) {
    Fixture f;
    audio::OfflineDevice source(kRate, kBlock);
    audio::detail::RealtimeMixer mixer(kRate);
    // More sounds released than the hand-back ring holds, with the GUI thread collecting nothing
    // meanwhile: the ring fills and the rest must wait in the mixer for the next render.
    const int voices = audio::detail::RealtimeMixer::kMaxVoices;
    const int rounds = 9;  // 9 x 256 = 2304 hand-backs: a full ring of 2048 and 256 waiting
    std::vector<audio::detail::BufferState*> states;
    for (int i = 0; i < rounds * voices; ++i) {
        auto buffer = source.CreateSoundBufferFromFile(f.native);
        ASSERT_NE(buffer, nullptr);
        states.push_back(takeState(*buffer));
    }
    tripwire::watch(reinterpret_cast<const void* const*>(states.data()), states.size());
    std::vector<float> out(2 * kBlock);
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < voices; ++i) {
            auto* s = states[r * voices + i];
            s->status.store(audio::StatusPlaying);
            mixer.post({audio::detail::Command::Play, s, 0});
        }
        mixer.render(out.data(), kBlock);
        for (int i = 0; i < voices; ++i) mixer.post({audio::detail::Command::Release, states[r * voices + i], 0});
        for (int b = 0; b < 4; ++b) mixer.render(out.data(), kBlock);  // the 2 ms fades end
    }
    mixer.collect();                   // frees what the ring held
    mixer.render(out.data(), kBlock);  // the mixer hands back the rest
    mixer.collect();
    int lost = 0;
    for (auto* s : states) lost += !tripwire::freed(s);
    tripwire::unwatch();
    EXPECT_EQ(lost, 0) << "states handed back by no one";
}

TEST(StepTimerTicks, AGuiThreadHeldUpHandlesEveryStepDueMeanwhileOnceInOrderOnItsGrid) {
    ui::TimerControl control;
    sequencer::StepTimer timer(control);
    std::vector<audio::EventTime> steps;
    QObject::connect(&timer, &sequencer::StepTimer::Tick, [&](const audio::EventTime& step) { steps.push_back(step); });
    control.setInterval(1);
    control.setEnabled(true);
    // The GUI thread is busy for 60 intervals: the steps due meanwhile are neither lost nor
    // doubled, and each keeps its own due time.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    QCoreApplication::sendPostedEvents(&timer);
    const auto handled = audio::Clock::now();
    control.setEnabled(false);
    ASSERT_GE(steps.size(), 59u);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].step, static_cast<int64_t>(i));
        EXPECT_EQ(steps[i].due - steps[0].due, std::chrono::milliseconds(static_cast<int>(i)));
    }
    EXPECT_LE(steps.back().due - sequencer::StepTimer::leadFor(1), handled);
}

}  // namespace
