// What users' machines hold and do to the sound engine: special files in the sample folder, the same
// file behind many names and slots, long files, files at many rates, and an audio thread that stops
// taking work for a while.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <thread>

#include "sound/dx7sound.h"
#include "audio/engine.h"
#include "sound_test_util.h"
#include "offline_sound.h"
#include "test_support.h"

using namespace soundtest;

namespace {

std::size_t heapInUse() { return mallinfo2().uordblks; }

class SampleSharing : public ::testing::Test, protected testsupport::OfflineSoundFolder {
protected:
    SampleSharing() : OfflineSoundFolder(kRate) {}
    void SetUp() override {
        writeFixture(folder.path(), "Beat1.wav", kRate, 1, std::vector<float>(480, 0.25f), 0x0006);
        writeFixture(folder.path(), "other.wav", kRate, 1, std::vector<float>(480, -0.5f), 0x0006);
        writeFixture(folder.path(), "quiet.wav", kRate, 1, std::vector<float>(480, 0.0f), 0x0006);
        settleStamps();
    }
    // A file is trusted by its identity once its last change lies a moment before it is read.
    static void settleStamps() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

    audio::detail::Engine& engine() const { return *device->impl().engine; }
    std::string path(const QString& name) const { return folder.file(name).toStdString(); }
};

// --- only regular files, and nothing that waits --------------------------------------------------

TEST_F(SampleSharing, SpecialFilesAreRefusedAtOnceWithTheUsualMessage) {
    ASSERT_EQ(::mkfifo(path("fifo.wav").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(path("fifo.wav").c_str(), path("x.wav").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", path("zero.wav").c_str()), 0);
    ASSERT_EQ(::mkdir(path("folder.wav").c_str(), 0700), 0);
    start();
    // Every slot holds the default sample; the special files must leave them so, and not block.
    for (const char* name : {"fifo.wav", "x.wav", "zero.wav", "folder.wav"}) {
        SCOPED_TRACE(name);
        messages.texts.clear();
        audio::SoundBuffer* before = dx7.Slots[0].Buffer.get();
        dx7.TriggerSlot(0, name, 100, 50, 0);
        dx7.PlayOnFreeSlot(name, 90, 0, 0);
        ASSERT_EQ(messages.texts.size(), 2u);
        EXPECT_EQ(messages.texts[0], "Error can't find file: " + folder.file(name));
        EXPECT_EQ(dx7.Slots[0].Buffer.get(), before);
    }
}

TEST_F(SampleSharing, ARefusedSampleKeepsItsMessageAndStderrSaysWhyInOneLine) {
    writeBytes(folder.path(), "text.wav", "not sound\n");
    start();
    const struct {
        const char* name;
        const char* why;
    } cases[] = {{"missing.wav", "no such file"}, {"text.wav", "not a WAV file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages.texts.clear();
        testing::internal::CaptureStderr();
        dx7.TriggerSlot(0, c.name, 100, 50, 0);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(messages.texts.size(), 1u);
        EXPECT_EQ(messages.texts[0], "Error can't find file: " + folder.file(c.name));
        EXPECT_EQ(said, "quillora: cannot play " + path(c.name) + ": " + c.why + "\n");
    }
}

TEST_F(SampleSharing, AFifoAsTheDefaultSampleIsReportedAndTheProgramGoesOn) {
    QFile::remove(folder.file("Beat1.wav"));
    ASSERT_EQ(::mkfifo(path("Beat1.wav").c_str(), 0600), 0);
    start();
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "Error can't find file: " + folder.file("Beat1.wav"));
    dx7.TriggerSlot(0, "other.wav", 100, 50, 0);
    EXPECT_FLOAT_EQ(device->render(1)[0], -0.5f);
}

// --- one copy per file --------------------------------------------------------------------------

TEST_F(SampleSharing, SlotsPlayingOneFileShareOneCopyWhateverNameLeadsToIt) {
    ASSERT_EQ(::link(path("Beat1.wav").c_str(), path("hard.wav").c_str()), 0);  // changes its ctime
    ASSERT_EQ(::symlink(path("Beat1.wav").c_str(), path("soft.wav").c_str()), 0);
    settleStamps();
    start();
    dx7.TriggerSlot(1, "hard.wav", 100, 50, 0);
    dx7.TriggerSlot(2, "soft.wav", 100, 50, 0);
    EXPECT_EQ(engine().samples.held(), 1u);
    const auto& shared = dx7.Slots[0].Buffer->impl().state->sample;
    for (int i = 1; i < 31; ++i) EXPECT_EQ(dx7.Slots[i].Buffer->impl().state->sample, shared) << i;
    // Each slot still has a buffer of its own, with its own levels.
    dx7.SetSlotVolume(1, 0);
    EXPECT_EQ(dx7.Slots[0].Buffer->GetVolume(), -1500);
}

TEST_F(SampleSharing, AChangedFileIsReadAgainAndAnUnheldCopyIsFreed) {
    start();
    std::weak_ptr<const audio::detail::Sample> first = dx7.Slots[0].Buffer->impl().state->sample;
    // Same size, changed in place: its times differ.
    writeFixture(folder.path(), "Beat1.wav", kRate, 1, std::vector<float>(480, 0.125f), 0x0006);
    settleStamps();
    dx7.TriggerSlot(0, "Beat1.wav", 100, 50, 0);
    EXPECT_FLOAT_EQ(device->render(1)[0], 0.125f);
    device->render(1000);
    // Replaced by another file under the same name: another inode.
    writeFixture(folder.path(), "new.wav", kRate, 1, std::vector<float>(480, -0.25f), 0x0006);
    ASSERT_EQ(::rename(path("new.wav").c_str(), path("Beat1.wav").c_str()), 0);
    dx7.TriggerSlot(0, "Beat1.wav", 100, 50, 0);
    EXPECT_FLOAT_EQ(device->render(1)[0], -0.25f);
    // Once no slot holds the first copy, it is gone.
    for (int16_t i = 0; i < 31; ++i) dx7.LoadSlot(i, "other.wav");
    device->render(256);
    dx7.LoadSlot(0, "other.wav");  // collects what the audio thread handed back
    EXPECT_TRUE(first.expired());
}

TEST_F(SampleSharing, AFileChangedWithinAStampTickOfItsReadingIsNotTrusted) {
    start();
    for (float v : {0.5f, -0.125f, 0.75f}) {
        writeFixture(folder.path(), "Beat1.wav", kRate, 1, std::vector<float>(480, v), 0x0006);
        dx7.TriggerSlot(0, "Beat1.wav", 100, 50, 0);
        EXPECT_FLOAT_EQ(device->render(1)[0], v);
        device->render(1000);
    }
}

// --- long files ---------------------------------------------------------------------------------

TEST_F(SampleSharing, ALongFilePlaysWholeWhileItsTailIsReadInTheBackground) {
    // 40 s of 16-bit stereo: far beyond what is read before the buffer is handed out.
    const int frames = 40 * kRate;
    std::vector<float> ramp(2 * static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        ramp[2 * i] = static_cast<float>((i % 30000) - 15000) / 32768.0f;
        ramp[2 * i + 1] = -ramp[2 * i];
    }
    writeFixture(folder.path(), "long.wav", kRate, 2, ramp);
    settleStamps();
    start();
    engine().samples.setReadWhole(false);  // as on a real device
    // Forty auditions of it, as forty clicks would: one copy.
    for (int i = 0; i < 40; ++i) dx7.PlayOnFreeSlot("long.wav", 100, 50, 0);
    EXPECT_EQ(engine().samples.held(), 1u);  // every slot has an audition of it now
    for (int16_t i = 0; i < 31; ++i) dx7.LoadSlot(i, "Beat1.wav");
    device->render(1024);  // the cuts of the auditions fade out here
    dx7.TriggerSlot(0, "long.wav", 100, 50, 0);
    // The render below runs far faster than the sound would play: let the reading finish first.
    engine().samples.settle();
    const std::vector<float> out = device->render(frames + 256);
    int wrong = 0;
    for (int i = 0; i < frames; ++i) wrong += out[2 * i] != ramp[2 * i] || out[2 * i + 1] != ramp[2 * i + 1];
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(peak(slice(out, 2 * static_cast<std::size_t>(frames), out.size())), 0.0);
    EXPECT_EQ(dx7.SlotStatus(0), 0);
}

// An offline render (an export) reads long files whole: it would overtake a background reading.
TEST_F(SampleSharing, AnOfflineRenderPlaysALongFileWholeAtOnce) {
    const int frames = 30 * kRate;  // 5.8 MB of 16-bit stereo: read from disk
    writeFixture(folder.path(), "longer.wav", kRate, 2, testsupport::sine(kRate, 2, 440, 0.5, frames));
    settleStamps();
    start();
    dx7.TriggerSlot(0, "longer.wav", 100, 50, 0);
    EXPECT_EQ(engine().samples.reading(), 0u);
    const auto& s = *dx7.Slots[0].Buffer->impl().state->sample;
    EXPECT_FALSE(s.growing);
    EXPECT_EQ(s.readable, frames);
}

TEST_F(SampleSharing, ASoundThatOvertakesItsReadingWaitsForItRatherThanEnding) {
    audio::detail::Sample s;
    s.rate = kRate;
    s.channels = 1;
    s.frames = 1000;
    s.pad = 1;
    s.stride = s.frames + 2;
    s.floats.reset(new float[s.stride]());
    for (int i = 0; i < 1000; ++i) s.plane<float>(0)[i] = 0.5f;
    s.readable = 100;
    s.growing = true;
    audio::detail::BufferState state;
    state.sample = std::shared_ptr<const audio::detail::Sample>(&s, [](const audio::detail::Sample*) {});
    state.status = audio::StatusPlaying;
    audio::detail::Voice v;
    v.state = &state;
    audio::detail::MixParams params;
    std::vector<float> out(2 * 256, 0.0f);
    EXPECT_TRUE(audio::detail::mixVoice(v, out.data(), 0, 256, params));
    EXPECT_EQ(out[2 * 99], 0.5f);
    EXPECT_EQ(out[2 * 100], 0.0f);
    s.readable = 1000;
    s.growing = false;
    std::fill(out.begin(), out.end(), 0.0f);
    EXPECT_TRUE(audio::detail::mixVoice(v, out.data(), 256, 256, params));
    EXPECT_EQ(out[0], 0.5f);  // frame 100 of the sample: nothing was skipped
    int64_t first = 512;
    while (audio::detail::mixVoice(v, out.data(), first, 256, params)) first += 256;
    EXPECT_EQ(first, 1024);  // the block that plays its last frames is its last
}

// --- resampling kernels -------------------------------------------------------------------------

TEST_F(SampleSharing, KernelsAreSharedAndBoundedInNumber) {
    start();
    audio::detail::KernelCache& kernels = engine().kernels;
    // Every rate up to the device's plays through one kernel.
    EXPECT_EQ(kernels.get(8000), kernels.get(44100));
    EXPECT_EQ(kernels.get(11025), kernels.get(22050));
    for (int rate = 48001; rate < 48001 + 200; ++rate) kernels.get(rate);
    EXPECT_LE(kernels.kept(), audio::detail::KernelCache::kMaxKept + 1);
    // A kernel given out stays valid after the cache let it go.
    auto held = kernels.get(96000);
    for (int rate = 100000; rate < 100000 + 50; ++rate) kernels.get(rate);
    EXPECT_GT(held->taps, 0);
    EXPECT_EQ(held->coeffs.size(), static_cast<std::size_t>(held->phases + 1) * held->taps);
}

// --- an audio thread that does not run ----------------------------------------------------------

TEST_F(SampleSharing, PendingWorkStaysBoundedWhileTheAudioThreadTakesNothing) {
    start();
    const int16_t channels[] = {0, 1, 2, 3, 8, 9, 10, 11};
    device->render(256);
    dx7.TriggerSlot(0, "other.wav", 100, 50, 0);
    const std::size_t before = heapInUse();
    // 20 s of ticks at 1 ms with every cell active, and nothing rendered.
    for (int tick = 0; tick < 20000; ++tick) {
        dx7.TriggerSlot(0, tick % 2 ? "Beat1.wav" : "other.wav", 100, 50, 0);
        for (int16_t c : channels)
            if (c != 0) dx7.TriggerSlot(c, "quiet.wav", 100, 50, 0);
    }
    EXPECT_LE(engine().mixer.pending(), 1024u + 2 * 31u);
    EXPECT_LT(heapInUse(), before + (4u << 20));
    // When the audio thread runs again, what it holds is cut, and each channel plays its newest
    // trigger (channel 0: Beat1.wav, 480 frames).
    device->render(256);
    dx7.LoadSlot(4, "quiet.wav");  // hands the rest over
    EXPECT_EQ(dx7.SlotStatus(0), audio::StatusPlaying);
    const std::vector<float> out = device->render(256);
    EXPECT_FLOAT_EQ(out[2 * 200], 0.25f);  // past the fade of what was cut
    for (int i = 0; i < 4; ++i) {
        device->render(256);
        dx7.LoadSlot(4, "quiet.wav");  // collects what came back
    }
    EXPECT_EQ(engine().mixer.pending(), 0u);
    EXPECT_EQ(dx7.SlotStatus(0), 0);
    device->render(1024);
    dx7.LoadSlot(4, "quiet.wav");
    EXPECT_LT(heapInUse(), before + (1u << 20));
}

}  // namespace
