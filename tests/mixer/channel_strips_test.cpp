// Channel strips: trigger, live levels, master, Normal and Random Pan.
#include <QApplication>
#include <QSet>
#include <QTest>
#include <cmath>

#include "mixer_fixture.h"

namespace {

using ChannelStrips = MixerFixture;

// Each row sets both sliders, triggers strip 9 and reads slot 9. Volume maps to (level - 100) *
// 60, so 75 gives -1500. Pan maps to (level - 50) * 100, so 25 gives -2500, except at the two
// ends: 0 and 100 jump to -10000 and 10000 where the formula would stop at 5000 either way.
TEST_F(ChannelStrips, TriggerPassesTheStripsVolumeAndPanToItsOwnSlot) {
    struct Case {
        int volume, pan;
        int32_t bufferVolume, bufferPan;
    };
    const Case cases[] = {
        {0, 0, -6000, -10000},  {1, 1, -5940, -4900}, {50, 50, -3000, 0},
        {99, 99, -60, 4900},    {100, 100, 0, 10000},  // full right sounds full right, as the slider shows
        {75, 25, -1500, -2500},
    };
    for (const auto& c : cases) {
        window.hsbVolume[9]->setValue(c.volume);
        window.hsbPan[9]->setValue(c.pan);
        QTest::mouseClick(window.cmdBuffer[9], Qt::LeftButton);
        EXPECT_EQ(buffer(9).GetVolume(), c.bufferVolume) << c.volume;
        EXPECT_EQ(buffer(9).GetPan(), c.bufferPan) << c.pan;
        EXPECT_EQ(buffer(9).GetStatus(), audio::StatusPlaying);
    }
    EXPECT_TRUE(messages.texts.empty());
}

// Holding the slider down while setting its position stands in for a mouse drag. The pan must stay
// at 0 until the release, then become (10 - 50) * 100 = -4000.
TEST_F(ChannelStrips, SliderChangesActOnTheSlotAtOnceButADraggedThumbOnlyOnRelease) {
    QTest::mouseClick(window.cmdBuffer[2], Qt::LeftButton);
    window.hsbVolume[2]->setValue(90);
    EXPECT_EQ(buffer(2).GetVolume(), -600);

    window.hsbPan[2]->setSliderDown(true);
    window.hsbPan[2]->setSliderPosition(10);
    EXPECT_EQ(buffer(2).GetPan(), 0) << "a dragged channel thumb acted before release";
    window.hsbPan[2]->setSliderDown(false);
    EXPECT_EQ(buffer(2).GetPan(), -4000);
    EXPECT_EQ(buffer(3).GetPan(), 0);  // no other slot changes
}

// The master sets an absolute level, not an offset: one step from 0 to 1 pulls strips that stood
// at 75, and strip 11 at 50, all down to 1. The slots follow without having been triggered in this
// test.
TEST_F(ChannelStrips, MastersFirstChangeSetsAllEightVolumesAndFollowsADrag) {
    ASSERT_EQ(window.VScroll1->Value(), 0);
    window.VScroll1->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    ASSERT_EQ(window.VScroll1->Value(), 1);
    for (const int16_t c : ui::Matrix::Channels) {
        EXPECT_EQ(window.hsbVolume[c]->Value(), 1) << c;
        EXPECT_EQ(buffer(c).GetVolume(), -5940) << c;
        EXPECT_EQ(window.hsbPan[c]->Value(), c == 11 ? 75 : 50);  // pans untouched
    }
    window.VScroll1->setSliderDown(true);
    window.VScroll1->setSliderPosition(100);
    // Checked while the thumb is still held: unlike a channel slider, the master acts during the
    // drag.
    for (const int16_t c : ui::Matrix::Channels) EXPECT_EQ(window.hsbVolume[c]->Value(), 100) << c;
    window.VScroll1->setSliderDown(false);
    EXPECT_EQ(buffer(11).GetVolume(), 0);
}

TEST_F(ChannelStrips, RandomPanDrawsOneRoundedNumberPerTriggerAndRepeatsFromAFreshStart) {
    QTest::mouseClick(window.Option1, Qt::LeftButton);
    ASSERT_TRUE(window.Option1->Value());
    // Channels 0 and 3 come twice, so a pan drawn once per channel and then kept would not match
    // the sequence.
    const int16_t order[] = {0, 3, 0, 11, 8, 3, 1, 2};
    std::vector<int> pans;
    for (const int16_t c : order) {
        strips.cmdBuffer_Click(c);
        pans.push_back(window.hsbPan[c]->Value());
        const int expected = pans.back();
        EXPECT_EQ(buffer(c).GetPan(), DX7Sound::PanForLevel(static_cast<uint8_t>(expected)));
    }
    // An untouched source gives the numbers the strips must have used, which holds only if each
    // trigger takes exactly one draw and selecting the option takes none. The first three draws,
    // about 0.0634, 0.1460 and 0.8852, round to pans 6, 15 and 89, so channel 0 gets 6 and later
    // 89.
    mixer::RandomSource fresh;
    for (std::size_t i = 0; i < std::size(order); ++i) {
        const int expected = static_cast<int>(std::nearbyint(fresh.Rnd() * 100.0));
        EXPECT_EQ(pans[i], expected) << i;
    }
    // Assigning to the fixture's member rewinds the strips because they draw from this same
    // object.
    random = mixer::RandomSource();  // the strips' source as at a fresh start
    for (std::size_t i = 0; i < std::size(order); ++i) {
        strips.cmdBuffer_Click(order[i]);
        EXPECT_EQ(window.hsbPan[order[i]]->Value(), pans[i]) << "a fresh start must repeat the pans";
    }
}

// Every program, every run and every version draws the same numbers: 32 bits of the fixed-seed
// generator over 2^32. A copy draws what the source draws next and leaves the source where it is.
TEST(RandomSource, DrawsTheSameSequenceEveryTimeAndACopyLeavesItAlone) {
    // A 32-bit integer over a power of two is exact in a double, so plain equality is right here.
    const double first[] = {272451921.0 / 4294967296.0, 626961400.0 / 4294967296.0, 3801744276.0 / 4294967296.0};
    mixer::RandomSource source;
    // Copied before any draw and run ahead first: the source must still begin at the first number.
    mixer::RandomEngine copy = source.copy();
    for (const double expected : first) EXPECT_EQ(mixer::RndFrom(copy), expected);
    for (const double expected : first) EXPECT_EQ(source.Rnd(), expected);
    // A copy taken in mid-sequence continues from the fourth number, not from the start.
    mixer::RandomEngine later = source.copy();
    EXPECT_EQ(mixer::RndFrom(later), source.Rnd());
}

// Random Pan rounds with nearbyint, which follows the current rounding mode. A tie goes to the
// even neighbour, where std::round would turn 12.5 into 13.
TEST_F(ChannelStrips, RoundingIsHalfToEven) {
    EXPECT_EQ(std::nearbyint(12.5), 12.0);
    EXPECT_EQ(std::nearbyint(87.5), 88.0);
}

TEST_F(ChannelStrips, NormalPanCentresEveryPanAndEndsRandomPan) {
    QTest::mouseClick(window.Option1, Qt::LeftButton);
    // Triggering every strip first spreads the pans, so the centring below has something to undo.
    for (const int16_t c : ui::Matrix::Channels) strips.cmdBuffer_Click(c);
    QTest::mouseClick(window.Option2, Qt::LeftButton);
    EXPECT_FALSE(window.Option1->Value());
    EXPECT_TRUE(window.Option2->Value());
    for (const int16_t c : ui::Matrix::Channels) {
        EXPECT_EQ(window.hsbPan[c]->Value(), 50) << c;
        EXPECT_EQ(buffer(c).GetPan(), 0) << c;
        EXPECT_EQ(window.hsbVolume[c]->Value(), c == 11 ? 50 : 75);  // volumes untouched
    }
    // A trigger after the switch must leave the pan at 50 instead of drawing a new one.
    strips.cmdBuffer_Click(10);
    EXPECT_EQ(window.hsbPan[10]->Value(), 50);
}

TEST_F(ChannelStrips, EmptySelectionOrUnloadableNameReportsAndReplaysThePreviousBuffer) {
    // With no row selected the file name is empty, so the reported path ends at the folder's
    // slash.
    window.List1[8]->setListIndex(-1);
    strips.cmdBuffer_Click(8);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], QStringLiteral("Error can't find file: ") + folder.path() + "/");
    EXPECT_EQ(buffer(8).GetStatus(), audio::StatusPlaying);  // the default sample's buffer plays

    window.List1[8]->AddItem(QStringLiteral("missing.wav"));
    window.List1[8]->setListIndex(window.List1[8]->count() - 1);
    strips.cmdBuffer_Click(8);
    ASSERT_EQ(messages.texts.size(), 2u);
    EXPECT_EQ(messages.texts[1], QStringLiteral("Error can't find file: ") + folder.file("missing.wav"));
}

