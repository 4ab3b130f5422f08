// DX7Sound on an offline device: start of the device, the sample folder, the slot pool, loads and
// their failures, the levels that reach the output, the channel trigger and the audition voice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QWidget>
#include <cmath>

#include "sound/dx7sound.h"
#include "sound_test_util.h"
#include "offline_sound.h"
#include "test_support.h"
#include "platform/platform.h"

using namespace soundtest;

namespace {

constexpr int kLongFrames = kRate;         // 1 s
constexpr int kShortFrames = kRate / 100;  // 10 ms

class Dx7Sound : public ::testing::Test, protected testsupport::OfflineSoundFolder {
protected:
    Dx7Sound() : OfflineSoundFolder(kRate) {}
    void SetUp() override {
        tone = testsupport::sine(kRate, 1, 1000, 0.5, kLongFrames);
        fixture("Beat1.wav", std::vector<float>(tone.begin(), tone.begin() + kShortFrames));
        fixture("long.wav", tone);
        fixture("short.wav", std::vector<float>(tone.begin(), tone.begin() + kShortFrames));
    }

    void fixture(const QString& name, const std::vector<float>& mono) {
        writeFixture(folder.path(), name, kRate, 1, mono, 0x0006);
    }
    QString inFolder(const QString& name) const { return folder.path() + "/" + name; }
    std::vector<float> render(int frames) { return device->render(frames); }
    audio::SoundBuffer* buffer(int i) const { return dx7.Slots[i].Buffer.get(); }

    std::vector<float> tone;  // 1 kHz, amplitude 0.5, 1 s
};

double levelDb(const std::vector<float>& mix, int c, double reference) { return dB(rms(channel(mix, c)) / reference); }

// --- the device ---------------------------------------------------------------------------------

TEST_F(Dx7Sound, ADeviceThatCannotBeOpenedIsReportedOnceAndEndsTheProgram) {
    DX7Sound noDevice{messages.desktop, [] { return std::unique_ptr<audio::Device>(); }};
    EXPECT_THROW(noDevice.StartSoundDevice(window), platform::ProgramEnded);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0],
              "Unable to start DirectSound. Check to see that your sound card is properly installed");
    EXPECT_EQ(noDevice.SoundDevice, nullptr);
    EXPECT_TRUE(noDevice.Slots.empty());
}

TEST_F(Dx7Sound, StartingTheDeviceOpensItAndCreatesTheRoot) {
    dx7.StartSoundDevice(window);
    EXPECT_NE(dx7.DirectXRoot, nullptr);
    EXPECT_EQ(dx7.SoundDevice.get(), device);
    EXPECT_TRUE(messages.texts.empty());
}

// --- folder and pool ----------------------------------------------------------------------------

TEST_F(Dx7Sound, TheSoundFolderGetsOneSeparatorAndLoadsJoinPlainly) {
    dx7.StartSoundDevice(window);
    dx7.SetSoundFolder("/no/such/place");
    EXPECT_EQ(dx7.SoundFolder, "/no/such/place/");
    dx7.Slots.resize(1);
    dx7.LoadSlot(0, "Beat2.wav");
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "Error can't find file: /no/such/place/Beat2.wav");
}

TEST_F(Dx7Sound, TheStartSequenceFillsThirtyOneSlotsWithTheDefaultSampleAtLevel75) {
    start();
    ASSERT_EQ(dx7.Slots.size(), 31u);
    EXPECT_TRUE(messages.texts.empty());
    for (int i = 0; i < 31; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(dx7.Slots[i].Loaded);
        ASSERT_NE(buffer(i), nullptr);
        EXPECT_EQ(buffer(i)->GetVolume(), -1500);
        EXPECT_EQ(buffer(i)->GetPan(), 0);
        EXPECT_EQ(dx7.SlotStatus(i), 0);
        for (int j = 0; j < i; ++j) EXPECT_NE(buffer(i), buffer(j));
    }
    // Index 31 lies outside the pool: nothing there sounds or changes.
    EXPECT_EQ(dx7.SlotStatus(31), 0);
    dx7.SetSlotVolume(31, 10);
    EXPECT_EQ(peak(render(480)), 0.0);
}

