// Broken and odd WAV files loaded into a slot through DX7Sound, on an offline device. A file the
// audio service refuses gives exactly one message with its full path and leaves the slot as it
// was; a file that is odd but holds sound plays, and what the mixer makes of it stays finite and
// within full scale. The files come from the fuzzer's own generator (fuzz/malformed_wavs.h), so
// this test and the starting corpus cover the same cases. The ASan build checks that neither path leaks.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QWidget>
#include <cmath>
#include <map>

#include "malformed_wavs.h"
#include "offline_sound.h"
#include "sound/dx7sound.h"
#include "test_support.h"

namespace {

enum class Outcome { Refused, Plays };

// What each generated file must do. A file is refused when it holds no sound the mixer can play:
// no readable format, no frames, or a format outside mono/stereo at 1 kHz..384 kHz.
const std::map<std::string, Outcome>& expectedOutcomes() {
    static const std::map<std::string, Outcome> outcomes{
        {"empty", Outcome::Refused},
        {"text_not_audio", Outcome::Refused},
        {"truncated_riff_header", Outcome::Refused},
        {"truncated_in_fmt", Outcome::Refused},
        {"truncated_before_data", Outcome::Refused},
        {"fmt_size_past_end", Outcome::Refused},
        // The data chunk claims far more than the file holds: the frames that are there play.
        {"data_size_past_end", Outcome::Plays},
        {"riff_size_past_end", Outcome::Plays},
        {"zero_channels", Outcome::Refused},
        {"rate_0", Outcome::Refused},
        {"rate_1", Outcome::Refused},
        {"rate_2pow31", Outcome::Refused},
        {"rate_max_u32", Outcome::Refused},
        {"zero_frames", Outcome::Refused},
        {"half_a_frame", Outcome::Refused},
        // Samples narrower than their byte container are ordinary WAV: they play as the container.
        {"bits_7", Outcome::Plays},
        {"bits_12", Outcome::Plays},
        {"bits_20", Outcome::Plays},
        {"bits_0", Outcome::Refused},
        {"channels_65535", Outcome::Refused},
        {"channels_6", Outcome::Refused},
        {"data_before_fmt", Outcome::Refused},
        {"no_data_chunk", Outcome::Refused},
        // A zero block align is worked out again from the channels and the sample size.
        {"block_align_0", Outcome::Plays},
        {"float_nan_inf", Outcome::Plays},
        {"float_nan_inf_22050", Outcome::Plays},
        {"extensible_bad_guid", Outcome::Refused},
        {"valid_mono_48000", Outcome::Plays},
        {"valid_stereo_44100", Outcome::Plays},
        {"valid_pcm24_96000", Outcome::Plays},
        {"valid_u8_11025", Outcome::Plays},
        {"one_frame", Outcome::Plays},
        {"one_frame_stereo_8000", Outcome::Plays},
    };
    return outcomes;
}

std::vector<malformed::WavCase> casesThat(Outcome outcome) {
    std::vector<malformed::WavCase> chosen;
    for (auto& c : malformed::allCases()) {
        const auto expected = expectedOutcomes().find(c.name);
        if (expected != expectedOutcomes().end() && expected->second == outcome) chosen.push_back(std::move(c));
    }
    return chosen;
}

constexpr int16_t kSlot = 5;

class MalformedSample : public ::testing::TestWithParam<malformed::WavCase> {
protected:
    testsupport::RecordingMessages messages;
    testsupport::OfflineSound sound{messages.desktop};
    testsupport::ScratchFolder folder;  // with the kit: every slot starts with Beat1.wav
    QWidget window;
    QString name;
    const audio::SoundBuffer* before = nullptr;

    void SetUp() override {
        sound.dx7.StartSoundDevice(window);
        sound.dx7.SetSoundFolder(folder.path());
        sound.dx7.InitSlots(30, QStringLiteral("Beat1.wav"));
        ASSERT_TRUE(messages.texts.empty());
        ASSERT_TRUE(sound.dx7.Slots[kSlot].Loaded);
        before = sound.dx7.Slots[kSlot].Buffer.get();

        const malformed::WavCase& c = GetParam();
        name = QString::fromStdString(c.name) + QStringLiteral(".wav");
        QFile file(folder.file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<qint64>(c.bytes.size()));
    }

