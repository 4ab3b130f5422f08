// The whole program playing: a tick triggers the channels of the column through their strips.
#include "program_fixture.h"

namespace {

using Loop = ProgramFixture;

TEST_F(Loop, FirstTickAfterPlayTriggersChannelsZeroAndThreeWithTheirOwnSamples) {
    startProgram();
    window().Command12->click();
    program->clock().Timer1_Timer();
    EXPECT_EQ(DX7Sound::SlotStatus(0), audio::StatusPlaying);
    EXPECT_EQ(DX7Sound::SlotStatus(3), audio::StatusPlaying);
    EXPECT_NE(DX7Sound::SlotStatus(1), audio::StatusPlaying);
    EXPECT_TRUE(messages.texts.empty());
    window().Command13->click();
}

TEST_F(Loop, RandomPanDrawsInRowOrderWithinAColumn) {
    startProgram();
    window().Option1->click();
    program->clock().Timer1_Timer();  // column 0: channel 0, then channel 3
    mixer::restartRandomSource();
    const int first = static_cast<int>(std::nearbyint(mixer::Rnd() * 100.0));
    const int second = static_cast<int>(std::nearbyint(mixer::Rnd() * 100.0));
    EXPECT_EQ(window().hsbPan[0]->Value(), first);
    EXPECT_EQ(window().hsbPan[3]->Value(), second);
}

TEST_F(Loop, AMissingSampleReportsAtEachTriggerWithoutStackingBoxes) {
    startProgram();
    window().List1[0]->AddItem(QStringLiteral("gone.wav"));
    window().List1[0]->setListIndex(window().List1[0]->count() - 1);
    int nested = 0;
    messages.onShow = [&](const QString&) {
        ++nested;
        program->clock().Timer1_Timer();  // a tick arriving while the box is open
    };
    for (int i = 0; i < 9; ++i) program->clock().Timer1_Timer();  // columns 0..8
    // Channel 0 plays at steps 0 and 8: one box each, nothing nested inside them.
    ASSERT_EQ(messages.texts.size(), 2u);
    EXPECT_EQ(nested, 2);
    EXPECT_EQ(messages.texts[0], QStringLiteral("Error can't find file: ") + folder.file("gone.wav"));
    EXPECT_TRUE(window().Line1[9]->Visible());
}

}  // namespace