TEST_F(Dx7Sound, AMissingSampleFolderIsReportedOnceAndLeavesTheSlotsEmpty) {
    dx7.StartSoundDevice(window);
    const QString gone = folder.path() + "/Sound";
    dx7.SetSoundFolder(gone);
    dx7.InitSlots(30, "Beat1.wav");
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "Error can't find folder: " + gone);
    ASSERT_EQ(dx7.Slots.size(), 31u);
    for (const auto& slot : dx7.Slots) {
        EXPECT_FALSE(slot.Loaded);
        EXPECT_EQ(slot.Buffer, nullptr);
    }
}

TEST_F(Dx7Sound, AGivenMessageSinkTakesTheReportsInsteadOfTheMessageBox) {
    QStringList sunk;
    DX7Sound own{messages.desktop,
                 [] { return std::unique_ptr<audio::Device>(std::make_unique<audio::OfflineDevice>(kRate)); },
                 [&sunk](const QString& text) { sunk << text; }};
    own.StartSoundDevice(window);
    own.SetSoundFolder(folder.path());
    own.Slots.resize(1);
    own.LoadSlot(0, "missing.wav");
    EXPECT_EQ(sunk, QStringList{"Error can't find file: " + inFolder("missing.wav")});
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(Dx7Sound, AMissingDefaultSampleIsReportedOnceAndLeavesTheSlotsEmpty) {
    QFile::remove(inFolder("Beat1.wav"));
    start();
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "Error can't find file: " + inFolder("Beat1.wav"));
    ASSERT_EQ(dx7.Slots.size(), 31u);
    for (const auto& slot : dx7.Slots) EXPECT_FALSE(slot.Loaded);
    // A slot that never held a buffer neither sounds nor takes levels.
    dx7.SetSlotVolume(3, 100);
    dx7.TriggerSlot(3, "Beat1.wav", 100, 50, 0);
    EXPECT_EQ(messages.texts.size(), 2u);
    EXPECT_EQ(dx7.SlotStatus(3), 0);
    EXPECT_EQ(peak(render(480)), 0.0);
}

TEST_F(Dx7Sound, InitSlotsAgainReleasesTheEarlierBuffersAndTheirSound) {
    start();
    dx7.TriggerSlot(2, "long.wav", 100, 50, 0);
    render(256);
    dx7.InitSlots(30, "Beat1.wav");
    render(256);
    EXPECT_EQ(peak(render(480)), 0.0);
    EXPECT_TRUE(dx7.Slots[2].Loaded);
    EXPECT_EQ(dx7.SlotStatus(2), 0);
}

// --- loads --------------------------------------------------------------------------------------

TEST_F(Dx7Sound, EveryFailedLoadGivesOneMessageWithTheFullPathAndLeavesTheSlotAsItWas) {
    start(4);
    const QString dir = folder.path();
    writeBytes(dir, "empty.wav", "");
    QFile beat(inFolder("Beat1.wav"));
    ASSERT_TRUE(beat.open(QIODevice::ReadOnly));
    writeBytes(dir, "truncated.wav", beat.read(30).toStdString());
    writeBytes(dir, "noise.wav", std::string(2000, '\x5a') + "\x01\x02\x03");
    QDir(dir).mkdir("x.wav");
    const bool root = geteuid() == 0;
    if (!root) {
        fixture("locked.wav", tone);
        QFile::setPermissions(inFolder("locked.wav"), QFileDevice::WriteOwner);
    }
    std::vector<QString> names = {"empty.wav", "truncated.wav", "noise.wav", "x.wav", "missing.wav", ""};
    if (!root) names.push_back("locked.wav");

    // Slot 0 held a buffer, slot 1 never did.
    dx7.Slots[1] = DX7Sound::SoundSlot{};
    for (const QString& name : names) {
        for (int16_t slot : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "'" << name.toStdString() << "' into slot " << slot);
            messages.texts.clear();
            audio::SoundBuffer* before = buffer(slot);
            const bool loaded = dx7.Slots[slot].Loaded;
            dx7.LoadSlot(slot, name);
            ASSERT_EQ(messages.texts.size(), 1u);
            EXPECT_EQ(messages.texts[0], "Error can't find file: " + inFolder(name));
            EXPECT_EQ(buffer(slot), before);
            EXPECT_EQ(dx7.Slots[slot].Loaded, loaded);
        }
    }
}

