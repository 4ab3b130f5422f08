// Undo and Redo: each user edit is one step that Undo takes back and Redo brings again, the menu
// says which, and nothing plays while the window is set back.
#include <QFile>
#include <QDoubleSpinBox>
#include <QMenuBar>
#include <algorithm>
#include <map>
#include <functional>

#include "edit_fixture.h"
#include "pattern/pattern_file.h"
#include "sequencer/tempo_dialog.h"

namespace {

using Undo = EditFixture;

// One entry per kind of edit. The label must match the text after "Undo " in the menu, and the
// edit must change a freshly started window and make a single step. Labels also become test names,
// so they must be distinct.
struct EditCase {
    const char* label;  // the step's name in the Edit menu
    std::function<void(EditFixture&)> edit;
};

// One user edit of each kind, done as a user does it.
const EditCase Edits[] = {
    {"Toggle Step", [](EditFixture& f) { QTest::mouseClick(f.window().Command3[5], Qt::LeftButton); }},
    {"Reset Matrix", [](EditFixture& f) { QTest::mouseClick(f.window().Command15, Qt::LeftButton); }},
    {"Change Volume",
     [](EditFixture& f) {
         // Four key presses make one step because the test's clock stands still between them,
         // which puts them in one burst.
         for (int i = 0; i < 4; ++i) QTest::keyClick(f.window().hsbVolume[9], Qt::Key_Left);
     }},
    {"Change Pan",
     [](EditFixture& f) {
         EditFixture::drag(f.window().hsbPan[2], {40, 30, 20});
     }},
    {"Change Master Volume",
     [](EditFixture& f) { f.window().VScroll1->triggerAction(QAbstractSlider::SliderSingleStepAdd); }},
    {"Change Tempo", [](EditFixture& f) { EditFixture::wheel(f.window().HScroll1, -3); }},
    {"Random Pan", [](EditFixture& f) { QTest::mouseClick(f.window().Option1, Qt::LeftButton); }},
    {"Select Sample", [](EditFixture& f) { EditFixture::clickItem(f.window().List1[8], 3); }},
    {"Add Sample", [](EditFixture& f) { EditFixture::doubleClickItem(f.window().File1, 2); }},
    {"Open Pattern",
     [](EditFixture& f) {
         pattern::Pattern p;
         p.channels[6].steps[7] = true;
         p.tempo = 150;
         p.master = 33;
         p.panMode = pattern::PanMode::Normal;
         p.channels[0].samples = QStringList{QStringLiteral("stab.wav")};
         p.channels[0].selected = 0;
         f.openAnswer = f.write(QStringLiteral("other.quillora"), pattern::toJson(p));
         f.window().mnuOpen->trigger();
     }},
};

// EditFixture already derives from a gtest fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second test base class.
class EachEdit : public EditFixture, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EachEdit, IsOneStepThatUndoTakesBackAndRedoBringsAgain) {
    startEditing();
    auto& w = window();
    EXPECT_EQ(text(w.mnuUndo), QStringLiteral("Undo"));
    EXPECT_FALSE(w.mnuUndo->isEnabled());
    EXPECT_FALSE(w.mnuRedo->isEnabled());
    const pattern::Pattern before = windowState();

    GetParam().edit(*this);
    const pattern::Pattern after = windowState();
    ASSERT_NE(after, before) << "the edit changed nothing";
    EXPECT_EQ(edits().steps().size(), 1u);
    EXPECT_EQ(text(w.mnuUndo), QStringLiteral("Undo ") + QLatin1String(GetParam().label));
    EXPECT_TRUE(w.mnuUndo->isEnabled());

    w.mnuUndo->trigger();
    EXPECT_EQ(windowState(), before);
    EXPECT_FALSE(w.mnuUndo->isEnabled());
    EXPECT_EQ(text(w.mnuRedo), QStringLiteral("Redo ") + QLatin1String(GetParam().label));
    EXPECT_TRUE(w.mnuRedo->isEnabled());

    w.mnuRedo->trigger();
    EXPECT_EQ(windowState(), after);
    EXPECT_FALSE(w.mnuRedo->isEnabled());
    EXPECT_EQ(text(w.mnuRedo), QStringLiteral("Redo"));
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front().toStdString();
}

// gtest allows letters, digits and underscores in these names, so "Change Master Volume" becomes
// ChangeMasterVolume.
INSTANTIATE_TEST_SUITE_P(Kinds, EachEdit, ::testing::ValuesIn(Edits), [](const auto& info) {
    return QString::fromLatin1(info.param.label).remove(QLatin1Char(' ')).toStdString();
});

