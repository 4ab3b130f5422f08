// Sound buffers on the offline device: levels as DirectSound applies them, play once and status,
// cuts that fade instead of clicking, level ramps, frame-exact placement and the clamp.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio_service.h"
#include "audio/engine.h"
#include "sound_test_util.h"
#include "test_support.h"

using namespace soundtest;

namespace {

using audio::Clock;
using std::chrono::milliseconds;

// Drives sound buffers against an offline device that advances only when a test calls render, so a
// test decides exactly which frame each Play, level change or cut falls on. Samples are written to
// a wav file, loaded through the device and compared with the rendered mix, which is interleaved
// stereo: frame i sits at 2 * i and 2 * i + 1. Status is read between renders, because it changes
// with the frames handed out.
class BufferPlayback : public ::testing::Test {
protected:
    // The running number gives each load its own file, so a test can hold several sounds at once,
    // as the clipping test does with four.
    std::unique_ptr<audio::SoundBuffer> load(const std::vector<float>& samples, int channels = 1, int rate = kRate) {
        const auto path = writeFixture(folder.path(), QString("f%1.wav").arg(++files), rate, channels, samples,
                                       0x0006 /* float: the samples exactly */);
        auto buffer = device.CreateSoundBufferFromFile(path);
        EXPECT_NE(buffer, nullptr);
        return buffer;
    }
    std::unique_ptr<audio::SoundBuffer> loadSine(double freq, double amplitude, int frames) {
        return load(testsupport::sine(kRate, 1, freq, amplitude, frames));
    }
    // With a constant signal each output sample reads directly as the gain applied to it, and sums
    // of several sounds can be told apart by value.
    static std::vector<float> constant(float v, int frames) { return std::vector<float>(frames, v); }

    testsupport::ScratchFolder folder{false};
    // Declared after the folder, so it is destroyed before the folder is. Buffers local to a test
    // body go earlier still, while the device is alive.
    audio::OfflineDevice device{kRate};
    int files = 0;
};

TEST_F(BufferPlayback, ANewBufferIsSilentUntilPlayedAndStartsAtFullVolumeInTheCentre) {
    auto buffer = loadSine(1000, 0.5, 4800);
    EXPECT_EQ(buffer->GetVolume(), 0);
    EXPECT_EQ(buffer->GetPan(), 0);
    EXPECT_NE(buffer->GetStatus(), audio::StatusPlaying);
    EXPECT_EQ(peak(device.render(480)), 0.0);
}

TEST_F(BufferPlayback, ABufferLikeAnotherPlaysTheSameSampleOnItsOwnAtTheStartLevels) {
    std::vector<float> ramp(480);
    // Dividing by 1024 keeps each value exact in a float, which the exact comparisons below rely
    // on. Starting at 1 rather than 0 makes the first frame distinguishable from silence.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1) / 1024.0f;
    auto source = load(ramp);
    // Levels away from the defaults, so that a copy taking them over would show in its getters and
    // in the rendered frames.
    source->SetVolume(-600);
    source->SetPan(2000);
    auto copy = device.CreateSoundBufferLike(*source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetVolume(), 0);
    EXPECT_EQ(copy->GetPan(), 0);
    EXPECT_NE(copy->GetStatus(), audio::StatusPlaying);
    // The copy holds the sample itself: it plays on after its source is gone, and only it plays.
    copy->Play(0);
    source.reset();
    const std::vector<float> out = device.render(500);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ASSERT_EQ(out[2 * i], ramp[i]) << "frame " << i;
        ASSERT_EQ(out[2 * i + 1], ramp[i]) << "frame " << i;
    }
    EXPECT_EQ(out[2 * 480], 0.0f);
    EXPECT_NE(copy->GetStatus(), audio::StatusPlaying);

    // The sample belongs to the device it was loaded on: asking another device for a buffer like
    // it gives null.
    audio::OfflineDevice other{kRate};
    EXPECT_EQ(other.CreateSoundBufferLike(*copy), nullptr);
}

