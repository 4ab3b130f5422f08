// The recording analysis that the end-to-end test relies on: onsets timed to their first sample,
// found on top of decaying earlier sounds, never invented by a tail or a buzzing tone; peaks, the
// end of the sound, interval statistics and the two input formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "recording_analysis.h"

namespace qa = quillora::analysis;

namespace {

// The whole file counts in frames at this rate, 48 to a millisecond. Several tests write frame
// counts out as literals (8 * 48 for 8 ms, 96 for 2 ms, 24000 for 0.5 s), so changing the rate
// means changing those too.
constexpr int kRate = 48000;

enum class Kind { NoiseBurst, Saw, KickWithClick };

// A stereo mix that hits are added to, then turned into 16-bit samples.
struct Mix {
    // Samples stay in floating point while hits are summed, so overlapping tails add up without
    // rounding until recording() is called. The order of the two members matters: right takes its
    // length from left, which has to be built first.
    std::vector<double> left, right;
    explicit Mix(double seconds) : left(static_cast<size_t>(seconds * kRate)), right(left.size()) {}

    // A hit starting exactly at `frame`: its first sample is the first non-zero one.
    void add(size_t frame, Kind kind, double peak, double tau, unsigned seed = 1) {
        // A fixed seed makes the noise the same on every run. Two overlapping bursts need
        // different seeds, or the second would repeat the first one's waveform.
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        double phase = 0.0;
        for (size_t n = frame; n < left.size(); ++n) {
            const double t = static_cast<double>(n - frame) / kRate;
            const double env = std::exp(-t / tau);
            double v = 0.0;
            switch (kind) {
                case Kind::NoiseBurst: v = noise(rng); break;
                case Kind::Saw:
                    phase = std::fmod(phase + 220.0 / kRate, 1.0);
                    v = 1.0 - 2.0 * phase;  // starts at its high edge
                    break;
                case Kind::KickWithClick:
                    // The pitch falls from 150 Hz towards 50 Hz, so phase is accumulated sample by
                    // sample. The 0.3 added to it in the next line makes the body start near 0.31
                    // instead of close to zero, and the noise click covers the first 2 ms, which
                    // is 96 frames.
                    phase += 2.0 * std::numbers::pi * (50.0 + 100.0 * std::exp(-t / 0.03)) / kRate;
                    v = std::sin(phase + 0.3) + (t < 0.002 ? noise(rng) : 0.0);
                    break;
            }
            left[n] += peak * env * v;
            // The right channel is 0.8 of the left, about 1.9 dB quieter, so the left one holds
            // the mix's peak.
            right[n] += 0.8 * peak * env * v;
        }
    }

