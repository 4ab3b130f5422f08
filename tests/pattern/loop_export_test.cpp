// The loop's export: every step at its exact frame, the level law's gains per channel, the tail,
// Random Pan from a copy of the generator, and nothing left behind by a cancel or a failure.
#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <sndfile.h>

#include "mixer/random_source.h"
#include "pattern/loop_export.h"
#include "sound/dx7sound.h"
#include "test_support.h"
#include "platform/file_names.h"

namespace {

using pattern::Pattern;

constexpr float Level = 0.5f;  // every test sample holds this value while it sounds

struct Recording {
    SF_INFO info{};
    std::vector<float> frames;  // interleaved stereo
    float left(int64_t f) const { return frames[2 * f]; }
    float right(int64_t f) const { return frames[2 * f + 1]; }
    int64_t size() const { return static_cast<int64_t>(frames.size() / 2); }
};

Recording readRecording(const QString& file) {
    Recording r;
    SNDFILE* f = sf_open(file.toUtf8().constData(), SFM_READ, &r.info);
    if (!f) return r;
    r.frames.resize(static_cast<std::size_t>(r.info.frames) * 2);
    sf_readf_float(f, r.frames.data(), r.info.frames);
    sf_close(f);
    return r;
}

// The gains of one channel at a volume and pan level, from the law in hundredths of a decibel.
std::pair<double, double> gains(int volume, int pan) {
    const double v = DX7Sound::VolumeForLevel(static_cast<uint8_t>(volume));
    const double p = DX7Sound::PanForLevel(static_cast<uint8_t>(pan));
    return {std::pow(10.0, (v - std::max(0.0, p)) / 2000.0), std::pow(10.0, (v - std::max(0.0, -p)) / 2000.0)};
}

struct LoopExport : ::testing::Test {
    QTemporaryDir sound, out;
    Pattern p;