TEST_F(BufferPlayback, VolumeAndPanSetTheGainsOfTheTwoChannels) {
    struct Case {
        int32_t volume, pan;
        double leftDb, rightDb;
    };
    // Volume and pan count hundredths of a decibel. Negative pan lowers the right channel,
    // positive pan the left, and the volume is added to both. Volume -6000 with pan 4900 gives -60
    // - 49 = -109 dB left and -60 dB right; the sum may go below -100 dB.
    const Case cases[] = {
        {0, 0, 0, 0},
        {-1500, 0, -15, -15},
        {0, -10000, 0, -100},
        {0, 10000, -100, 0},
        {-600, -10000, -6, -106},
        {-600, -2500, -6, -31},
        {-6000, 4900, -109, -60},
        {-1, 1, -0.02, -0.01},
    };
    const auto tone = testsupport::sine(kRate, 1, 1000, 0.5, 4800);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan);
        auto buffer = load(tone);
        buffer->SetVolume(c.volume);
        buffer->SetPan(c.pan);
        buffer->Play(0);
        // Renders the tone to its last frame, so the next case starts with nothing of this one
        // still sounding or fading.
        const auto mix = device.render(4800);
        EXPECT_NEAR(dB(rms(channel(mix, 0)) / rms(tone)), c.leftDb, 1e-3);
        EXPECT_NEAR(dB(rms(channel(mix, 1)) / rms(tone)), c.rightDb, 1e-3);
    }
}

TEST_F(BufferPlayback, ASoundPlaysOnceAndItsStatusEndsWithItsLastFrame) {
    auto buffer = load(constant(0.5f, 1000));
    buffer->Play(0);
    EXPECT_EQ(buffer->GetStatus(), audio::StatusPlaying);  // at once, before a frame is rendered
    const auto first = channel(device.render(999), 0);
    EXPECT_EQ(first, constant(0.5f, 999));
    EXPECT_EQ(buffer->GetStatus(), audio::StatusPlaying);
    // The 1000th and last frame. The status must change with the render that hands it out, not
    // with a later, silent one.
    EXPECT_EQ(channel(device.render(1), 0), constant(0.5f, 1));
    EXPECT_NE(buffer->GetStatus(), audio::StatusPlaying);
    EXPECT_EQ(peak(device.render(500)), 0.0);
}

TEST_F(BufferPlayback, PlayAfterTheEndStartsAgainFromTheFirstFrameButASoundingBufferPlaysOn) {
    std::vector<float> ramp(600);
    // Every frame has its own value, so the output shows the position the buffer is playing from.
    for (int i = 0; i < 600; ++i) ramp[i] = (i + 1) / 1000.0f;
    auto buffer = load(ramp);
    buffer->Play(0);
    device.render(200);
    buffer->Play(0);  // still sounding: goes on where it was
    EXPECT_EQ(channel(device.render(400), 0), slice(ramp, 200, 600));
    // The render above took the last frame, so this Play finds the buffer ended and begins at
    // frame 0.
    buffer->Play(0);
    EXPECT_EQ(channel(device.render(600), 0), ramp);
}

TEST_F(BufferPlayback, DestroyingASoundingBufferFadesItOutWithinTwoMilliseconds) {
    const auto tone = testsupport::sine(kRate, 1, 1000, 0.8, 48000);
    auto buffer = load(tone);
    buffer->Play(0);
    const auto before = channel(device.render(1000), 0);
    buffer.reset();
    const auto after = channel(device.render(1000), 0);
    const std::size_t twoMs = kRate / 500;
    EXPECT_GT(peak(slice(after, 0, 20)), 0.1);  // it fades, it is not cut hard
    EXPECT_EQ(peak(slice(after, twoMs, after.size())), 0.0);

    // Joins the last 100 frames before the cut to the 192 after it, so the seam itself is
    // measured. No step may exceed the largest one in the uncut tone, which a hard cut near a peak
    // would.
    std::vector<float> around = slice(before, 900, 1000);
    around.insert(around.end(), after.begin(), after.begin() + 2 * twoMs);
    EXPECT_LE(largestStep(around), largestStep(tone) + 1e-6);
}

TEST_F(BufferPlayback, ANewSoundStartsAtItsFirstFrameAtTheFullSetLevel) {
    auto buffer = load(constant(0.5f, 4800));
    buffer->SetVolume(-600);
    buffer->SetPan(2500);
    buffer->Play(0);
    const auto mix = device.render(4);
    // Hundredths of a decibel become a factor by 10^(x / 2000). Left adds volume and pan, -600 -
    // 2500 = -3100, giving about 0.0141; right has the volume alone, about 0.2506. The very first
    // frame must have these values, with no glide from full level.
    const float left = static_cast<float>(0.5 * std::pow(10.0, -3100 / 2000.0));
    const float right = static_cast<float>(0.5 * std::pow(10.0, -600 / 2000.0));
    EXPECT_FLOAT_EQ(mix[0], left);
    EXPECT_FLOAT_EQ(mix[1], right);
}