    // Interleaves left and right and rounds to 16 bits. The clamp matters because summed hits can
    // pass full scale, and a value outside the range would otherwise wrap in the cast and make a
    // jump that looks like an attack.
    qa::Recording recording() const {
        qa::Recording rec;
        rec.rate = kRate;
        rec.channels = 2;
        for (size_t n = 0; n < left.size(); ++n)
            for (double v : {left[n], right[n]})
                rec.samples.push_back(static_cast<int16_t>(std::clamp(std::lround(v * 32767.0), -32768L, 32767L)));
        return rec;
    }
};

// Turns decibels into a linear amplitude factor: -6 gives about 0.5, -20 gives 0.1, -60 gives
// 0.001.
double db(double v) { return std::pow(10.0, v / 20.0); }

std::vector<double> onsetTimes(const qa::Recording& rec, const qa::OnsetSettings& settings = {}) {
    std::vector<double> out;
    for (const auto& o : qa::findOnsets(rec, settings)) out.push_back(o.seconds);
    return out;
}

// Used in the names of the parameterised tests, where gtest takes nothing but letters, digits and
// underscores. The frame number appended there keeps two cases of the same kind apart.
std::string kindName(Kind kind) {
    switch (kind) {
        case Kind::NoiseBurst: return "NoiseBurst";
        case Kind::Saw: return "Saw";
        case Kind::KickWithClick: return "KickWithClick";
    }
    return "Unknown";
}

struct AfterSilenceCase {
    Kind kind;
    double peakDb;
    size_t frame;
};

class OnsetAfterSilence : public ::testing::TestWithParam<AfterSilenceCase> {};

// One hit in an otherwise silent second must give exactly one onset. The case at frame 1 leaves a
// single silent frame ahead of the hit, so it also checks detection at the very start of a
// recording.
TEST_P(OnsetAfterSilence, IsTimedToTheFirstSampleOfTheHit) {
    const auto& c = GetParam();
    Mix mix(1.0);
    mix.add(c.frame, c.kind, db(c.peakDb), 0.08);
    const auto onsets = qa::findOnsets(mix.recording(), {});
    ASSERT_EQ(onsets.size(), 1u);
    const double expected = static_cast<double>(c.frame) / kRate;
    // 0.0002 s is 9.6 frames. The next check is tighter on the early side: an onset may come at
    // most one frame before the hit, since there is nothing but silence there.
    EXPECT_NEAR(onsets[0].seconds, expected, 0.0002);
    EXPECT_GE(onsets[0].seconds, expected - 1.0 / kRate);
    // Channel 0 is compared because it is the louder of the two.
    EXPECT_NEAR(onsets[0].peakDb, qa::channelPeaksDb(mix.recording())[0], 0.01) << "the hit peaks early";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OnsetAfterSilence,
    ::testing::Values(AfterSilenceCase{Kind::NoiseBurst, -6.0, 12345}, AfterSilenceCase{Kind::NoiseBurst, -30.0, 24000},
                      AfterSilenceCase{Kind::Saw, -12.0, 4801}, AfterSilenceCase{Kind::KickWithClick, -3.0, 30011},
                      AfterSilenceCase{Kind::Saw, -20.0, 1}),
    [](const auto& info) { return kindName(info.param.kind) + "_at_frame_" + std::to_string(info.param.frame); });

struct OverlapCase {
    const char* what;
    Kind first, second;
    // The decay and gapMs together set how loud the tail still is under the second hit. With 0.06
    // s and 60 ms the envelope has fallen by a factor of e, about 9 dB; with 0.2 s and 164 ms by
    // about 7 dB.
    double firstTau;  // decay of the earlier sound
    double gapMs;     // from the first hit to the second
    double secondDb;  // the second hit's peak relative to the first's
};

class OnsetOnTail : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(OnsetOnTail, IsFoundAndTimedDespiteTheEarlierSound) {
    const auto& c = GetParam();
    Mix mix(1.0);
    // For a gap of 60 ms the second hit starts at 4800 + 2880 = frame 7680.
    const size_t first = 4800, second = first + static_cast<size_t>(c.gapMs * kRate / 1000.0);
    mix.add(first, c.first, db(-3.0), c.firstTau, 7);
    mix.add(second, c.second, db(-3.0 + c.secondDb), 0.1, 8);
    const auto times = onsetTimes(mix.recording());
    ASSERT_EQ(times.size(), 2u) << c.what;
    EXPECT_NEAR(times[0], first / double(kRate), 0.0002);
    // The second onset gets 24 frames of leeway against 9.6 for the first, because it has to be
    // picked out of a sound that is still ringing.
    EXPECT_NEAR(times[1], second / double(kRate), 0.0005) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnsetOnTail,
    ::testing::Values(OverlapCase{"equal noise hits, tail 9 dB down", Kind::NoiseBurst, Kind::NoiseBurst, 0.06, 60, 0},
                      OverlapCase{"quieter hit on a saw tail", Kind::Saw, Kind::NoiseBurst, 0.06, 160, -6},
                      OverlapCase{"saw on a kick tail", Kind::KickWithClick, Kind::Saw, 0.2, 164, -3},
                      OverlapCase{"kick on a saw tail", Kind::Saw, Kind::KickWithClick, 0.12, 164, 0},
                      OverlapCase{"short hits 60 ms apart", Kind::NoiseBurst, Kind::NoiseBurst, 0.005, 60, 0}),
    [](const auto& info) {
        std::string name = info.param.what;
        // Case descriptions contain spaces and commas, which gtest does not accept in a test name,
        // so each such character becomes an underscore. The cast to unsigned char is needed
        // because isalnum is undefined for negative values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(Onsets, ASecondAttackWithinTheRefractoryTimeIsNotCounted) {
    Mix mix(0.5);
    // This hit has decayed by about 35 dB when the second one comes, so the second is a clear
    // attack of its own and nothing but the refractory time can hide it. The first check relies on
    // the default being longer than 8 ms; with 5 ms both are counted.
    mix.add(4800, Kind::NoiseBurst, db(-24), 0.002);
    mix.add(4800 + 8 * 48, Kind::NoiseBurst, db(-6), 0.05);  // 8 ms later and much louder
    EXPECT_EQ(onsetTimes(mix.recording()).size(), 1u);
    qa::OnsetSettings shortRefractory;
    shortRefractory.refractoryMs = 5.0;
    EXPECT_EQ(onsetTimes(mix.recording(), shortRefractory).size(), 2u);
}

TEST(Onsets, TailsAndSteadyTonesMakeNoNewOnsets) {
    struct Case {
        const char* what;
        Kind kind;
        double tau;
        double hz;
    };
    for (const Case& c :
         {Case{"long noise tail", Kind::NoiseBurst, 0.4, 0}, Case{"220 Hz saw ringing on", Kind::Saw, 5.0, 0},
          Case{"kick body", Kind::KickWithClick, 0.3, 0}}) {
        Mix mix(1.5);
        // The saw loses less than 3 dB over the rest of this mix, so its edges, about 4.5 ms
        // apart, stay nearly as high as the first one and still must not count as hits.
        mix.add(480, c.kind, db(-2), c.tau);
        EXPECT_EQ(onsetTimes(mix.recording()).size(), 1u) << c.what;
    }
    // A low buzz whose sharp edges, all of one height, come 25 ms apart.
    Mix buzz(1.0);
    for (size_t n = 480; n < buzz.left.size(); ++n) {
        // Starting at half a cycle makes the wave begin at zero and slope down. Its first edge
        // comes 600 frames later, at frame 1080, and the following ones every 1200 frames.
        const double phase = std::fmod(0.5 + (n - 480) * 40.0 / kRate, 1.0);
        buzz.left[n] = buzz.right[n] = 0.5 * (1.0 - 2.0 * phase);
    }
    EXPECT_EQ(onsetTimes(buzz.recording()).size(), 1u) << "40 Hz buzz";
}

TEST(Onsets, ThresholdAndTimeWindowLimitWhatIsReported) {
    Mix mix(1.0);
    for (double at : {0.1, 0.3, 0.5, 0.7}) mix.add(static_cast<size_t>(at * kRate), Kind::NoiseBurst, db(-10), 0.01);
    // At -60 dB the hit reaches at most about 33 steps of the 16-bit range, enough to survive
    // rounding, so the run with the threshold at -70 can find it as the fifth onset.
    mix.add(static_cast<size_t>(0.9 * kRate), Kind::NoiseBurst, db(-60), 0.01);  // below -45 dBFS
    const auto rec = mix.recording();
    EXPECT_EQ(onsetTimes(rec).size(), 4u);
    qa::OnsetSettings window;
    // The window leaves out the hits at 0.1 and 0.7 s, one on each side, and times inside it are
    // still counted from the start of the recording.
    window.fromSeconds = 0.2;
    window.toSeconds = 0.6;
    const auto inside = onsetTimes(rec, window);
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_NEAR(inside[0], 0.3, 0.0002);
    EXPECT_NEAR(inside[1], 0.5, 0.0002);
    qa::OnsetSettings sensitive;
    sensitive.thresholdDb = -70;
    EXPECT_EQ(onsetTimes(rec, sensitive).size(), 5u);
}

// Two different references played alternately, the second one at 22050 Hz, each new hit on top
// of the previous one's tail: every onset is matched to the reference that was played.
TEST(Matching, TellsWhichReferenceEachOnsetIs) {
    // Builds a mono reference from a function of time. That function has to stay within -1 to 1:
    // the factor 20000 then keeps the cast to 16 bits in range, as there is no clamp here.
    auto reference = [](int rate, double seconds, auto&& sampleAt) {
        qa::Recording r;
        r.rate = rate;
        r.channels = 1;
        for (long n = 0; n < std::lround(seconds * rate); ++n) {
            const double t = static_cast<double>(n) / rate;
            r.samples.push_back(static_cast<int16_t>(std::lround(20000.0 * sampleAt(t))));
        }
        return r;
    };
    std::mt19937 rng(3);
    std::vector<double> noise(48000);
    for (double& v : noise) v = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
    const qa::Recording hiss =
        reference(48000, 0.3, [&](double t) { return noise[std::lround(t * 48000)] * std::exp(-t / 0.05); });
    const qa::Recording chord = reference(22050, 0.4, [](double t) {
        // Faded out over its last 10 ms: an abrupt end would be a click, and an onset of its own.
        return std::exp(-t / 0.2) * std::min(1.0, (0.4 - t) / 0.01) *
               (std::sin(2 * std::numbers::pi * 262 * t) + std::sin(2 * std::numbers::pi * 330 * t) +
                std::sin(2 * std::numbers::pi * 392 * t)) /
               3.0;
    });

    Mix mix(1.2);
    // Hits come 164 ms apart while the references last 300 and 400 ms, so each new one starts over
    // the tail before it. The chord is also played twice in a row, which makes it start on top of
    // itself.
    const std::vector<std::pair<double, const qa::Recording*>> played = {
        {0.10, &hiss}, {0.264, &chord}, {0.428, &hiss}, {0.592, &chord}, {0.756, &chord}, {0.920, &hiss}};
    for (const auto& [at, ref] : played) {
        const size_t start = static_cast<size_t>(at * kRate);
        const double step = static_cast<double>(ref->rate) / kRate;
        for (size_t m = 0; start + m < mix.left.size(); ++m) {
            // Resamples by holding the nearest earlier sample. For the chord the step is 22050 /
            // 48000 = 0.459, so output frame 100 reads sample 45; for the hiss the step is 1 and
            // samples are copied one to one.
            const size_t i = static_cast<size_t>(m * step);
            if (i >= ref->samples.size()) break;
            mix.left[start + m] += 0.3 * ref->samples[i] / 32768.0;
            mix.right[start + m] += 0.3 * ref->samples[i] / 32768.0;
        }
    }
    const auto rec = mix.recording();
    const auto onsets = qa::findOnsets(rec, {});
    ASSERT_EQ(onsets.size(), played.size());
    // The empty third recording must neither disturb the matching nor be chosen: the loop below
    // accepts index 0 or 1, which follow the order of this list.
    const auto matches = qa::matchOnsets(rec, onsets, {hiss, chord, qa::Recording{}});
    ASSERT_EQ(matches.size(), played.size());
    for (size_t i = 0; i < played.size(); ++i) {
        EXPECT_EQ(matches[i].reference, played[i].second == &hiss ? 0u : 1u) << "onset " << i;
        EXPECT_GT(matches[i].score, 0.8) << "onset " << i;
    }
}

TEST(Intervals, MedianAndDeviationOfTheGaps) {
    auto at = [](std::vector<double> t) {
        std::vector<qa::Onset> v;
        for (double s : t) v.push_back({s, 0});
        return v;
    };
    // Statistics are over gaps, so no onset and a single onset both give a count of zero.
    EXPECT_EQ(qa::intervalStats(at({})).count, 0u);
    EXPECT_EQ(qa::intervalStats(at({1.0})).count, 0u);

    const auto even = qa::intervalStats(at({0.0, 0.1, 0.3, 0.6, 1.0}));  // gaps .1 .2 .3 .4
    EXPECT_EQ(even.count, 4u);
    // With an even number of gaps the median is the mean of the middle two, (0.2 + 0.3) / 2. The
    // gaps of 0.1 and 0.4 lie farthest from it, by 0.15.
    EXPECT_NEAR(even.median, 0.25, 1e-12);
    EXPECT_NEAR(even.p99Deviation, 0.15, 1e-12);
    EXPECT_NEAR(even.minimum, 0.1, 1e-12);
    EXPECT_NEAR(even.maximum, 0.4, 1e-12);

    // 200 gaps of 164 ms with one late tick: the 99th percentile ignores the one outlier among 200,
    // the maximum does not.
    std::vector<double> t{0.0};
    // The jitter alternates in sign, giving 99 gaps of 0.1639, 100 of 0.1641 and the late one of
    // 0.1699. Both middle values are 0.1641, so ordinary gaps deviate by at most 0.0002, which is
    // what the 99th percentile limit allows for.
    for (int i = 0; i < 200; ++i) t.push_back(t.back() + (i == 50 ? 0.170 : 0.164) + (i % 2 ? 0.0001 : -0.0001));
    const auto steady = qa::intervalStats(at(t));
    EXPECT_NEAR(steady.median, 0.164, 0.00011);
    EXPECT_LT(steady.p99Deviation, 0.00025);
    EXPECT_NEAR(steady.maxDeviation, 0.006, 0.0002);
}

TEST(Levels, ChannelPeaksAndTheEndOfTheSound) {
    qa::Recording rec;
    rec.rate = 1000;
    rec.channels = 2;
    // Six stereo frames of 1 ms each with the right channel silent. The value -32768 has no
    // positive counterpart in 16 bits, so a peak of exactly 0 dB also shows that its magnitude is
    // taken in a wider type.
    rec.samples = {0, 0, -32768, 0, 16384, 0, 40, 0, 20, 0, 0, 0};
    const auto peaks = qa::channelPeaksDb(rec);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_DOUBLE_EQ(peaks[0], 0.0);
    // A channel of nothing but zeros has no finite level and is reported as minus infinity.
    EXPECT_TRUE(std::isinf(peaks[1]) && peaks[1] < 0);
    // 40/32768 is -58.3 dBFS, 20/32768 is -64.3: frame 3 is the last one above -60.
    ASSERT_TRUE(qa::lastSoundSeconds(rec, -60.0));
    EXPECT_DOUBLE_EQ(*qa::lastSoundSeconds(rec, -60.0), 0.003);
    EXPECT_DOUBLE_EQ(*qa::lastSoundSeconds(rec, -70.0), 0.004);
    rec.samples.assign(12, 0);
    EXPECT_FALSE(qa::lastSoundSeconds(rec, -60.0));
}

TEST(Levels, DropoutsAreGapsOfExactSilenceInsideASound) {
    Mix mix(1.0);
    mix.add(4800, Kind::Saw, db(-12), 5.0);  // rings to the end
    auto rec = mix.recording();
    EXPECT_TRUE(qa::findDropouts(rec).empty()) << "a tone's zero crossings are no dropouts";
    const size_t onsetsBefore = qa::findOnsets(rec, {}).size();
    // Both channels are zeroed, as the samples are interleaved. The 2 ms gap has to be reported
    // with its exact start and length, while the 0.25 ms one is too short to count.
    for (size_t n = 24000; n < 24000 + 96; ++n) rec.samples[2 * n] = rec.samples[2 * n + 1] = 0;  // 2 ms
    for (size_t n = 36000; n < 36000 + 12; ++n) rec.samples[2 * n] = rec.samples[2 * n + 1] = 0;  // 0.25 ms
    const auto gaps = qa::findDropouts(rec);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_DOUBLE_EQ(gaps[0].seconds, 0.5);
    EXPECT_DOUBLE_EQ(gaps[0].length, 0.002);
    // The saw jumping back after the gap is not a new hit.
    EXPECT_EQ(qa::findOnsets(rec, {}).size(), onsetsBefore);

    // Silence before a sound starts and after it has died away is no dropout.
    Mix decaying(1.0);
    // With this decay the burst rounds to zero within about 104 ms, so the recording holds long
    // runs of exact zeros before and after the sound.
    decaying.add(9600, Kind::NoiseBurst, db(-6), 0.01);
    EXPECT_TRUE(qa::findDropouts(decaying.recording()).empty());
}

// Files written byte by byte, so the reader is checked against the layout, not against itself.
class Files : public ::testing::Test {
protected:
    std::string path(const std::string& name) {
        // The process id keeps test processes running side by side from sharing files. The path is
        // noted for removal before anything is written, so a file is cleaned up even when an
        // assertion ends the test early; removing one that was never created does no harm.
        const auto p =
            std::filesystem::temp_directory_path() / ("quillora-analysis-" + std::to_string(::getpid()) + "-" + name);
        made_.push_back(p);
        return p.string();
    }
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before a reader opens it.
    static void write(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
    // WAV numbers are stored low byte first: 0x7FFF becomes FF 7F.
    static std::string u16(unsigned v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
    static std::string u32(unsigned v) { return u16(v & 0xFFFF) + u16(v >> 16); }
    // Puts together a RIFF file with a 16-byte format chunk, then whatever chunks are passed as
    // extra, then the data. The outer size counts everything after itself, including the "WAVE"
    // mark.
    static std::string wav(unsigned tag, unsigned channels, unsigned rate, unsigned bits, const std::string& extra,
                           const std::string& data) {
        const std::string fmt = "fmt " + u32(16) + u16(tag) + u16(channels) + u32(rate) +
                                u32(rate * channels * bits / 8) + u16(channels * bits / 8) + u16(bits);
        const std::string body = "WAVE" + fmt + extra + "data" + u32(static_cast<unsigned>(data.size())) + data;
        return "RIFF" + u32(static_cast<unsigned>(body.size())) + body;
    }
    void TearDown() override {
        for (const auto& p : made_) std::filesystem::remove(p);
    }

private:
    std::vector<std::filesystem::path> made_;
};

TEST_F(Files, WavWithAnOddSizedChunkBeforeTheData) {
    const std::string p = path("odd.wav");
    // The size field says 3 and does not count the padding byte. A reader that skipped just 3
    // bytes would be one byte off and miss the data chunk.
    const std::string list = "LIST" + u32(3) + "abc" + std::string(1, '\0');  // padded to even
    write(p, wav(1, 1, 22050, 16, list, u16(0x7FFF) + u16(0x8000) + u16(1)));
    std::string error;
    const auto rec = qa::readWav(p, error);
    ASSERT_TRUE(rec) << error;
    EXPECT_EQ(rec->rate, 22050);
    EXPECT_EQ(rec->channels, 1);
    EXPECT_EQ(rec->samples, (std::vector<int16_t>{32767, -32768, 1}));
    ASSERT_TRUE(qa::readAny(p, 48000, 2, error));
    EXPECT_EQ(qa::readAny(p, 48000, 2, error)->rate, 22050) << "the header wins over the raw defaults";
}

TEST_F(Files, WavsThatAreNotSixteenBitPcmAreRefused) {
    // Covers 24-bit and 8-bit PCM and, under tag 3, 32-bit floating point. The 48 data bytes are a
    // whole number of stereo frames in all three, so the sample format is the reason for the
    // refusal, not a broken length.
    for (auto [tag, bits] : {std::pair{1u, 24u}, std::pair{3u, 32u}, std::pair{1u, 8u}}) {
        const std::string p = path("bad" + std::to_string(tag) + "_" + std::to_string(bits) + ".wav");
        write(p, wav(tag, 2, 48000, bits, "", std::string(48, '\0')));
        std::string error;
        EXPECT_FALSE(qa::readWav(p, error)) << tag << "/" << bits;
        EXPECT_NE(error.find("16-bit"), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(qa::readWav(path("missing.wav"), error));
    EXPECT_FALSE(error.empty());
    const std::string noData = path("nodata.wav");
    // The first 36 bytes are the 12-byte RIFF header and the 24-byte format chunk, so the file
    // stops right before its data chunk.
    write(noData, wav(1, 2, 48000, 16, "", "").substr(0, 36));
    EXPECT_FALSE(qa::readWav(noData, error));
}

TEST_F(Files, RawSamplesDropAPartialFrame) {
    const std::string p = path("rec.raw");
    write(p, u16(1) + u16(2) + u16(0xFFFF) + u16(4) + u16(5) + std::string(1, '\x06'));  // 2.25 stereo frames
    std::string error;
    // Without a RIFF header the rate and channel count passed in are used. The file has 11 bytes
    // and a stereo frame takes 4, so the sample 5 and the lone last byte are left out.
    const auto rec = qa::readAny(p, 48000, 2, error);
    ASSERT_TRUE(rec) << error;
    EXPECT_EQ(rec->rate, 48000);
    EXPECT_EQ(rec->frames(), 2u);
    EXPECT_EQ(rec->samples, (std::vector<int16_t>{1, 2, -1, 4}));
    // Zero channels would make a frame zero bytes long, so the reader has to refuse it.
    EXPECT_FALSE(qa::readRaw(p, 48000, 0, error));
}

}  // namespace