TEST_F(Dx7Sound, ALoadIntoASoundingSlotCutsItsSoundAndTheNewBufferWaitsToBePlayed) {
    start();
    dx7.TriggerSlot(0, "long.wav", 100, 50, 0);
    render(480);
    dx7.LoadSlot(0, "long.wav");
    const auto after = render(960);
    EXPECT_EQ(peak(slice(after, 2 * (kRate / 500), after.size())), 0.0);  // after the 2 ms fade
    EXPECT_EQ(dx7.SlotStatus(0), 0);
}

TEST_F(Dx7Sound, EveryPlayReadsTheFileAnew) {
    start();
    fixture("change.wav", std::vector<float>(480, 0.25f));
    dx7.TriggerSlot(0, "change.wav", 100, 50, 0);
    EXPECT_FLOAT_EQ(render(1)[0], 0.25f);
    render(1000);
    fixture("change.wav", std::vector<float>(480, -0.5f));
    dx7.TriggerSlot(0, "change.wav", 100, 50, 0);
    EXPECT_FLOAT_EQ(render(1)[0], -0.5f);
}

// --- the channel trigger ------------------------------------------------------------------------

struct LevelCase {
    int level, pan;
    double leftDb, rightDb;
};

TEST_F(Dx7Sound, TriggerSlotPlaysAtTheLevelsTheGuardsLetThrough) {
    const LevelCase cases[] = {
        {100, 50, 0, 0},  // neither set: the fresh buffer's full level, centred
        {75, 50, -15, -15},  {0, 50, -60, -60}, {1, 50, -59.4, -59.4}, {99, 50, -0.6, -0.6},
        {100, 0, 0, -100},    // full left
        {100, 100, -100, 0},  // full right: applied, as the slider shows
        {100, 1, 0, -49},    {100, 99, -49, 0}, {50, 25, -30, -55},    {90, 0, -6, -106},
    };
    start();
    const double reference = rms(tone);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " pan " << c.pan);
        dx7.TriggerSlot(8, "long.wav", static_cast<uint8_t>(c.level), static_cast<uint8_t>(c.pan), 0);
        const auto mix = render(4800);
        EXPECT_NEAR(levelDb(mix, 0, reference), c.leftDb, 0.01);
        EXPECT_NEAR(levelDb(mix, 1, reference), c.rightDb, 0.01);
        dx7.LoadSlot(8, "short.wav");  // cut it, so that its fade-out stays out of the next case
        render(480);
    }
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(Dx7Sound, RetriggeringASoundingSlotRestartsItsSampleFromTheFirstFrame) {
    start();
    std::vector<float> ramp(9600);
    for (int i = 0; i < 9600; ++i) ramp[i] = 0.1f + i * 0.00005f;
    fixture("ramp.wav", ramp);
    dx7.TriggerSlot(0, "ramp.wav", 100, 50, 0);
    render(3000);
    dx7.TriggerSlot(0, "ramp.wav", 100, 50, 0);
    const auto left = channel(render(3000), 0);
    const std::size_t fade = kRate / 500;
    // Past the old sound's fade, only the new one: the sample from its first frame on.
    EXPECT_EQ(slice(left, fade, 3000), slice(ramp, fade, 3000));
    // During the fade the old sound (at frame 3000 on) dies away under the new one.
    EXPECT_GT(left[0], ramp[0] + 0.9f * ramp[3000]);
    EXPECT_LT(left[fade - 1], ramp[fade - 1] + 0.01f * ramp[3000 + fade - 1]);
    EXPECT_EQ(dx7.SlotStatus(0), audio::StatusPlaying);
}

