// The export that guides: the lengths it will write, shown before; the file name it suggests; and
// what it says it wrote.
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <sndfile.h>

#include "pattern/export_dialog.h"
#include "pattern/export_length.h"
#include "pattern/loop_export.h"
#include "pattern_fixture.h"

namespace {

using pattern::Pattern;

// A tone that is loud to its last frame, so that the file ends exactly where the sound does.
void writeTone(const QString& path, int rate, int frames) {
    // The sine's last values may come near zero: its end is made loud whatever the phase.
    std::vector<float> tone = testsupport::sine(rate, 1, 441.0, 0.5, frames);
    for (int i = std::max(0, frames - 8); i < frames; ++i) tone[static_cast<std::size_t>(i)] = 0.5f;
    ASSERT_TRUE(testsupport::writeWav(path.toStdString(), rate, 1, tone));
}

struct ExportLengths : ::testing::Test {
    QTemporaryDir sound, out;
    Pattern p;

    ExportLengths() {
        writeTone(sound.filePath("short.wav"), 48000, 4800);  // 0.1 s
        writeTone(sound.filePath("long.wav"), 22050, 66150);  // 3 s at another rate
        for (std::size_t r = 0; r < p.channels.size(); ++r) {
            p.channels[r].samples = QStringList{QStringLiteral("short.wav"), QStringLiteral("long.wav")};
            p.channels[r].selected = 0;
        }
        p.tempo = 100;  // 41 ms steps: a loop of 62976 frames
    }

