// Samples at other rates than the device's are interpolated cleanly: a tone comes out as that tone
// at its level, with distortion and noise far below it, and tones the device cannot carry are
// filtered out rather than folded back.
#include <gtest/gtest.h>

#include "audio/audio_service.h"
#include "sound_test_util.h"
#include "test_support.h"

using namespace soundtest;

namespace {

constexpr int kFloat = 0x0006, kPcm16 = 0x0002;

// Plays a one-second tone of the file rate on a 48 kHz device; returns the steady middle of the
// chosen output channel (the first and last 0.1 s left out). A stereo file carries the tone on
// the left and half of it on the right.
std::vector<float> playTone(int fileRate, double freq, double amplitude, int channels = 1, int subformat = kFloat,
                            int outputChannel = 0) {
    testsupport::ScratchFolder folder(false);
    audio::OfflineDevice device(kRate);
    auto samples = testsupport::sine(fileRate, channels, freq, amplitude, fileRate);
    if (channels == 2)
        for (std::size_t i = 1; i < samples.size(); i += 2) samples[i] *= 0.5f;
    const auto path = writeFixture(folder.path(), "tone.wav", fileRate, channels, samples, subformat);
    auto buffer = device.CreateSoundBufferFromFile(path);
    EXPECT_NE(buffer, nullptr);
    if (!buffer) return {};
    buffer->Play(0);
    const auto out = channel(device.render(kRate), outputChannel);
    return slice(out, kRate / 10, kRate - kRate / 10);
}

TEST(Resampling, AToneAtAnotherRateKeepsItsLevelWithDistortionAndNoiseAtLeast60dBDown) {
    struct Case {
        int rate;
        double freq;
        int channels, subformat, outputChannel;
    };
    // 16-bit files take their own, fixed-point path through the interpolator.
    const Case cases[] = {
        {22050, 1000, 1, kFloat, 0}, {22050, 1000, 1, kPcm16, 0}, {22050, 1000, 2, kPcm16, 0},
        {22050, 1000, 2, kPcm16, 1}, {22050, 1000, 2, kFloat, 1}, {44100, 1000, 2, kPcm16, 0},
        {22050, 5000, 1, kPcm16, 0}, {22050, 5000, 1, kFloat, 0}, {96000, 1000, 1, kFloat, 0},
        {11025, 440, 1, kPcm16, 0},
    };
    for (const auto& c : cases) {
        const char* kind = c.subformat == kPcm16 ? "16-bit" : "float";
        SCOPED_TRACE(testing::Message() << c.freq << " Hz at " << c.rate << " Hz, " << kind << ", " << c.channels
                                        << " channels, output channel " << c.outputChannel);
        const auto out = playTone(c.rate, c.freq, 0.5, c.channels, c.subformat, c.outputChannel);
        ASSERT_FALSE(out.empty());
        const double thdn = thdPlusNoise(out, kRate, c.freq);
        std::printf("THD+N %5.0f Hz at %5d Hz (%s, %d ch, out %d): %.1f dB\n", c.freq, c.rate, kind, c.channels,
                    c.outputChannel, thdn);
        EXPECT_LT(thdn, -60.0);
        const double amplitude = c.outputChannel == 1 ? 0.25 : 0.5;
        EXPECT_NEAR(dB(rms(out) / (amplitude / std::sqrt(2.0))), 0.0, 0.1);
    }
}

TEST(Resampling, ToneAboveTheDevicesNyquistFrequencyIsFilteredOut) {
    const auto out = playTone(96000, 36000, 0.5);  // would fold back to 12 kHz
    ASSERT_FALSE(out.empty());
    const double level = dB(rms(out) / (0.5 / std::sqrt(2.0)));
    std::printf("36 kHz tone of a 96 kHz file on a 48 kHz device: %.1f dB\n", level);
    EXPECT_LT(level, -60.0);
}

}  // namespace