// A tick is handed over before it is due and places its sounds at the due time: a retrigger made
// any number of milliseconds ahead must render exactly as one made when its frame comes up, the old
// sound running on untouched until the due frame and the new one starting there.
TEST_F(Dx7Sound, ARetriggerMadeAheadOfItsDueTimeRendersExactlyAsOneMadeOnTime) {
    std::vector<float> ramp(9600);
    for (int i = 0; i < 9600; ++i) ramp[i] = 0.1f + i * 0.00005f;
    fixture("ramp.wav", ramp);
    constexpr int kDueFrame = 4800;  // 100 ms after the origin
    const auto play = [&](int aheadMs) {
        testsupport::OfflineSound own{messages.desktop, kRate};
        own.dx7.StartSoundDevice(window);
        own.dx7.SetSoundFolder(folder.path());
        own.dx7.InitSlots(30, "Beat1.wav");
        const auto origin = audio::Clock::now();
        own.device->setClockOrigin(origin);
        own.dx7.TriggerSlot(0, "ramp.wav", 100, 50, 0, audio::EventTime{origin});
        // Rendered up to the moment the retrigger is made, in blocks of a device's period.
        const int madeAt = kDueFrame - aheadMs * kRate / 1000;
        std::vector<float> out;
        const auto pull = [&](int frames) {
            for (int done = 0; done < frames;) {
                const int n = std::min(256, frames - done);
                const auto block = own.device->render(n);
                out.insert(out.end(), block.begin(), block.end());
                done += n;
            }
        };
        pull(madeAt);
        own.dx7.TriggerSlot(0, "ramp.wav", 100, 50, 0,
                            audio::EventTime{origin + std::chrono::milliseconds(kDueFrame * 1000 / kRate)});
        pull(2 * kDueFrame - madeAt);
        return channel(out, 0);
    };
    const auto onTime = play(0);
    // On time: the old sound up to the due frame, the new one from its first frame past the fade.
    const std::size_t fade = kRate / 500;
    EXPECT_EQ(slice(onTime, 0, kDueFrame), slice(ramp, 0, kDueFrame));
    EXPECT_EQ(slice(onTime, kDueFrame + fade, 2 * kDueFrame), slice(ramp, fade, kDueFrame));
    for (const int aheadMs : {1, 8, 20, 40, 99}) {
        SCOPED_TRACE(testing::Message() << aheadMs << " ms ahead");
        EXPECT_EQ(play(aheadMs), onTime);
    }
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(Dx7Sound, AFailedTriggerPlaysTheSlotsPreviousBufferWithTheLevelsTheGuardsLetThrough) {
    start();
    dx7.TriggerSlot(1, "long.wav", 75, 25, 0);  // -15 dB, pan -2500
    render(kLongFrames + 480);
    ASSERT_EQ(dx7.SlotStatus(1), 0);
    audio::SoundBuffer* previous = buffer(1);

    dx7.TriggerSlot(1, "nothing.wav", 100, 50, 0);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "Error can't find file: " + inFolder("nothing.wav"));
    EXPECT_EQ(buffer(1), previous);
    EXPECT_EQ(previous->GetVolume(), -1500);  // level 100 and pan 50 are not applied
    EXPECT_EQ(previous->GetPan(), -2500);
    EXPECT_EQ(dx7.SlotStatus(1), audio::StatusPlaying);
    const auto mix = render(4800);
    EXPECT_NEAR(levelDb(mix, 0, rms(tone)), -15, 0.01);
    EXPECT_NEAR(levelDb(mix, 1, rms(tone)), -40, 0.01);
    render(kLongFrames);

    dx7.TriggerSlot(1, "nothing.wav", 90, 0, 0);
    EXPECT_EQ(previous->GetVolume(), -600);
    EXPECT_EQ(previous->GetPan(), -10000);
    EXPECT_EQ(dx7.SlotStatus(1), audio::StatusPlaying);
}

TEST_F(Dx7Sound, ASlotsStatusEndsWhenItsSampleHasPlayed) {
    start();
    dx7.TriggerSlot(9, "short.wav", 100, 50, 0);
    EXPECT_EQ(dx7.SlotStatus(9), audio::StatusPlaying);
    render(kShortFrames - 1);
    EXPECT_EQ(dx7.SlotStatus(9), audio::StatusPlaying);
    render(1);
    EXPECT_NE(dx7.SlotStatus(9), audio::StatusPlaying);
}

// --- the audition voice -------------------------------------------------------------------------

TEST_F(Dx7Sound, AnAuditionPlaysAtLevel90WithPan0FullLeft) {
    start();
    dx7.PlayOnFreeSlot("long.wav", 90, 0, 0);
    EXPECT_EQ(buffer(0)->GetVolume(), -600);
    EXPECT_EQ(buffer(0)->GetPan(), -10000);
    const auto mix = render(4800);
    EXPECT_NEAR(levelDb(mix, 0, rms(tone)), -6, 0.01);
    EXPECT_LT(peak(channel(mix, 1)), 1e-5 * 0.5);  // 106 dB down: silent
}

