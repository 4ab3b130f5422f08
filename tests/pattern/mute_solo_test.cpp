// Mute and solo: a muted row's steps do not play, a solo plays only the soloed rows, "T" always
// plays; the menu's check marks and the shade over a silent row's steps; the pattern file's keys
// and the export.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "pattern/loop_export.h"
#include "pattern_fixture.h"

namespace {

using MuteSolo = PatternFixture;

struct PlayCase {
    const char* what;
    std::vector<int> muted, soloed;  // rows, 0 = top
    std::vector<int> plays;          // the rows a column of eight active cells plays
};

TEST_F(MuteSolo, ATickPlaysOnlyTheRowsThatAreNeitherMutedNorOutsideASolo) {
    const PlayCase cases[] = {
        {"nothing set", {}, {}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"row 1 muted", {0}, {}, {1, 2, 3, 4, 5, 6, 7}},
        {"row 4 soloed", {}, {3}, {3}},
        {"two solos, one of them muted", {4}, {1, 4}, {1}},
        {"every row muted", {0, 1, 2, 3, 4, 5, 6, 7}, {}, {}},
    };
    for (const PlayCase& c : cases) {
        startPatternProgram();
        auto& w = window();
        const auto rows = w.rows();
        for (std::size_t r = 0; r < rows.size(); ++r)
            if ((*rows[r])[0]->BackColor() != ui::Yellow) (*rows[r])[0]->click();
        for (int r : c.muted) w.mnuMute[r]->trigger();
        for (int r : c.soloed) w.mnuSolo[r]->trigger();
        program->clock().Timer1_Timer();  // column 0
        std::vector<int> played;
        for (int r = 0; r < 8; ++r)
            if (program->sound().SlotStatus(ui::Matrix::Channels[r]) == audio::StatusPlaying) played.push_back(r);
        EXPECT_EQ(played, c.plays) << c.what;
        for (int r = 0; r < 8; ++r) {
            EXPECT_EQ(w.rowShade[r]->isVisibleTo(&w), std::find(c.plays.begin(), c.plays.end(), r) == c.plays.end())
                << c.what << " row " << r;
        }
    }
}

TEST_F(MuteSolo, TAlwaysPlays) {
    startPatternProgram();
    auto& w = window();
    w.mnuMute[2]->trigger();
    w.mnuSolo[5]->trigger();
    QTest::mouseClick(w.cmdBuffer[2], Qt::LeftButton);  // row 3: muted and outside the solo
    EXPECT_EQ(program->sound().SlotStatus(2), audio::StatusPlaying);
}

TEST_F(MuteSolo, TheKeysSetThemWithCheckMarksAndAnUnmutedWindowLooksAsBefore) {
    startPatternProgram();
    auto& w = window();
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    for (int r = 0; r < 8; ++r) {
        EXPECT_TRUE(w.mnuMute[r]->isCheckable());
        EXPECT_FALSE(w.mnuMute[r]->isChecked());
        EXPECT_FALSE(w.mnuSolo[r]->isChecked());
        EXPECT_FALSE(w.rowShade[r]->isVisible()) << "a shade shows with nothing muted";
        EXPECT_EQ(w.mnuMute[r]->shortcut(), QKeySequence(QStringLiteral("Ctrl+%1").arg(r + 1)));
        EXPECT_EQ(w.mnuSolo[r]->shortcut(), QKeySequence(QStringLiteral("Alt+%1").arg(r + 1)));
    }
    w.hsbVolume[0]->setFocus();
    QTest::keyClick(w.hsbVolume[0], Qt::Key_2, Qt::ControlModifier);
    EXPECT_TRUE(w.mnuMute[1]->isChecked());
    EXPECT_TRUE(w.rowShade[1]->isVisible());
    EXPECT_FALSE(w.rowShade[0]->isVisible());
    // The shade lies over the row's steps, and a click still reaches them.
    for (ui::GraphicButton* step : *w.rows()[1])
        EXPECT_TRUE(w.rowShade[1]->geometry().contains(step->geometry())) << step->objectName().toStdString();
    EXPECT_EQ(w.rowShade[1]->parentWidget()->childAt(w.Command2[7]->geometry().center()), w.Command2[7]);

    QTest::keyClick(w.List1[8], Qt::Key_3, Qt::AltModifier);
    EXPECT_TRUE(w.mnuSolo[2]->isChecked());
    for (int r = 0; r < 8; ++r) EXPECT_EQ(w.rowShade[r]->isVisible(), r != 2) << r;
    QTest::keyClick(w.List1[8], Qt::Key_3, Qt::AltModifier);
    QTest::keyClick(w.List1[8], Qt::Key_2, Qt::ControlModifier);
    for (int r = 0; r < 8; ++r) EXPECT_FALSE(w.rowShade[r]->isVisible()) << r;
    w.hide();
}

TEST_F(MuteSolo, PatternsKeepThemAndOlderFilesOpenUnmuted) {
    startPatternProgram();
    auto& w = window();
    saveAnswer = path(QStringLiteral("plain.quillora"));
    w.mnuSaveAs->trigger();
    EXPECT_FALSE(readAll(saveAnswer).contains("\"mute\"")) << "no new keys when nothing is muted or soloed";
    EXPECT_FALSE(readAll(saveAnswer).contains("\"solo\""));

    w.mnuMute[1]->trigger();
    w.mnuSolo[6]->trigger();
    saveAnswer = path(QStringLiteral("muted.quillora"));
    w.mnuSaveAs->trigger();
    const QJsonArray channels = QJsonDocument::fromJson(readAll(saveAnswer)).object()["channels"].toArray();
    for (int r = 0; r < 8; ++r) {
        const QJsonObject c = channels[r].toObject();
        EXPECT_EQ(c.contains("mute"), r == 1) << r;
        EXPECT_EQ(c.contains("solo"), r == 6) << r;
    }
    EXPECT_EQ(channels[1].toObject()["mute"], QJsonValue(true));

    // A file without the keys (as older versions write) opens with every row playing ...
    openAnswer = path(QStringLiteral("plain.quillora"));
    w.mnuOpen->trigger();
    for (int r = 0; r < 8; ++r) EXPECT_TRUE(w.rowPlays(r)) << r;
    // ... and one with them brings them back, check marks and shades included.
    openAnswer = path(QStringLiteral("muted.quillora"));
    w.mnuOpen->trigger();
    EXPECT_TRUE(w.mnuMute[1]->isChecked());
    EXPECT_TRUE(w.mnuSolo[6]->isChecked());
    EXPECT_TRUE(w.rowShade[0]->isVisibleTo(&w));
    EXPECT_FALSE(w.rowShade[6]->isVisibleTo(&w));
    // Undoing the open puts them back as they were.
    w.mnuUndo->trigger();
    for (int r = 0; r < 8; ++r) EXPECT_TRUE(w.rowPlays(r)) << r;
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(MuteSolo, AFlagThatIsNotTrueOrFalseIsRefused) {
    pattern::Pattern p;
    QJsonObject root = QJsonDocument::fromJson(pattern::toJson(p)).object();
    QJsonArray channels = root["channels"].toArray();
    QJsonObject row2 = channels[1].toObject();
    row2["mute"] = 1;
    channels[1] = row2;
    root["channels"] = channels;
    const pattern::ReadResult read = pattern::fromJson(QJsonDocument(root).toJson());
    EXPECT_FALSE(read.pattern);
    EXPECT_EQ(read.problem, QStringLiteral("row 2: \"mute\" must be true or false"));
}

TEST_F(MuteSolo, TheWindowMarksAMuteAsAnUnsavedChange) {
    startPatternProgram();
    auto& w = window();
    saveAnswer = path(QStringLiteral("song.quillora"));
    w.mnuSaveAs->trigger();
    w.mnuMute[4]->trigger();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("song.quillora* - Quillora"));
    EXPECT_TRUE(program->session().keepPending());
    w.mnuMute[4]->trigger();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("song.quillora - Quillora"));
}

