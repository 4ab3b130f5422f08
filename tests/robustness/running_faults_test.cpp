// Faults that hit the running program: a playing channel's sample deleted or overwritten with
// garbage while the loop plays, and a tick that arrives while the message about it is still open.
// Ticks are driven by calling the step clock's handler directly.
#include <gtest/gtest.h>

#include <QFile>
#include <cmath>

#include "program_harness.h"
#include "sound/dx7sound.h"

namespace {

enum class Breakage { Deleted, Garbage, EmptyFile, HeaderOnly };

struct BreakCase {
    const char* name;
    Breakage how;
};

class BrokenSampleWhileLooping : public ::testing::TestWithParam<BreakCase> {
protected:
    robustness::ProgramHarness h;
    const QString sample = QStringLiteral("Beat2.wav");

    void breakSample() {
        const QString path = h.folder.file(sample);
        switch (GetParam().how) {
            case Breakage::Deleted: ASSERT_TRUE(QFile::remove(path)); break;
            case Breakage::Garbage: {
                QByteArray junk;
                for (int i = 0; i < 4096; ++i) junk.append(static_cast<char>((i * 131 + 7) & 0xFF));
                ASSERT_TRUE(h.writeFile(sample, junk));
                break;
            }
            case Breakage::EmptyFile: ASSERT_TRUE(h.writeFile(sample, {})); break;
            case Breakage::HeaderOnly: {
                // The start of the real file: RIFF header and format, cut off before any sample.
                QFile kit(testsupport::kitFolder() + QStringLiteral("/Beat2.wav"));
                ASSERT_TRUE(kit.open(QIODevice::ReadOnly));
                ASSERT_TRUE(h.writeFile(sample, kit.read(36)));
                break;
            }
        }
    }

    void expectFinite(int frames) {
        const auto out = h.sound.device->render(frames);
        for (float v : out) {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_LE(std::fabs(v), 1.0f);
        }
    }
};

TEST_P(BrokenSampleWhileLooping, ReportedOnceWhileTheLoopKeepsTime) {
    h.start();
    // Channels 0 and 9 both start on Beat2.wav; every cell of their rows is active.
    ASSERT_EQ(h.window().List1[0]->Text(), sample);
    ASSERT_EQ(h.window().List1[9]->Text(), sample);
    h.activateRows({0, 5});
    h.window().Command12->click();
    ASSERT_TRUE(h.messages.texts.empty());

    for (int i = 0; i < 8; ++i) {
        h.program->clock().Timer1_Timer();
        expectFinite(128);
    }
    ASSERT_TRUE(h.messages.texts.empty());
    const audio::SoundBuffer* lastGood0 = h.program->sound().Slots[0].Buffer.get();
    const audio::SoundBuffer* lastGood9 = h.program->sound().Slots[9].Buffer.get();

    breakSample();
    // A tick that comes while the box is open keeps time (the playhead moves) but opens no box.
    int nestedTicks = 0;
    h.messages.onShow = [&](const QString&) {
        const std::size_t shown = h.messages.texts.size();
        const int at = h.playhead();
        h.program->clock().Timer1_Timer();
        ++nestedTicks;
        EXPECT_EQ(h.messages.texts.size(), shown) << "a tick opened a box over another";
        EXPECT_EQ(h.playhead(), (at + 1) % 32) << "the loop stood still under the box";
    };
    const int brokenTicks = 16;
    for (int i = 0; i < brokenTicks; ++i) {
        h.program->clock().Timer1_Timer();
        expectFinite(128);
    }
    h.messages.onShow = nullptr;

    // Both channels play the broken file: while the loop runs, its message comes once, with the
    // full path.
    ASSERT_EQ(h.messages.texts.size(), 1u);
    EXPECT_EQ(h.messages.texts[0], QStringLiteral("Error can't find file: ") + h.folder.file(sample));
    EXPECT_EQ(nestedTicks, 1);
    EXPECT_EQ(h.playhead(), (8 + brokenTicks + nestedTicks) % 32);
    // The channels keep (and replay) the buffer of their last good load.
    EXPECT_EQ(h.program->sound().Slots[0].Buffer.get(), lastGood0);
    EXPECT_EQ(h.program->sound().Slots[9].Buffer.get(), lastGood9);
    EXPECT_TRUE(h.program->sound().Slots[0].Loaded);

    // The file comes back: the next ticks load it again and report nothing.
    ASSERT_TRUE(QFile::remove(h.folder.file(sample)) || GetParam().how == Breakage::Deleted);
    ASSERT_TRUE(QFile::copy(testsupport::kitFolder() + QStringLiteral("/Beat2.wav"), h.folder.file(sample)));
    h.messages.texts.clear();
    for (int i = 0; i < 4; ++i) {
        h.program->clock().Timer1_Timer();
        expectFinite(128);
    }
    EXPECT_TRUE(h.messages.texts.empty());
    EXPECT_NE(h.program->sound().Slots[0].Buffer.get(), lastGood0);
    EXPECT_EQ(h.program->sound().SlotStatus(0), audio::StatusPlaying);
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenSampleWhileLooping,
                         ::testing::Values(BreakCase{"deleted", Breakage::Deleted},
                                           BreakCase{"garbage", Breakage::Garbage},
                                           BreakCase{"empty_file", Breakage::EmptyFile},
                                           BreakCase{"header_only", Breakage::HeaderOnly}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