// The keyboard reaches every slider: Tab walks to all 18, a click focuses one, and its keys are
// changes that the strip's handler applies at once.
TEST_F(ChannelStrips, SlidersTakeTheFocusAndTheirKeysAreChanges) {
    // Keyboard focus needs an active window; without one focusWidget() may be null and the key
    // events below would have no target.
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.Command1[0]->setFocus();
    QSet<QWidget*> reached;
    // Tab can come round to the same slider again, hence a set; the bound of 400 ends the walk if
    // some slider is never reached.
    for (int i = 0; i < 400 && reached.size() < 18; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (auto* bar = qobject_cast<ui::ScrollBar*>(QApplication::focusWidget())) reached.insert(bar);
    }
    EXPECT_EQ(reached.size(), 18);

    QTest::mouseClick(window.cmdBuffer[8], Qt::LeftButton);
    ui::ScrollBar* volume = window.hsbVolume[8];
    QTest::mouseClick(volume, Qt::LeftButton, {}, volume->rect().center());
    ASSERT_TRUE(volume->hasFocus()) << "a click does not focus the slider";
    struct Key {
        Qt::Key key;
        int value;
    };
    // Gives the keys a known start, wherever the click left the slider. Each key then works on the
    // previous result: 75, 76, 75, 70, 75, 0, 100.
    volume->setValue(75);
    for (const Key k : {Key{Qt::Key_Right, 76}, Key{Qt::Key_Left, 75}, Key{Qt::Key_PageUp, 70},
                        Key{Qt::Key_PageDown, 75}, Key{Qt::Key_Home, 0}, Key{Qt::Key_End, 100}}) {
        QTest::keyClick(volume, k.key);
        EXPECT_EQ(volume->Value(), k.value) << k.key;
        EXPECT_EQ(buffer(8).GetVolume(), DX7Sound::VolumeForLevel(uint8_t(k.value))) << k.key;
    }
    // The master follows its keys too, and moves every channel volume.
    QTest::mouseClick(window.VScroll1, Qt::LeftButton, {}, window.VScroll1->rect().center());
    ASSERT_TRUE(window.VScroll1->hasFocus());
    QTest::keyClick(window.VScroll1, Qt::Key_Up);
    // Compared with the master's own value, not a fixed number, as the click on its centre may
    // have moved it.
    EXPECT_EQ(window.hsbVolume[11]->Value(), window.VScroll1->Value());
    window.hide();
}

}  // namespace