// The export plays what the loop plays: a muted row, or one outside a solo, exports as silence,
// the same frames as a pattern whose row has no steps at all.
TEST_F(MuteSolo, TheExportHonoursThem) {
    startPatternProgram();
    pattern::Pattern p = windowState();
    for (auto& c : p.channels) c.steps.fill(false);
    for (std::size_t r = 0; r < p.channels.size(); ++r) p.channels[r].steps[r * 4] = true;
    auto render = [&](const pattern::Pattern& pattern) {
        std::vector<float> frames;
        const pattern::ExportResult result =
            pattern::renderLoop({pattern, folder.path(), 1, mixer::RandomEngine(3)}, [&](const float* f, int count) {
                frames.insert(frames.end(), f, f + 2 * count);
                return true;
            });
        EXPECT_TRUE(result.ok()) << result.problem.toStdString();
        return frames;
    };
    pattern::Pattern muted = p, silent = p;
    muted.channels[0].muted = true;
    muted.channels[5].muted = true;
    silent.channels[0].steps.fill(false);
    silent.channels[5].steps.fill(false);
    EXPECT_EQ(render(muted), render(silent));
    EXPECT_NE(render(muted), render(p));

    pattern::Pattern soloed = p, alone = p;
    soloed.channels[2].solo = true;
    soloed.channels[7].solo = true;
    for (std::size_t r : {0, 1, 3, 4, 5, 6}) alone.channels[r].steps.fill(false);
    EXPECT_EQ(render(soloed), render(alone));

    // A muted row's sample is not needed: a missing one does not stop the export.
    pattern::Pattern gone = muted;
    gone.channels[0].samples = QStringList{QStringLiteral("gone.wav")};
    gone.channels[0].selected = 0;
    EXPECT_EQ(render(gone), render(silent));
}

}  // namespace