TEST_F(Undo, TheMastersStepPutsBackAllEightVolumesItOverwrote) {
    startEditing();
    auto& w = window();
    // Moving the master sets every channel's slider to the master's own value, which loses the old
    // levels, so its step has to remember them. They are recorded here by control number before
    // the move.
    std::map<int16_t, int> volumes;
    for (const int16_t c : ui::Matrix::Channels) volumes[c] = w.hsbVolume[c]->Value();
    for (int i = 0; i < 3; ++i) wheel(w.VScroll1, 1);  // one burst of the wheel, up from 0
    for (const int16_t c : ui::Matrix::Channels) ASSERT_EQ(w.hsbVolume[c]->Value(), w.VScroll1->Value());
    ASSERT_EQ(edits().steps().size(), 1u);
    w.mnuUndo->trigger();
    EXPECT_EQ(w.VScroll1->Value(), 0);
    for (const int16_t c : ui::Matrix::Channels) {
        EXPECT_EQ(w.hsbVolume[c]->Value(), volumes[c]) << c;
        // The slot plays at the slider's level again.
        EXPECT_EQ(program->sound().Slots[c].Buffer->GetVolume(), DX7Sound::VolumeForLevel(volumes[c])) << c;
    }
}

TEST_F(Undo, NormalPansStepPutsBackEveryPanAndTheRandomMode) {
    startEditing();
    auto& w = window();
    w.Option1->click();
    w.cmdBuffer[1]->click();  // Random Pan draws channel 1 a pan
    const pattern::Pattern drawn = windowState();
    // The mode and the pans change in one click, so one Undo must restore both. What it restores
    // includes the pan that was drawn, although the draw itself made no step.
    w.Option2->click();
    for (const int16_t c : ui::Matrix::Channels) ASSERT_EQ(w.hsbPan[c]->Value(), 50);
    w.mnuUndo->trigger();
    EXPECT_EQ(windowState(), drawn);
    EXPECT_TRUE(w.Option1->isChecked());
    EXPECT_FALSE(w.Option2->isChecked());
    // The history held two steps, one for each Option click. The cmdBuffer click between them made
    // none, so this second Undo already reaches the start mode, with the drawn pan left in place.
    w.mnuUndo->trigger();  // Random Pan off again: neither button selected, as at start
    EXPECT_FALSE(w.Option1->isChecked());
    EXPECT_FALSE(w.Option2->isChecked());
    EXPECT_EQ(w.hsbPan[1]->Value(), drawn.channels[1].pan) << "a pan Random Pan drew is no edit to undo";
}

TEST_F(Undo, ADragOrABurstIsOneStepAndAPauseOrANewDragStartsAnother) {
    startEditing();
    auto& w = window();
    ui::ScrollBar* volume = w.hsbVolume[3];
    // Gets one entry per step after the start value, so walking back through Undo must show the
    // same eight values in reverse.
    std::vector<int> values{volume->Value()};  // the slider's value after each step
    drag(volume, {70, 60, 50, 40});
    values.push_back(volume->Value());
    clockMs += 5000;  // a slow drag is still one drag, and a new drag is a new step
    drag(volume, {30, 20});
    values.push_back(volume->Value());
    EXPECT_EQ(edits().steps().size(), 2u);
    // The keys fall at 0, 0.5, 1, 1.5 and 2 gaps, so the last comes two full gaps after the first
    // and still joins the burst: the pause is measured from the previous change, not from the
    // burst's start. The first key follows the drag with no time between them and yet opens a step
    // of its own, the third.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(volume, Qt::Key_Right);
        clockMs += edit::EditHistory::BurstGapMs / 2;
    }
    values.push_back(volume->Value());
    EXPECT_EQ(edits().steps().size(), 3u) << "keys half a second apart are one burst";
    clockMs += edit::EditHistory::BurstGapMs + 1;
    wheel(volume, 1);
    values.push_back(volume->Value());
    EXPECT_EQ(edits().steps().size(), 4u) << "a pause ends the burst";
    // Another control between two key presses ends the burst too.
    clockMs += edit::EditHistory::BurstGapMs + 1;
    QTest::keyClick(volume, Qt::Key_Right);
    values.push_back(volume->Value());
    // The clock does not move around this click, so the edit to another control is what separates
    // the two key presses. The click leaves the volume alone, which is why the same value is
    // recorded twice.
    w.Command1[1]->click();
    values.push_back(volume->Value());
    QTest::keyClick(volume, Qt::Key_Right);
    values.push_back(volume->Value());
    EXPECT_EQ(edits().steps().size(), 7u);

    std::vector<int> seen{volume->Value()};
    while (w.mnuUndo->isEnabled()) {
        w.mnuUndo->trigger();
        seen.push_back(volume->Value());
    }
    std::reverse(values.begin(), values.end());
    EXPECT_EQ(seen, values);
}

