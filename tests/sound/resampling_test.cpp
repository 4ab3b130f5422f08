// Samples at other rates than the device's are interpolated cleanly: a tone comes out as that tone
// at its level, with distortion and noise far below it, and tones the device cannot carry are
// filtered out rather than folded back.
#include <gtest/gtest.h>

#include "audio_service.h"
#include "sound_test_util.h"
#include "test_support.h"

using namespace soundtest;

namespace {


// Plays a one-second tone of the file rate on a 48 kHz device; returns the steady middle of the
// left channel (the first and last 0.1 s left out).
std::vector<float> playTone(int fileRate, double freq, double amplitude) {
    testsupport::ScratchFolder folder(false);
    audio::OfflineDevice device(kRate);
    const auto path = writeFixture(folder.path(), "tone.wav", fileRate, 1,
                                   testsupport::sine(fileRate, 1, freq, amplitude, fileRate), 0x0006);
    auto buffer = device.CreateSoundBufferFromFile(path);
    EXPECT_NE(buffer, nullptr);
    if (!buffer) return {};
    buffer->Play(0);
    const auto left = channel(device.render(kRate), 0);
    return slice(left, kRate / 10, kRate - kRate / 10);
}

TEST(Resampling, AToneAtAnotherRateKeepsItsLevelWithDistortionAndNoiseAtLeast60dBDown) {
    struct Case {
        int rate;
        double freq;
        double minRejectionDb;
    };
    const Case cases[] = {{22050, 1000, 60}, {44100, 1000, 60}, {22050, 5000, 60}, {96000, 1000, 60}, {11025, 440, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz at " << c.rate << " Hz");
        const auto out = playTone(c.rate, c.freq, 0.5);
        ASSERT_FALSE(out.empty());
        const double thdn = thdPlusNoise(out, kRate, c.freq);
        RecordProperty("thdn", std::to_string(thdn));
        std::printf("THD+N %6.0f Hz at %5d Hz: %.1f dB\n", c.freq, c.rate, thdn);
        EXPECT_LT(thdn, -c.minRejectionDb);
        EXPECT_NEAR(dB(rms(out) / (0.5 / std::sqrt(2.0))), 0.0, 0.1);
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