TEST_F(BufferPlayback, ALevelChangeOnASoundingBufferGlidesToItsValueWithinFiveMilliseconds) {
    auto buffer = load(constant(0.5f, 48000));
    buffer->Play(0);
    // The buffer has to be sounding already: levels set before Play apply from the first frame,
    // and only a later change glides.
    device.render(256);
    buffer->SetVolume(-6000);
    const auto left = channel(device.render(512), 0);
    const std::size_t fiveMs = kRate / 200;
    EXPECT_NEAR(left[0], 0.5, 0.01);
    // -6000 is -60 dB, a factor of 0.001, so 0.5 ends at 0.0005. It must be there by frame 240,
    // five milliseconds on.
    EXPECT_FLOAT_EQ(left[fiveMs], 0.0005f);
    EXPECT_FLOAT_EQ(left.back(), 0.0005f);
    for (std::size_t i = 1; i < left.size(); ++i) ASSERT_LE(left[i], left[i - 1]) << i;
    EXPECT_LT(largestStep(left), 0.5 / 100);  // a glide, not a jump
}

TEST_F(BufferPlayback, OverlappingLoudSoundsClipAtFullScaleInsteadOfWrapping) {
    auto a = load(constant(0.75f, 100));
    auto b = load(constant(0.75f, 100));
    auto c = load(constant(-0.9f, 50));
    auto d = load(constant(-0.9f, 50));
    // No render comes between the four Plays, so all start on the same frame.
    for (auto* s : {a.get(), b.get(), c.get(), d.get()}) s->Play(0);
    const auto mix = device.render(100);
    // The clamp applies to the finished sum: 0.75 + 0.75 - 0.9 - 0.9 = -0.3. Clamping after the
    // first two would give 1.0 - 1.8 = -0.8. Once the short sounds end, 1.5 is held at 1.0.
    for (int i = 0; i < 50; ++i) ASSERT_FLOAT_EQ(mix[2 * i], -0.3f) << i;
    for (int i = 50; i < 100; ++i) ASSERT_EQ(mix[2 * i], 1.0f) << i;
}

TEST_F(BufferPlayback, WithAClockOriginASoundStartsAtTheFrameOfItsEventTime) {
    const Clock::time_point origin = Clock::now();
    // The origin is the moment frame 0 is due, so an event 10 ms later falls on frame 480.
    device.setClockOrigin(origin);
    auto buffer = load(constant(0.5f, 4800));
    buffer->Play(0, audio::EventTime{origin + milliseconds(10)});
    const auto left = channel(device.render(1000), 0);
    EXPECT_EQ(peak(slice(left, 0, 480)), 0.0);
    EXPECT_EQ(left[480], 0.5f);
}

TEST_F(BufferPlayback, AnEventWhoseFrameIsAlreadyRenderedStartsAtTheNextFrame) {
    const Clock::time_point origin = Clock::now();
    device.setClockOrigin(origin);
    device.render(1000);
    auto buffer = load(constant(0.5f, 4800));
    buffer->Play(0, audio::EventTime{origin + milliseconds(5)});  // frame 240, long gone
    EXPECT_EQ(channel(device.render(10), 0), constant(0.5f, 10));
}

TEST_F(BufferPlayback, ACutIsPlacedAtItsEventTimeToo) {
    const Clock::time_point origin = Clock::now();
    device.setClockOrigin(origin);
    auto buffer = load(constant(0.5f, 48000));
    buffer->Play(0, audio::EventTime{origin});
    // Takes ownership of the buffer, which sounds on until the cut at 20 ms, frame 960.
    audio::SoundBuffer::ReleaseAt(std::move(buffer), audio::EventTime{origin + milliseconds(20)});
    const auto left = channel(device.render(2000), 0);
    // Includes frame 960 itself: the fade begins there at full level and falls from the next frame
    // on.
    EXPECT_EQ(slice(left, 0, 961), constant(0.5f, 961));
    EXPECT_LT(left[1000], 0.5f);
    EXPECT_EQ(peak(slice(left, 960 + kRate / 500, 2000)), 0.0);
}