    int64_t exported(int loops) {
        const QString file = out.filePath(QStringLiteral("l%1.wav").arg(loops));
        const pattern::ExportResult result =
            pattern::exportLoop(pattern::ExportRequest{p, sound.path(), loops, mixer::RandomSource().copy()}, file);
        EXPECT_TRUE(result.ok()) << result.problem.toStdString();
        return result.frames;
    }
};

TEST_F(ExportLengths, TheLengthWorkedOutBeforeIsTheLengthTheExportWrites) {
    const struct {
        const char* what;
        std::vector<std::pair<std::size_t, int>> cells;     // (row, step)
        std::vector<std::pair<std::size_t, int>> longRows;  // rows playing long.wav
        int loops;
    } cases[] = {
        {"a short sound at the end rings past the loop", {{0, 0}, {0, 31}}, {}, 1},
        {"short sounds that end within the loop: no tail", {{0, 0}, {2, 8}}, {}, 3},
        {"a long sound early in the loop rings on past its end", {{1, 4}, {0, 31}}, {{1, 0}}, 2},
        {"a long sound on its channel's last step, cutting the one before", {{1, 0}, {1, 28}}, {{1, 0}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto& channel : p.channels) {
            channel.steps = {};
            channel.selected = 0;
        }
        for (const auto& [row, step] : c.cells) p.channels[row].steps[static_cast<std::size_t>(step)] = true;
        for (const auto& [row, _] : c.longRows) p.channels[row].selected = 1;
        const pattern::ExportLength length = pattern::exportLength(p, sound.path(), c.loops);
        EXPECT_EQ(length.loopFrames, 32 * 41 * 48);
        EXPECT_EQ(length.loopsFrames, c.loops * 32 * 41 * 48);
        // The resampled sound may end a frame or two off the rounded figure; the display shows ms.
        EXPECT_NEAR(static_cast<double>(length.totalFrames()), static_cast<double>(exported(c.loops)), 2.0);
    }
}

TEST_F(ExportLengths, TheTailStopsAtTheExportsLimitAndUnreadableSamplesAddNone) {
    p.channels[0].steps[0] = true;
    p.channels[0].samples = QStringList{QStringLiteral("ghost.wav")};
    EXPECT_EQ(pattern::exportLength(p, sound.path(), 1).tailFrames, 0);
    // A sample of 65 s at a low rate (a small file) rings on past the limit: its tail is cut there.
    ASSERT_TRUE(testsupport::writeWav(sound.filePath("very long.wav").toStdString(), 1000, 1,
                                      std::vector<float>(65000, 0.25f)));
    p.channels[0].samples = QStringList{QStringLiteral("very long.wav")};
    EXPECT_EQ(pattern::exportLength(p, sound.path(), 1).tailFrames, int64_t{pattern::MaxTailSeconds} * 48000);
}

TEST(ExportLengthText, OneLoopAndTheWholeFileWithItsRingingSounds) {
    const pattern::ExportLength oneLoop{62976, 62976, 4800};
    EXPECT_EQ(
        pattern::exportLengthText(oneLoop, 1),
        QStringLiteral("One loop lasts 1.312 s; the file will last 1.412 s: 1 loop and 0.100 s of sounds ringing on."));
    EXPECT_EQ(pattern::exportLengthText(oneLoop, 3),
              QStringLiteral(
                  "One loop lasts 1.312 s; the file will last 4.036 s: 3 loops and 0.100 s of sounds ringing on."));
    EXPECT_EQ(pattern::exportLengthText(pattern::ExportLength{62976, 62976, 0}, 2),
              QStringLiteral("One loop lasts 1.312 s; the file will last 2.624 s."));
}

TEST_F(ExportLengths, TheLoopsQuestionShowsTheLengthsForTheCountTyped) {
    p.channels[0].steps[31] = true;  // 0.1 s from the loop's last step: 59 ms ring on
    pattern::ExportLoopsDialog dialog(p, sound.path());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Export Loop as WAV"));
    EXPECT_EQ(dialog.loops(), 1);
    EXPECT_EQ(
        dialog.lengths->text(),
        QStringLiteral("One loop lasts 1.312 s; the file will last 1.371 s: 1 loop and 0.059 s of sounds ringing on."));
    dialog.count->setValue(10);
    EXPECT_EQ(dialog.lengths->text(),
              QStringLiteral(
                  "One loop lasts 1.312 s; the file will last 13.179 s: 10 loops and 0.059 s of sounds ringing on."));
    // Return takes the count.
    QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(dialog.count, Qt::Key_Return); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.loops(), 10);
}

using ExportGuide = PatternFixture;

TEST_F(ExportGuide, TheFileNameStartsAsThePatternsNameInItsFolderAndTheProgramSaysWhatItWrote) {
    QString asked;
    pattern::PatternActions::Dialogs dialogs;
    dialogs.openPattern = [this](const QString&) { return openAnswer; };
    dialogs.exportLoops = [this] { return loopsAnswer; };
    dialogs.exportFile = [&](const QString& start) {
        asked = start;
        return exportAnswer;
    };
    program = std::make_unique<app::Program>(app::Program::Options{
        [this] { ++splashShown; }, folder.path(), std::move(dialogs), sound.opener(), messages.handlers()});
    program->Form_Load();

    // No pattern file yet: the chooser starts in the home folder, as Open and Save do.
    exportAnswer.clear();
    window().mnuExport->trigger();
    EXPECT_EQ(asked, QDir::homePath());

    QDir(files.path()).mkpath(QStringLiteral("songs"));
    const QString song = path(QStringLiteral("songs/my.song.quillora"));
    ASSERT_EQ(pattern::writePatternFile(song, pattern::readWindow(window())), QString());
    ASSERT_TRUE(program->patterns().open(song));
    messages.texts.clear();
    exportAnswer = path(QStringLiteral("songs/my.song.wav"));
    loopsAnswer = 2;
    window().mnuExport->trigger();
    EXPECT_EQ(asked, path(QStringLiteral("songs/my.song.wav")));
    SF_INFO info{};
    SNDFILE* wav = sf_open(exportAnswer.toUtf8().constData(), SFM_READ, &info);
    ASSERT_TRUE(wav);
    sf_close(wav);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(
        messages.texts[0],
        QStringLiteral("Exported 2 loops (%1 in all) to %2.").arg(pattern::secondsText(info.frames), exportAnswer));
}

}  // namespace