TEST_F(Undo, ATempoTypedInTheTempoWindowIsOneStep) {
    startEditing();
    auto& w = window();
    w.mnuTempo->trigger();
    sequencer::TempoDialog* tempo = program->tempoDialog();
    ASSERT_NE(tempo, nullptr);
    tempo->bpm->setValue(200);  // typed figure by figure: one burst
    tempo->bpm->setValue(210);
    ASSERT_NE(w.HScroll1->Value(), 100);
    EXPECT_EQ(edits().steps().size(), 1u);
    EXPECT_EQ(text(w.mnuUndo), QStringLiteral("Undo Change Tempo"));
    w.mnuUndo->trigger();
    // Slider position 100 is the start tempo of 140. Going back there, not to the 200 passed on
    // the way, shows that both values fell into one step.
    EXPECT_EQ(w.HScroll1->Value(), 100);
    EXPECT_EQ(w.Label1[0]->text(), QStringLiteral("Tempo : 140"));
    tempo->reject();
}

TEST_F(Undo, ATempoSetFromOutsideIsNoStepButIsKeptAndLaterStepsStartFromIt) {
    startEditing();
    auto& w = window();
    int changes = 0;
    QObject::connect(&edits(), &edit::EditHistory::changed, [&] { ++changes; });
    // outsideChange runs the given change so that it is not recorded as an edit, yet changed is
    // still emitted, once, which lets the new tempo be kept.
    edits().outsideChange([&] { w.HScroll1->setValue(120); });
    EXPECT_EQ(edits().steps().size(), 0u) << "a tempo shared by another program became an edit";
    EXPECT_FALSE(w.mnuUndo->isEnabled());
    EXPECT_EQ(changes, 1) << "the pattern's change is not told, so it would not be kept";
    // The user's next tempo edit, undone, goes back to the tempo from outside, not to the start's.
    EditFixture::wheel(w.HScroll1, -3);
    ASSERT_NE(w.HScroll1->Value(), 120);
    w.mnuUndo->trigger();
    EXPECT_EQ(w.HScroll1->Value(), 120);
}

TEST_F(Undo, AnEditAfterAnUndoDropsWhatCouldBeRedone) {
    startEditing();
    auto& w = window();
    w.Command1[1]->click();
    w.Command1[2]->click();
    w.mnuUndo->trigger();
    ASSERT_TRUE(w.mnuRedo->isEnabled());
    // The click on button 2 has been undone and could still be redone. This new click drops it for
    // good and leaves the clicks on buttons 1 and 3, hence a size of two.
    w.Command1[3]->click();
    EXPECT_FALSE(w.mnuRedo->isEnabled());
    EXPECT_EQ(edits().steps().size(), 2u);
    w.mnuUndo->trigger();
    w.mnuUndo->trigger();
    EXPECT_EQ(w.Command1[1]->BackColor(), ui::Blue);
    EXPECT_EQ(w.Command1[2]->BackColor(), ui::Blue);
    EXPECT_EQ(w.Command1[3]->BackColor(), ui::Blue);
}

TEST_F(Undo, KeepsAThousandStepsAndDropsTheOldest) {
    startEditing();
    auto& w = window();
    // With a limit of 1000 there are 1003 clicks, and the first three fall on buttons 1, 2 and 3.
    // Their steps are pushed out of the history, so undoing everything else leaves just those
    // three yellow. The clicks share one clock time and still count singly, as toggles do not join
    // a burst.
    const int limit = edit::UndoLimit;
    ASSERT_GE(limit, 1000);
    // limit + 3 toggles of steps 1..31 of row 8, each one step.
    for (int i = 0; i < limit + 3; ++i) w.Command11[1 + i % 31]->click();
    const pattern::Pattern last = windowState();
    EXPECT_EQ(edits().steps().size(), static_cast<std::size_t>(limit));
    int undone = 0;
    while (w.mnuUndo->isEnabled()) {
        w.mnuUndo->trigger();
        ++undone;
    }
    EXPECT_EQ(undone, limit);
    // What is left is the state after the three oldest toggles.
    for (int k = 1; k < 32; ++k) EXPECT_EQ(w.Command11[k]->BackColor(), k <= 3 ? ui::Yellow : ui::Blue) << k;
    while (w.mnuRedo->isEnabled()) w.mnuRedo->trigger();
    EXPECT_EQ(windowState(), last);
}

