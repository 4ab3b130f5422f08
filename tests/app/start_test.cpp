// The start sequence and the end of the program.
#include <QDir>

#include "program_fixture.h"
#include "platform/platform.h"

namespace {

using StartSequence = ProgramFixture;

// Checks the state after Form_Load: default tempo shown, timer set but stopped, marker on the
// first column, samples listed and selected, slots loaded but silent.
TEST_F(StartSequence, NormalStartLeavesTheWindowReadyToPlay) {
    startProgram();
    auto& w = window();
    EXPECT_EQ(splashShown, 1);
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(w.Label1[0]->text(), QStringLiteral("Tempo : 140"));
    EXPECT_EQ(w.Timer1->Interval(), 41);
    EXPECT_FALSE(w.Timer1->Enabled());
    EXPECT_TRUE(w.Line1[0]->Visible());
    EXPECT_EQ(w.File1->Path(), folder.path());
    EXPECT_EQ(w.File1->Pattern(), QStringLiteral("*.wav"));
    EXPECT_EQ(program->sound().SoundFolder, folder.path() + "/");

    // Pairs of list index and the sample selected in it. The names are those of the bundled kit,
    // so a change to the kit or to the default selections has to be repeated here.
    const std::pair<int16_t, const char*> selections[] = {{0, "Beat2.wav"},   {1, "stab.wav"},  {2, "nowoman.wav"},
                                                          {3, "nowoman.wav"}, {8, "Beat1.wav"}, {9, "Beat2.wav"},
                                                          {10, "stab.wav"},   {11, "Beat1.wav"}};
    for (const auto& [list, name] : selections) EXPECT_EQ(w.List1[list]->Text(), QString::fromUtf8(name)) << list;
    // -1 is a list with nothing selected; not every list starts with a sample.
    EXPECT_EQ(w.List1[4]->ListIndex(), -1);

    ASSERT_EQ(program->sound().Slots.size(), 31u);
    for (const auto& slot : program->sound().Slots) {
        EXPECT_TRUE(slot.Loaded);
        ASSERT_TRUE(slot.Buffer);
        EXPECT_EQ(slot.Buffer->GetVolume(), -1500);
        EXPECT_NE(slot.Buffer->GetStatus(), audio::StatusPlaying);
    }
}

// The file is removed before the start because the slots are filled during Form_Load. All 31 slots
// want the same sample, yet one message has to do for them; they exist but stay unloaded.
TEST_F(StartSequence, MissingDefaultSampleIsReportedOnceAndSlotsStayEmpty) {
    QFile::remove(folder.file("Beat1.wav"));
    startProgram();
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], QStringLiteral("Error can't find file: ") + folder.file("Beat1.wav"));
    ASSERT_EQ(program->sound().Slots.size(), 31u);
    for (const auto& slot : program->sound().Slots) EXPECT_FALSE(slot.Loaded);
    // The folder itself is readable, so the remaining samples are still listed.
    EXPECT_GT(window().File1->count(), 0);
}

// Here the folder is missing, so the single message names the folder and does not go on to
// complain about the default sample. The slots are created all the same, unloaded.
TEST_F(StartSequence, MissingSampleFolderIsReportedOnceAndTheFileListIsEmpty) {
    const QString missing = folder.path() + "/nothing-here";
    makeProgram(missing);
    program->Form_Load();
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], QStringLiteral("Error can't find folder: ") + missing);
    EXPECT_EQ(window().File1->count(), 0);
    ASSERT_EQ(program->sound().Slots.size(), 31u);
    for (const auto& slot : program->sound().Slots) EXPECT_FALSE(slot.Loaded);
}

// The opener returns a null device, which stands for a machine without sound. The options are
// filled by position, so a new field in the middle of Options would shift the opener and the
// handlers.
TEST_F(StartSequence, NoSoundDeviceGivesOneMessageAndEndsBeforeTheWindowShows) {
    program = std::make_unique<app::Program>(app::Program::Options{[this] { ++splashShown; },
                                                                   folder.path(),
                                                                   {},
                                                                   [] { return std::unique_ptr<audio::Device>(); },
                                                                   messages.handlers()});
    // The end of the program reaches the test as an exception, so the Program object survives and
    // can be examined afterwards.
    EXPECT_THROW(program->start(), platform::ProgramEnded);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0],
              QStringLiteral("Unable to start DirectSound. Check to see that your sound card is properly installed"));
    EXPECT_FALSE(window().isVisible());
    // Empty, unlike the 31 unloaded slots after a missing sample: the start stops before any slot
    // is made.
    EXPECT_TRUE(program->sound().Slots.empty());
}

TEST_F(StartSequence, QuitEndsTheProgramAtOnce) {
    // File > Quit through its access keys is driven on the real program by the end-to-end test;
    // here the handler is called directly, since the end must not unwind through Qt's signals.
    startProgram();
    // With the timer on, Quit is tried while the loop is running.
    window().Timer1->setEnabled(true);
    EXPECT_THROW(program->m11_Click(), platform::ProgramEnded);
}

}  // namespace
