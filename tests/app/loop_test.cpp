// The whole program playing: a tick triggers the channels of the column through their strips.
#include <QFile>

#include "program_fixture.h"
#include "sound/dx7sound.h"

namespace {

using Loop = ProgramFixture;

TEST_F(Loop, FirstTickAfterPlayTriggersChannelsZeroAndThreeWithTheirOwnSamples) {
    startProgram();
    window().Command12->click();
    program->clock().Timer1_Timer();
    EXPECT_EQ(program->sound().SlotStatus(0), audio::StatusPlaying);
    EXPECT_EQ(program->sound().SlotStatus(3), audio::StatusPlaying);
    EXPECT_NE(program->sound().SlotStatus(1), audio::StatusPlaying);
    EXPECT_TRUE(messages.texts.empty());
    window().Command13->click();
}

TEST_F(Loop, RandomPanDrawsInRowOrderWithinAColumn) {
    startProgram();
    window().Option1->click();
    program->clock().Timer1_Timer();  // column 0: channel 0, then channel 3
    mixer::RandomSource fresh;
    const int first = static_cast<int>(std::nearbyint(fresh.Rnd() * 100.0));
    const int second = static_cast<int>(std::nearbyint(fresh.Rnd() * 100.0));
    EXPECT_EQ(window().hsbPan[0]->Value(), first);
    EXPECT_EQ(window().hsbPan[3]->Value(), second);
}

// A channel whose sample is missing: the loop keeps time under its box, the box comes once per
// Play, and the channel's "T" and the browser's auditions report every time.
TEST_F(Loop, AMissingSampleIsShownOncePerPlayAndTheLoopKeepsTimeUnderTheBox) {
    startProgram();
    window().List1[0]->AddItem(QStringLiteral("gone.wav"));
    window().List1[0]->setListIndex(window().List1[0]->count() - 1);
    const QString gone = QStringLiteral("Error can't find file: ") + folder.file("gone.wav");
    int nested = 0;
    messages.onShow = [&](const QString&) {
        ++nested;
        program->clock().Timer1_Timer();  // a tick arriving while the box is open: column 1
    };
    window().Command12->click();
    for (int i = 0; i < 9; ++i) program->clock().Timer1_Timer();  // channel 0 plays at steps 0 and 8
    EXPECT_EQ(messages.texts, std::vector<QString>{gone});
    EXPECT_EQ(nested, 1);
    EXPECT_TRUE(window().Line1[10]->Visible()) << "the tick under the box did not move the marker";

    messages.onShow = nullptr;
    window().cmdBuffer[0]->click();
    window().cmdBuffer[0]->click();
    EXPECT_EQ(messages.texts.size(), 3u) << "T reports every failure";

    // An audition's box (no tick opened it) does not hold the loop either: channel 3 sounds under it.
    ASSERT_TRUE(QFile::remove(folder.file("stab.wav")));
    for (auto& line : window().Line1) line->setVisible(false);
    window().Line1[0]->setVisible(true);
    const audio::SoundBuffer* channel3Before = program->sound().Slots[3].Buffer.get();
    messages.onShow = [&](const QString&) { program->clock().Timer1_Timer(); };  // column 0
    window().File1->setCurrentRow(window().File1->row(QStringLiteral("stab.wav")));
    EXPECT_EQ(messages.texts.size(), 4u);
    EXPECT_EQ(messages.texts.back(), QStringLiteral("Error can't find file: ") + folder.file("stab.wav"));
    EXPECT_TRUE(window().Line1[1]->Visible());
    EXPECT_NE(program->sound().Slots[3].Buffer.get(), channel3Before) << "channel 3 did not play under the box";
    EXPECT_EQ(program->sound().SlotStatus(3), audio::StatusPlaying);
    window().Command13->click();
}

}  // namespace