TEST_F(Undo, NothingPlaysWhileTheWindowIsSetBackOrForward) {
    startEditing();
    auto& w = window();
    // Running all the kinds in a row gives Undo and Redo a history in which any of them might
    // start a sound while the window is set.
    for (const EditCase& c : Edits) c.edit(*this);
    w.Option1->click();  // Random Pan, then Normal Pan: the click that centres every pan
    w.Option2->click();
    renderUntilQuiet();  // the double click auditioned its file
    ASSERT_FALSE(anySlotPlaying());
    while (w.mnuUndo->isEnabled()) w.mnuUndo->trigger();
    EXPECT_FALSE(anySlotPlaying()) << "an undo played a sound";
    while (w.mnuRedo->isEnabled()) w.mnuRedo->trigger();
    EXPECT_FALSE(anySlotPlaying()) << "a redo played a sound";
    // The slot status covers slots 0 to 30. The rendered output has to be exact silence too, which
    // would also catch a sound from elsewhere.
    const std::vector<float> heard = sound.device->render(4800);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](float v) { return v == 0.0f; }));
}

TEST_F(Undo, WhileTheLoopRunsAnUndoTakesEffectFromTheNextStep) {
    startEditing();
    auto& w = window();
    w.Command12->click();
    // Calling the timer's handler directly moves the loop one step per call, so the test does not
    // depend on real time.
    program->clock().Timer1_Timer();  // step 0 played; the playhead is on step 1
    w.Command10[1]->click();          // row 7 (channel 10) on step 1
    w.mnuUndo->trigger();
    program->clock().Timer1_Timer();  // step 1
    EXPECT_NE(program->sound().SlotStatus(10), audio::StatusPlaying) << "the undone step played";
    w.mnuRedo->trigger();  // step 1 again on the next round
    // Steps 2 to 31 are 30 calls and finish the round of 32. Rendering until quiet afterwards
    // makes sure that a slot found playing was started by the calls that follow.
    for (int k = 2; k < 32; ++k) program->clock().Timer1_Timer();
    renderUntilQuiet();
    program->clock().Timer1_Timer();  // step 0
    program->clock().Timer1_Timer();  // step 1
    EXPECT_EQ(program->sound().SlotStatus(10), audio::StatusPlaying) << "the redone step did not play";
    w.Command13->click();
}

TEST_F(Undo, TheKeysUndoAndRedoFromAnywhereInTheWindow) {
    startEditing();
    auto& w = window();
    w.show();
    w.activateWindow();
    // Shortcuts work in the active window, so the key presses below could go unanswered if the
    // window system had not activated it yet.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.Command2[6]->click();
    // The keys go to a list and then to a slider: neither may swallow them before the menu's
    // shortcuts see them.
    w.List1[1]->setFocus();
    QTest::keyClick(w.List1[1], Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.Command2[6]->BackColor(), ui::Blue);
    QTest::keyClick(w.List1[1], Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.Command2[6]->BackColor(), ui::Yellow);
    QTest::keyClick(w.hsbPan[0], Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.Command2[6]->BackColor(), ui::Blue);
    QTest::keyClick(w.hsbPan[0], Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(w.Command2[6]->BackColor(), ui::Yellow);
    w.hide();
}

TEST_F(Undo, TheStartSequenceIsNoStepAndTheMenuSitsBetweenFileAndHelp) {
    startEditing();
    auto& w = window();
    EXPECT_EQ(edits().steps().size(), 0u);
    const QList<QAction*> menus = w.menuBar()->actions();
    ASSERT_GE(menus.size(), 3);
    EXPECT_EQ(menus[0]->menu(), w.m);
    EXPECT_EQ(menus[1]->menu(), w.mnuEdit);
    EXPECT_EQ(menus.back()->menu(), w.mnuh);
    EXPECT_EQ(w.mnuUndo->shortcut(), QKeySequence(QStringLiteral("Ctrl+Z")));
    // The order counts: a menu shows an action's first shortcut, so Ctrl+Shift+Z is the one
    // displayed.
    EXPECT_EQ(w.mnuRedo->shortcuts(), (QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+Shift+Z")),
                                                           QKeySequence(QStringLiteral("Ctrl+Y"))}));
}

}  // namespace
