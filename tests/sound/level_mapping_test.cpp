// The 0..100 level scale as buffer volume and pan, in hundredths of a decibel.
#include <gtest/gtest.h>

#include "sound/dx7sound.h"

namespace {

struct LevelCase {
    int level;
    int32_t expected;
};

// Each step is worth 60 hundredths of a decibel below full: level 75 gives (75 - 100) * 60 =
// -1500.
TEST(LevelMapping, VolumeRunsFromMinus60dBToFullInSixtiethsOfADecibelPerStep) {
    const LevelCase cases[] = {{0, -6000},  {1, -5940}, {10, -5400}, {25, -4500}, {50, -3000},
                               {75, -1500}, {90, -600}, {99, -60},   {100, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(DX7Sound::VolumeForLevel(static_cast<uint8_t>(c.level)), c.expected) << "level " << c.level;
}

TEST(LevelMapping, PanJumpsToFullLeftAndFullRightAtTheEnds) {
    // Between 1 and 99 the pan is (level - 50) * 100, so 25 gives -2500. The rows for 1 and 99 pin
    // the jump to the end values alone, where the line would reach only 5000 either way.
    const LevelCase cases[] = {{0, -10000}, {1, -4900}, {10, -4000}, {25, -2500}, {49, -100},
                               {50, 0},     {51, 100},  {75, 2500},  {99, 4900},  {100, 10000}};
    for (const auto& c : cases)
        EXPECT_EQ(DX7Sound::PanForLevel(static_cast<uint8_t>(c.level)), c.expected) << "pan " << c.level;
}

}  // namespace