    LoopExport() {
        // Flat blocks at the mixer's own rate: the recording shows each onset and gain exactly.
        writeSample("short.wav", 100);
        writeSample("long.wav", 1000);
        for (std::size_t r = 0; r < p.channels.size(); ++r) {
            p.channels[r].index = pattern::ChannelIndices[r];
            p.channels[r].samples = QStringList{QStringLiteral("short.wav"), QStringLiteral("long.wav")};
            p.channels[r].selected = 0;
        }
        p.tempo = 70;  // 11 ms: 528 frames a step
    }
    void writeSample(const char* name, int frames) {
        ASSERT_TRUE(testsupport::writeWav(sound.filePath(QLatin1String(name)).toStdString(), 48000, 1,
                                          std::vector<float>(static_cast<std::size_t>(frames), Level)));
    }
    pattern::ExportRequest request(int loops = 1) const { return {p, sound.path(), loops, mixer::RandomEngine(7)}; }
    QString file(const char* name) const { return out.filePath(QLatin1String(name)); }
};

// The frame where each sound begins: a sample after silence.
std::vector<int64_t> onsets(const Recording& r) {
    std::vector<int64_t> out;
    for (int64_t f = 0; f < r.size(); ++f) {
        const bool now = r.left(f) != 0 || r.right(f) != 0;
        const bool before = f > 0 && (r.left(f - 1) != 0 || r.right(f - 1) != 0);
        if (now && !before) out.push_back(f);
    }
    return out;
}

TEST_F(LoopExport, EveryStepSoundsAtItsExactFrameWithItsChannelsGains) {
    struct Hit {
        std::size_t row;
        int step, volume, pan;
    };
    const Hit hits[] = {
        {0, 0, 75, 50}, {3, 2, 50, 25}, {7, 5, 100, 100}, {1, 9, 0, 0}, {4, 31, 90, 99},
    };
    for (const Hit& h : hits) {
        p.channels[h.row].steps[h.step] = true;
        p.channels[h.row].volume = h.volume;
        p.channels[h.row].pan = h.pan;
    }
    const pattern::ExportResult result = pattern::exportLoop(request(2), file("loop.wav"));
    ASSERT_TRUE(result.ok()) << result.problem.toStdString();
    const Recording r = readRecording(file("loop.wav"));
    EXPECT_EQ(r.info.samplerate, 48000);
    EXPECT_EQ(r.info.channels, 2);
    EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // Two loops of 32 steps of 528 frames; the last sound ends inside them, so there is no tail.
    ASSERT_EQ(r.size(), 2 * 32 * 528);
    EXPECT_EQ(result.frames, r.size());

    std::vector<int64_t> expected;
    for (int loop = 0; loop < 2; ++loop)
        for (const Hit& h : hits) expected.push_back((loop * 32 + h.step) * 528);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(onsets(r), expected);
    for (int loop = 0; loop < 2; ++loop) {
        for (const Hit& h : hits) {
            const int64_t at = (loop * 32 + h.step) * 528;
            const auto [left, right] = gains(h.volume, h.pan);
            for (const int64_t f : {at, at + 99}) {
                EXPECT_NEAR(r.left(f), Level * left, 2e-6) << "row " << h.row << " frame " << f;
                EXPECT_NEAR(r.right(f), Level * right, 2e-6) << "row " << h.row << " frame " << f;
            }
            EXPECT_EQ(r.left(at + 100), 0.0f) << "the 100-frame sample ends at its own length";
        }
    }
}

TEST_F(LoopExport, TheFileEndsWithTheTailOfTheLastSound) {
    p.channels[2].selected = 1;  // 1000 frames, longer than the 528 left after step 31
    p.channels[2].steps[31] = true;
    ASSERT_TRUE(pattern::exportLoop(request(), file("tail.wav")).ok());
    const Recording r = readRecording(file("tail.wav"));
    EXPECT_EQ(r.size(), 31 * 528 + 1000);
    EXPECT_NEAR(r.left(r.size() - 1), Level * gains(75, 50).first, 2e-6);

    // With nothing playing the file holds the loop's silence, no more.
    for (auto& c : p.channels) c.steps.fill(false);
    ASSERT_TRUE(pattern::exportLoop(request(3), file("silent.wav")).ok());
    EXPECT_EQ(readRecording(file("silent.wav")).size(), 3 * 32 * 528);
}

TEST_F(LoopExport, ASampleWhoseNameIsNotUtf8PlaysAsAnyOther) {
    const std::string raw = "caf\xe9.wav";  // Latin-1, not UTF-8: the file list carries it as is
    ASSERT_TRUE(
        testsupport::writeWav(sound.path().toStdString() + "/" + raw, 48000, 1, std::vector<float>(100, Level)));
    p.channels[1].samples = QStringList{platform::decodeFileName(raw)};
    p.channels[1].steps[0] = true;
    ASSERT_TRUE(pattern::exportLoop(request(), file("raw.wav")).ok());
    const Recording r = readRecording(file("raw.wav"));
    ASSERT_GT(r.size(), 0);
    EXPECT_NEAR(r.left(0), Level * gains(75, 50).first, 2e-6);
}

TEST_F(LoopExport, ARetriggerCutsTheChannelsPreviousSound) {
    p.channels[0].selected = 1;  // 1000 frames, cut by the next step at 528
    p.channels[0].steps[0] = p.channels[0].steps[1] = true;
    ASSERT_TRUE(pattern::exportLoop(request(), file("cut.wav")).ok());
    const Recording r = readRecording(file("cut.wav"));
    const double one = Level * gains(75, 50).first;
    // Alone, the second sound is as loud as the first: the first no longer sounds beneath it.
    EXPECT_NEAR(r.left(528 + 200), one, 2e-6);
    EXPECT_EQ(r.left(528 + 1000), 0.0f);
}

TEST_F(LoopExport, RandomPanDrawsFromTheCopyItIsGivenInRowOrder) {
    p.panMode = pattern::PanMode::Random;
    p.channels[0].steps[0] = p.channels[3].steps[0] = p.channels[0].steps[4] = true;
    mixer::RandomSource live;
    pattern::ExportRequest req = request();
    req.random = live.copy();
    ASSERT_TRUE(pattern::exportLoop(req, file("random.wav")).ok());

    // The live sequence is where it was: its next draw is still the first.
    mixer::RandomEngine fresh = mixer::RandomSource().copy();
    EXPECT_EQ(live.Rnd(), mixer::RndFrom(fresh));

    mixer::RandomEngine draws = req.random;
    const Recording r = readRecording(file("random.wav"));
    const int pan0 = static_cast<int>(std::nearbyint(mixer::RndFrom(draws) * 100));   // row 1, step 0
    const int pan3 = static_cast<int>(std::nearbyint(mixer::RndFrom(draws) * 100));   // row 4, step 0
    const int pan0b = static_cast<int>(std::nearbyint(mixer::RndFrom(draws) * 100));  // row 1, step 4
    const auto [l0, r0] = gains(75, pan0);
    const auto [l3, r3] = gains(75, pan3);
    const auto [l0b, r0b] = gains(75, pan0b);
    EXPECT_NEAR(r.left(10), Level * (l0 + l3), 4e-6);
    EXPECT_NEAR(r.right(10), Level * (r0 + r3), 4e-6);
    EXPECT_NEAR(r.left(4 * 528 + 10), Level * l0b, 2e-6);
    EXPECT_NEAR(r.right(4 * 528 + 10), Level * r0b, 2e-6);
}

// Each value reaches the file as its nearest 24-bit step (ties to even), in every block the file is
// written in: a float sample at full level, longer than the loop, so the file also ends in its tail.
TEST_F(LoopExport, EveryValueReachesTheFileAtItsNearest24BitStep) {
    constexpr int64_t Frames = 32 * 528 + 37;
    // m / 2^23 is nearest to step m for |m| <= 2^21, where the product stays within a quarter of m.
    constexpr int Range = 1 << 21;
    std::vector<int> steps(Frames);
    std::vector<float> values(Frames);
    for (int64_t f = 0; f < Frames; ++f) {
        steps[f] = static_cast<int>((f * 977 + 5) % (2 * Range + 1)) - Range;
        values[f] = static_cast<float>(std::ldexp(steps[f], -23));
    }
    values[1] = 1.0f, steps[1] = 8388607;
    values[2] = -1.0f, steps[2] = -8388607;
    values[3] = 0.5f, steps[3] = 4194304;  // 4194303.5 exactly: the even neighbour
    values[4] = -0.5f, steps[4] = -4194304;
    ASSERT_TRUE(testsupport::writeWav(sound.filePath(QStringLiteral("ramp.wav")).toStdString(), 48000, 1, values,
                                      0x0006 /* SF_FORMAT_FLOAT */));
    p.channels[0].samples = QStringList{QStringLiteral("ramp.wav")};
    p.channels[0].volume = 100;
    p.channels[0].pan = 50;
    p.channels[0].steps[0] = true;
    ASSERT_TRUE(pattern::exportLoop(request(), file("ramp.wav")).ok());

    SF_INFO info{};
    SNDFILE* f = sf_open(file("ramp.wav").toUtf8().constData(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(info.frames, Frames);
    std::vector<int> read(2 * static_cast<std::size_t>(Frames));
    ASSERT_EQ(sf_readf_int(f, read.data(), Frames), Frames);
    sf_close(f);
    int wrong = 0;
    for (int64_t i = 0; i < Frames && wrong < 5; ++i) {
        for (int c = 0; c < 2; ++c) {
            if (read[2 * i + c] == steps[i] * 256) continue;
            ++wrong;
            ADD_FAILURE() << "frame " << i << " channel " << c << ": " << read[2 * i + c] / 256 << ", not " << steps[i];
        }
    }
}

TEST_F(LoopExport, ACancelledOrFailedExportLeavesNoFileAndTheOldOneIntact) {
    p.channels[0].steps.fill(true);
    const QString target = file("keep.wav");
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the old file");
    old.close();

    int calls = 0;
    const pattern::ExportResult cancelled =
        pattern::exportLoop(request(50), target, [&](double) { return ++calls < 3; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(calls, 3);

    p.channels[5].samples = QStringList{QStringLiteral("gone.wav")};
    p.channels[5].steps[3] = true;
    const pattern::ExportResult failed = pattern::exportLoop(request(), target);
    EXPECT_FALSE(failed.ok());
    EXPECT_TRUE(failed.problem.contains(QStringLiteral("gone.wav"))) << failed.problem.toStdString();

    QFile again(target);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("the old file"));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("keep.wav")});
    EXPECT_FALSE(pattern::exportLoop(request(), out.filePath(QStringLiteral("missing/x.wav"))).ok());
}

}  // namespace
