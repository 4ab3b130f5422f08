// Long files streamed from disk: a streamed sound gives the same frames as the same file held whole
// (resampled or not, through a cut on frames already rendered and a live start), a sound that
// overtakes its reading plays silence in its place and says so once, the streamer's own thread
// keeps a sound fed, and the ring of a sound that is over goes.
#include <gtest/gtest.h>
#include <cmath>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio_service.h"
#include "audio/engine.h"
#include "sound_test_util.h"
#include "test_support.h"

using namespace soundtest;

namespace {

using audio::detail::Streamer;
constexpr int kPeriod = 256;

// Values that differ from frame to frame and from channel to channel, so that a frame played from
// the wrong place shows.
std::vector<float> ramp(int channels, int frames) {
    std::vector<float> x(static_cast<std::size_t>(channels) * frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            x[static_cast<std::size_t>(i) * channels + c] =
                static_cast<float>((i * (c + 1)) % 30011 - 15005) / 32768.0f;
    return x;
}

audio::detail::Engine& engine(audio::Device& device) { return *device.impl().engine; }

// An offline device whose files above `streamAbove` bytes are streamed (every file read from disk:
// 0; none: the default is far above the fixtures).
std::unique_ptr<audio::OfflineDevice> device(int64_t streamAbove, Streamer::Mode mode = Streamer::Mode::Pump) {
    auto d = std::make_unique<audio::OfflineDevice>(kRate, kPeriod);
    engine(*d).samples.setStreamAbove(streamAbove);
    engine(*d).streamer.setMode(mode);
    return d;
}

std::vector<float> renderBlocks(audio::OfflineDevice& d, int blocks) {
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
        const std::vector<float> block = d.render(kPeriod);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

std::size_t differing(const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
    return n;
}

struct Streaming : ::testing::Test {
    testsupport::ScratchFolder folder{false};
};

TEST_F(Streaming, AStreamedSoundPlaysTheSameFramesAsTheFileHeldWhole) {
    // Each plays through several laps of its ring (about 2.7 s). All but the last are larger than
    // a file read into memory at once (4 MB); that one is opened again from disk to be streamed.
    struct Case {
        const char* what;
        int rate, channels, subformat, seconds;
    };
    const Case cases[] = {
        {"16-bit stereo at the device's rate", kRate, 2, SF_FORMAT_PCM_16, 23},
        {"24-bit stereo at 44.1 kHz (as float, resampled)", 44100, 2, SF_FORMAT_PCM_24, 17},
        {"16-bit mono at 44.1 kHz (resampled from 16-bit values)", 44100, 1, SF_FORMAT_PCM_16, 50},
        {"a small file: 16-bit stereo, 7 s", kRate, 2, SF_FORMAT_PCM_16, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int frames = c.rate * c.seconds;
        const std::string path =
            writeFixture(folder.path(), "long.wav", c.rate, c.channels, ramp(c.channels, frames), c.subformat);
        auto streamed = device(0), whole = device(int64_t{1} << 40);
        auto a = streamed->CreateSoundBufferFromFile(path), b = whole->CreateSoundBufferFromFile(path);
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(a->impl().state->stream) << "streamed";
        EXPECT_EQ(a->impl().state->sample->frames, c.rate) << "only its first second is held";
        EXPECT_FALSE(b->impl().state->stream);
        a->Play(0);
        b->Play(0);
        const int blocks = static_cast<int>(int64_t{frames} * kRate / c.rate / kPeriod) + 8;
        const std::vector<float> outA = renderBlocks(*streamed, blocks), outB = renderBlocks(*whole, blocks);
        EXPECT_EQ(differing(outA, outB), 0u);
        EXPECT_GT(peak(slice(outA, outA.size() - 2 * 64 * kPeriod, outA.size() - 2 * 16 * kPeriod)), 0.1)
            << "played to its end";
        EXPECT_NE(a->GetStatus(), audio::StatusPlaying);
        EXPECT_NE(b->GetStatus(), audio::StatusPlaying);
        // Played again: from its first frame again, the same as the whole file again.
        a->Play(0);
        b->Play(0);
        EXPECT_EQ(differing(renderBlocks(*streamed, 600), renderBlocks(*whole, 600)), 0u);
    }
}

// What the output hears: every block, with the frames the mixer replaced laid over those before.
struct Heard {
    std::unique_ptr<audio::OfflineDevice> device;
    std::vector<float> frames;
    int rewrites = 0;
    void render(int blocks) {
        auto& mixer = engine(*device).mixer;
        for (int b = 0; b < blocks; ++b) {
            std::vector<float> out = device->render(kPeriod);
            const audio::detail::Rewrite r = mixer.rewrite();
            if (r.frames > 0) {
                ++rewrites;
                std::copy(r.data, r.data + 2 * r.frames, frames.begin() + 2 * r.first);
            }
            frames.insert(frames.end(), out.begin(), out.end());
        }
    }
};

TEST_F(Streaming, ACutOnFramesRenderedAndALiveStartGiveTheSameFramesAsTheFileHeldWhole) {
    // A click on "T" while the long file sounds: its buffer is cut where the new sound starts, on
    // frames the output handed out but can still replace, 300 frames back. By then (4 s in) the
    // sound plays from frames the streamer read, not its head. Then the long file itself is
    // started live the same way: from its head.
    const std::string longPath =
        writeFixture(folder.path(), "long.wav", 44100, 2, ramp(2, 44100 * 17), SF_FORMAT_PCM_24);
    const std::string blipPath =
        writeFixture(folder.path(), "blip.wav", kRate, 1, testsupport::sine(kRate, 1, 1000, 0.5, 1200));
    Heard streamed, whole;
    streamed.device = device(0);
    whole.device = device(int64_t{1} << 40);
    for (Heard* side : {&streamed, &whole}) {
        auto hum = side->device->CreateSoundBufferFromFile(longPath);
        auto blip = side->device->CreateSoundBufferFromFile(blipPath);
        ASSERT_TRUE(hum && blip);
        EXPECT_EQ(side == &streamed, hum->impl().state->stream != nullptr);
        hum->SetVolume(-300);
        hum->Play(0);
        side->render(750);
        hum.reset();
        blip->Play(0);
        engine(*side->device).mixer.setRewritableFrom(750 * kPeriod - 300);
        side->render(1);
        EXPECT_EQ(engine(*side->device).mixer.rewrite().first, 750 * kPeriod - 300)
            << "cut and started 300 frames back";
        side->render(40);
        auto again = side->device->CreateSoundBufferFromFile(longPath);
        again->Play(0);
        engine(*side->device).mixer.setRewritableFrom(791 * kPeriod - 200);
        side->render(1);
        EXPECT_EQ(engine(*side->device).mixer.rewrite().first, 791 * kPeriod - 200) << "started 200 frames back";
        side->render(600);
    }
    EXPECT_EQ(streamed.rewrites, 2);
    EXPECT_EQ(differing(streamed.frames, whole.frames), 0u);
}

TEST_F(Streaming, ASoundThatOvertakesItsReadingPlaysSilenceInItsPlaceAndSaysSoOnce) {
    const int frames = kRate * 23;
    const std::vector<float> x = ramp(2, frames);
    const std::string path = writeFixture(folder.path(), "long.wav", kRate, 2, x);
    auto d = device(0, Streamer::Mode::Manual);  // nothing reads on but the test
    auto buffer = d->CreateSoundBufferFromFile(path);
    ASSERT_TRUE(buffer && buffer->impl().state->stream);
    const audio::detail::Stream& stream = *buffer->impl().state->stream;
    const int pad = buffer->impl().state->sample->pad;
    buffer->Play(0);
    // 2 s while only the head (1 s) is there: the head plays, then silence; the sound goes on.
    const std::vector<float> first = renderBlocks(*d, 375);
    for (int i = 0; i < kRate - pad; ++i) {
        ASSERT_EQ(first[2 * i], std::round(x[2 * i] * 32768.0f) / 32768.0f) << "frame " << i;
        ASSERT_EQ(first[2 * i + 1], std::round(x[2 * i + 1] * 32768.0f) / 32768.0f) << "frame " << i;
    }
    const int silentFrom = kRate - pad + kPeriod;  // at most a block's frames stop short of the head's end
    EXPECT_EQ(peak(slice(first, 2 * static_cast<std::size_t>(silentFrom), first.size())), 0.0) << "no garbage";
    EXPECT_GT(stream.missed.load(), 0);
    EXPECT_EQ(buffer->GetStatus(), audio::StatusPlaying);

    // Read on: the sound goes on in its place, frame n of the output frame n of the file.
    testing::internal::CaptureStderr();
    engine(*d).streamer.pump();
    const std::vector<float> next = renderBlocks(*d, 100);
    int wrong = 0;
    for (int i = 0; i < 100 * kPeriod; ++i) {
        const std::size_t at = 2 * (static_cast<std::size_t>(375 * kPeriod) + i);
        wrong += next[2 * i] != std::round(x[at] * 32768.0f) / 32768.0f;
    }
    EXPECT_EQ(wrong, 0);
    // Overtaken again, and read on again: no second line.
    renderBlocks(*d, 600);
    engine(*d).streamer.pump();
    renderBlocks(*d, 10);
    engine(*d).streamer.pump();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "quillora: " + path + " was not read from disk in time: it played silence for what was missing\n");
}

TEST_F(Streaming, TheStreamersThreadKeepsTheSoundFedAndTheRingOfASoundThatIsOverGoes) {
    // As on a real device: the streamer reads on its own thread. The test's render stands for the
    // audio thread; it waits before each block until the frames it will play are read (a real
    // output plays in real time, far slower than the reading), and fails after 10 s.
    const int frames = kRate * 23;
    const std::string path = writeFixture(folder.path(), "long.wav", kRate, 2, ramp(2, frames));
    auto threaded = device(0, Streamer::Mode::Thread), whole = device(int64_t{1} << 40);
    auto a = threaded->CreateSoundBufferFromFile(path), b = whole->CreateSoundBufferFromFile(path);
    ASSERT_TRUE(a && b && a->impl().state->stream);
    const audio::detail::Stream& stream = *a->impl().state->stream;
    a->Play(0);
    b->Play(0);
    std::vector<float> outA, outB;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int64_t at = 0; at < frames + 4 * kPeriod; at += kPeriod) {
        const int64_t need = std::min<int64_t>(at + kPeriod + 64, frames);
        while (stream.written.load() < need && stream.end.load() > stream.written.load() &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const std::vector<float> blockA = threaded->render(kPeriod), blockB = whole->render(kPeriod);
        outA.insert(outA.end(), blockA.begin(), blockA.end());
        outB.insert(outB.end(), blockB.begin(), blockB.end());
    }
    EXPECT_EQ(stream.missed.load(), 0);
    EXPECT_EQ(differing(outA, outB), 0u);
    EXPECT_NE(a->GetStatus(), audio::StatusPlaying);
    // Over: the streamer lets its ring go (the buffer stays, and plays again with a new one).
    while (stream.holdsRing() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(stream.holdsRing());
    a->Play(0);
    EXPECT_TRUE(stream.holdsRing());
}

TEST_F(Streaming, AFileFarLongerThanMemoryWouldHoldPlaysFromItsHead) {
    // Two hours of 16-bit stereo (1.4 GB), silent but for its first frames: a sparse file. Whole,
    // it would not have been played at all.
    const int64_t frames = int64_t{kRate} * 7200;
    const uint32_t data = static_cast<uint32_t>(frames * 4);
    std::string bytes = "RIFF....WAVEfmt ";
    auto u32 = [&](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t riff = data + 36;
    std::memcpy(&bytes[4], &riff, 4);
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    bytes += "data";
    u32(data);
    const int16_t quarter = 8192;
    for (int i = 0; i < 2 * 2000; ++i) bytes.append(reinterpret_cast<const char*>(&quarter), 2);
    const std::string path = writeBytes(folder.path(), "two-hours.wav", bytes);
    ASSERT_EQ(::truncate(path.c_str(), 44 + int64_t{data}), 0);
    auto d = device(audio::detail::SampleCache::kStreamAboveBytes);
    std::string problem;
    auto buffer = d->CreateSoundBufferFromFile(path, &problem);
    ASSERT_TRUE(buffer) << problem;
    ASSERT_TRUE(buffer->impl().state->stream);
    EXPECT_EQ(buffer->impl().state->sample->length, frames);
    EXPECT_EQ(buffer->impl().state->sample->frames, kRate);
    buffer->Play(0);
    const std::vector<float> out = renderBlocks(*d, 400);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[2 * 1999], 0.25f);
    EXPECT_EQ(peak(slice(out, 2 * 2000, out.size())), 0.0);
    EXPECT_EQ(buffer->GetStatus(), audio::StatusPlaying);
}

}  // namespace