// An event that carries its own mix frame is placed there, whatever its due time says; a cut too.
TEST_F(BufferPlayback, AnEventsOwnFrameOutweighsItsDueTime) {
    const Clock::time_point origin = Clock::now();
    device.setClockOrigin(origin);
    struct Case {
        const char* what;
        int64_t ahead;  // the event's frame against the next one rendered
        Clock::time_point due;
        int startsAt;  // in the next 1000 frames rendered
    };
    const Case cases[] = {
        {"ahead, due long before", 500, origin, 500},
        {"ahead, due later", 50, origin + std::chrono::seconds(1), 50},
        {"ahead, due at no time", 900, audio::NoDueTime, 900},
        {"just rendered: the next frame", -100, origin + std::chrono::seconds(1), 0},
    };
    device.render(200);
    for (const Case& c : cases) {
        auto buffer = load(constant(0.5f, 4800));
        audio::EventTime at{c.due};
        // framesRendered() is the index of the next frame to be rendered. It is read anew in each
        // round, since every case moves the mixer on by 2000 frames.
        at.frame = device.impl().engine->mixer.framesRendered() + c.ahead;
        buffer->Play(0, at);
        const auto left = channel(device.render(1000), 0);
        EXPECT_EQ(peak(slice(left, 0, c.startsAt)), 0.0) << c.what;
        EXPECT_EQ(left[static_cast<std::size_t>(c.startsAt)], 0.5f) << c.what;
        // The due time is frame 48000, far beyond what is rendered here, so silence after the fade
        // can only come from the cut's own frame.
        audio::EventTime cut{origin + std::chrono::seconds(1)};
        cut.frame = device.impl().engine->mixer.framesRendered() + 100;
        audio::SoundBuffer::ReleaseAt(std::move(buffer), cut);
        const auto after = channel(device.render(1000), 0);
        EXPECT_EQ(slice(after, 0, 100), constant(0.5f, 100)) << c.what;
        EXPECT_EQ(peak(slice(after, 100 + kRate / 500, 1000)), 0.0) << c.what;
    }
}

TEST_F(BufferPlayback, AnOutputStartingAnewEndsTheSoundsUnderWaySilentlyAndKeepsTheOnesToCome) {
    const Clock::time_point origin = Clock::now();
    device.setClockOrigin(origin);
    // The three levels add up to a different value for each combination, so a sample tells which
    // sounds are in it: 0.375 is 0.25 + 0.125, and the first sound would add 0.5.
    auto underWay = load(constant(0.5f, 4800));
    auto toCome = load(constant(0.25f, 4800));
    auto justAsked = load(constant(0.125f, 4800));
    underWay->Play(0, audio::EventTime{origin});
    toCome->Play(0, audio::EventTime{origin + milliseconds(30)});  // frame 1440
    device.render(1000);
    justAsked->Play(0);  // still in the ring: it starts on the next frame
    // Must come before the next render: the Play just posted has not been taken up yet and has to
    // survive, as does the one waiting for frame 1440, which is 440 frames into the next render.
    device.impl().engine->mixer.endSoundsUnderWay();
    EXPECT_NE(underWay->GetStatus(), audio::StatusPlaying);
    const auto left = channel(device.render(1000), 0);
    EXPECT_EQ(slice(left, 0, 440), constant(0.125f, 440));  // no fade, nothing of the sound under way
    EXPECT_EQ(slice(left, 440, 1000), constant(0.375f, 560));
    EXPECT_EQ(toCome->GetStatus(), audio::StatusPlaying);
}

TEST_F(BufferPlayback, ABufferThatOutlivesItsDeviceStaysSafeAndSilent) {
    // A device of its own, so the test can destroy it while both buffers still exist.
    auto device2 = std::make_unique<audio::OfflineDevice>(kRate);
    auto path = writeFixture(folder.path(), "late.wav", kRate, 1, constant(0.5f, 4800));
    auto sounding = device2->CreateSoundBufferFromFile(path);
    auto idle = device2->CreateSoundBufferFromFile(path);
    sounding->Play(0);
    device2->render(100);
    // One buffer is sounding at this point and the other has never played. The first must stop
    // reporting that it plays; the second must accept a level and a Play without starting.
    device2.reset();
    EXPECT_NE(sounding->GetStatus(), audio::StatusPlaying);
    idle->SetVolume(-100);
    idle->Play(0);
    EXPECT_NE(idle->GetStatus(), audio::StatusPlaying);
}

}  // namespace