TEST_F(Dx7Sound, PlayOnFreeSlotAppliesPan100AndLeavesPan50AndLevel100Alone) {
    start();
    const LevelCase cases[] = {{100, 100, -100, 0}, {100, 50, 0, 0}, {99, 50, -0.6, -0.6}, {0, 100, -160, -60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " pan " << c.pan);
        dx7.PlayOnFreeSlot("short.wav", static_cast<uint8_t>(c.level), static_cast<uint8_t>(c.pan), 0);
        const auto mix = render(kShortFrames);
        const double reference = rms(slice(tone, 0, kShortFrames));
        EXPECT_NEAR(levelDb(mix, 0, reference), c.leftDb, 0.01);
        EXPECT_NEAR(levelDb(mix, 1, reference), c.rightDb, 0.01);
    }
}

TEST_F(Dx7Sound, SuccessiveAuditionsMoveOnOnlyWhileTheLastOneStillSounds) {
    start();
    struct Step {
        const char* file;  // auditioned, or nullptr to let `frames` of output pass
        int frames;
        int16_t slot;  // where the audition must play
    };
    const Step steps[] = {
        {"long.wav", 0, 0},  // the first audition after the start: slot 0
        {"long.wav", 0, 1},  // slot 0 still sounds
        {"short.wav", 0, 2},
        {nullptr, 2 * kShortFrames, 0},  // the short one on slot 2 ends
        {"short.wav", 0, 2},             // the cursor stays: slot 2 again
        {nullptr, 2 * kShortFrames, 0},
        {"long.wav", 0, 2},
        {"long.wav", 0, 3},
        {nullptr, kLongFrames + 480, 0},  // all end
        {"short.wav", 0, 3},              // slot 3 again, not 0
    };
    for (const auto& s : steps) {
        if (!s.file) {
            render(s.frames);
            continue;
        }
        SCOPED_TRACE(testing::Message() << s.file << " expected on slot " << s.slot);
        audio::SoundBuffer* before = buffer(s.slot);
        dx7.PlayOnFreeSlot(s.file, 90, 0, 0);
        EXPECT_EQ(dx7.NextSlot, s.slot);
        EXPECT_NE(buffer(s.slot), before);
        EXPECT_EQ(dx7.SlotStatus(s.slot), audio::StatusPlaying);
    }
}

TEST_F(Dx7Sound, TheAuditionSearchWrapsFromSlot30ToSlot0) {
    start();
    dx7.NextSlot = 30;
    dx7.TriggerSlot(30, "long.wav", 100, 50, 0);
    audio::SoundBuffer* thirty = buffer(30);
    dx7.PlayOnFreeSlot("short.wav", 90, 0, 0);
    EXPECT_EQ(dx7.NextSlot, 0);
    EXPECT_EQ(dx7.SlotStatus(0), audio::StatusPlaying);
    EXPECT_EQ(buffer(30), thirty);
}

TEST_F(Dx7Sound, AnAuditionTakesAChannelsSlotWhileTheChannelIsSilent) {
    start();
    dx7.TriggerSlot(0, "long.wav", 100, 50, 0);
    dx7.TriggerSlot(2, "long.wav", 100, 50, 0);
    dx7.NextSlot = 0;
    dx7.PlayOnFreeSlot("short.wav", 90, 0, 0);
    EXPECT_EQ(dx7.NextSlot, 1);  // channel 1's slot
    // The channel's level changes then act on the audition's buffer.
    dx7.SetSlotVolume(1, 50);
    EXPECT_EQ(buffer(1)->GetVolume(), -3000);
}

TEST_F(Dx7Sound, WhenEverySlotSoundsTheAuditionTakesTheSlotUnderTheCursorInsteadOfWaiting) {
    start();
    for (int16_t i = 0; i < 31; ++i) dx7.TriggerSlot(i, "long.wav", 100, 50, 0);
    render(480);
    dx7.NextSlot = 7;
    audio::SoundBuffer* seven = buffer(7);
    dx7.PlayOnFreeSlot("short.wav", 100, 50, 0);  // returns: no busy wait
    EXPECT_EQ(dx7.NextSlot, 7);
    EXPECT_NE(buffer(7), seven);
    EXPECT_EQ(dx7.SlotStatus(7), audio::StatusPlaying);
    // The cut long sound on slot 7 is replaced by the short one: 30 long ones and the short one.
    render(kShortFrames + kRate / 10);
    for (int16_t i = 0; i < 31; ++i) EXPECT_EQ(dx7.SlotStatus(i), i == 7 ? 0 : audio::StatusPlaying) << i;
}

}  // namespace