    // Renders until the slot's sound has ended (at most `limit` frames) and returns all of it.
    std::vector<float> renderToEnd(int limit) {
        std::vector<float> all;
        for (int done = 0; done < limit && sound.dx7.SlotStatus(kSlot) == audio::StatusPlaying; done += 256) {
            const auto block = sound.device->render(256);
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    }
};

using RefusedSample = MalformedSample;
using PlayableSample = MalformedSample;

TEST(MalformedSampleCases, EveryGeneratedFileHasAnExpectedOutcome) {
    const auto cases = malformed::allCases();
    EXPECT_EQ(cases.size(), expectedOutcomes().size());
    for (const auto& c : cases) EXPECT_EQ(expectedOutcomes().count(c.name), 1u) << c.name;
}

// The starting corpus in the repository is the generator's output, byte for byte, so these cases are
// the corpus's files (regenerate with: make_corpus fuzz/corpus).
TEST(MalformedSampleCases, TheCommittedSeedCorpusIsTheGeneratorsOutput) {
    const QDir corpus(QStringLiteral(QUILLORA_SEED_CORPUS_DIR));
    const auto cases = malformed::allCases();
    EXPECT_EQ(corpus.entryList({"*.wav"}, QDir::Files).size(), static_cast<qsizetype>(cases.size()));
    for (const auto& c : cases) {
        QFile file(corpus.filePath(QString::fromStdString(c.name) + QStringLiteral(".wav")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), c.bytes) << c.name;
    }
}

TEST_P(RefusedSample, GivesOneMessageWithTheFullPathAndLeavesTheSlotAsItWas) {
    sound.dx7.LoadSlot(kSlot, name);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], QStringLiteral("Error can't find file: ") + folder.file(name));
    EXPECT_EQ(sound.dx7.Slots[kSlot].Buffer.get(), before);
    EXPECT_TRUE(sound.dx7.Slots[kSlot].Loaded);

    // A trigger with it reports once more and plays the slot's earlier sample.
    sound.dx7.TriggerSlot(kSlot, name, 100, 50, 0);
    EXPECT_EQ(messages.texts.size(), 2u);
    EXPECT_EQ(sound.dx7.Slots[kSlot].Buffer.get(), before);
    EXPECT_EQ(sound.dx7.SlotStatus(kSlot), audio::StatusPlaying);
}

TEST_P(PlayableSample, PlaysFiniteWithinFullScaleToItsEnd) {
    sound.dx7.LoadSlot(kSlot, name);
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front().toStdString();
    EXPECT_NE(sound.dx7.Slots[kSlot].Buffer.get(), before);

    sound.dx7.TriggerSlot(kSlot, name, 100, 50, 0);  // full level, centre: gain 1 on both sides
    ASSERT_TRUE(messages.texts.empty());
    ASSERT_EQ(sound.dx7.SlotStatus(kSlot), audio::StatusPlaying);

    // Every generated file is well under a second, even at the lowest rate.
    const auto out = renderToEnd(48000);
    EXPECT_NE(sound.dx7.SlotStatus(kSlot), audio::StatusPlaying) << "still sounding after a second";
    double peak = 0;
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 1.0f);
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
    }
    EXPECT_GT(peak, 0.0) << "played nothing";
}

std::string caseName(const ::testing::TestParamInfo<malformed::WavCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Generated, RefusedSample, ::testing::ValuesIn(casesThat(Outcome::Refused)), caseName);
INSTANTIATE_TEST_SUITE_P(Generated, PlayableSample, ::testing::ValuesIn(casesThat(Outcome::Plays)), caseName);

// NaN and infinite float samples become silence and huge ones clip, sample by sample, at the
// device's own rate where nothing is interpolated.
TEST(FloatSamples, NanAndInfinityPlayAsSilenceAndHugeValuesClip) {
    testsupport::RecordingMessages messages;
    testsupport::OfflineSound sound(messages.desktop, 48000);
    testsupport::ScratchFolder folder(false);
    QWidget window;
    sound.dx7.StartSoundDevice(window);
    sound.dx7.SetSoundFolder(folder.path());
    sound.dx7.InitSlots(0, QString());
    messages.texts.clear();  // InitSlots reported the empty name

    for (const auto& c : malformed::allCases()) {
        if (c.name != "float_nan_inf") continue;
        QFile file(folder.file("nan.wav"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<qint64>(c.bytes.size()));
    }
    sound.dx7.TriggerSlot(0, QStringLiteral("nan.wav"), 100, 50, 0);
    ASSERT_TRUE(messages.texts.empty());
    const auto out = sound.device->render(16);
    // The file: 0.5, NaN, +Inf, -Inf, 0.25, -NaN, 1e30, -1e30, -0.5, 0.
    const float expected[16] = {0.5f, 0, 0, 0, 0.25f, 0, 1.0f, -1.0f, -0.5f, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(out[2 * i], expected[i]) << "left, frame " << i;
        EXPECT_FLOAT_EQ(out[2 * i + 1], expected[i]) << "right, frame " << i;
    }
    EXPECT_NE(sound.dx7.SlotStatus(0), audio::StatusPlaying);
}

}  // namespace
