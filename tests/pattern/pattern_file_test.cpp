// Pattern files through the window: a round trip of every kind of control, opening while the loop
// plays, bad files that change nothing, missing samples, and saves that never lose the old file.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QScreen>
#include <QApplication>
#include <QProgressDialog>
#include <QTimer>
#include <cmath>
#include <sndfile.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "pattern_fixture.h"
#include "pattern/loop_export.h"

namespace {

using PatternFiles = PatternFixture;
using pattern::PanMode;

// The levels each channel's slot holds, as the change handlers left them.
std::vector<std::pair<int32_t, int32_t>> slotLevels(DX7Sound& sound) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const int16_t c : ui::Matrix::Channels) {
        const auto& b = sound.Slots.at(c).Buffer;
        // A slot without a buffer is recorded as the pair 1, 1, so a snapshot keeps one entry per
        // channel and two snapshots can be compared position by position.
        out.emplace_back(b ? b->GetVolume() : 1, b ? b->GetPan() : 1);
    }
    return out;
}

// Sets a value in every kind of control, each as a user would.
void setEveryKindOfControl(ui::Matrix& w, PanMode mode) {
    // PanMode::None clicks neither button and leaves the mode as it is, so the None case depends
    // on a window that has just been started.
    if (mode == PanMode::Random) w.Option1->click();
    if (mode == PanMode::Normal) w.Option2->click();
    w.HScroll1->setValue(150);
    w.VScroll1->setValue(40);
    int i = 0;
    for (const int16_t c : ui::Matrix::Channels) {
        // Each row gets its own numbers: volumes run 3, 14, 25 and so on, pans 97, 84, 71. A row
        // restored into its neighbour, or volume swapped with pan, therefore shows up in the
        // comparison.
        w.hsbVolume[c]->setValue(3 + 11 * i);
        w.hsbPan[c]->setValue(97 - 13 * i);
        ++i;
    }
    // Set after the loop so that the loop cannot overwrite it. 100 is the top of the range that
    // the reader accepts for a pan.
    w.hsbPan[9]->setValue(100);
    w.List1[2]->AddItem(QStringLiteral("kick.wav"));
    // Index 4 is the entry just added, as the round trip test confirms by finding kick.wav at
    // samples[4]. The selection thus depends on an item that a fresh window does not have.
    w.List1[2]->setListIndex(4);
    // -1 means that nothing is selected, a state the file must carry as well as a real index.
    w.List1[8]->setListIndex(-1);
    w.List1[4]->AddItem(QStringLiteral("snare.wav"));
    w.List1[4]->setListIndex(4);
    w.Command1[0]->click();    // off
    w.Command3[5]->click();    // on
    w.Command11[31]->click();  // on
    w.Command9[17]->click();   // on
}

// Each pan mode goes through two programs: the first sets the controls and saves, the second
// starts fresh and opens the file. Both the window's state and the slots' levels are compared,
// because controls could look right without their change handlers having run.
TEST_F(PatternFiles, RoundTripRestoresEveryControlAndTheLevelsReachTheSlots) {
    for (const PanMode mode : {PanMode::Random, PanMode::Normal, PanMode::None}) {
        startPatternProgram();
        setEveryKindOfControl(window(), mode);
        const pattern::Pattern saved = windowState();
        const auto levels = slotLevels(program->sound());
        saveAnswer = path("song.quillora");
        window().mnuSave->trigger();  // nothing saved yet: Save asks where, as Save As does
        ASSERT_EQ(saveAsked, 1);
        ASSERT_TRUE(QFile::exists(saveAnswer));

        // A human-readable document: the row's steps as text, the names as they are.
        const QJsonObject root = QJsonDocument::fromJson(readAll(saveAnswer)).object();
        EXPECT_EQ(root["format"].toString(), QStringLiteral("quillora-pattern"));
        EXPECT_EQ(root["version"].toInt(), 1);
        // The click on Command3[5] turned on the step with index 5 of row 2, hence five dots, one
        // x and 26 dots, 32 characters in all.
        EXPECT_EQ(root["channels"][2]["steps"].toString(), QStringLiteral(".....x.........................."));
        EXPECT_EQ(root["channels"][2]["samples"][4].toString(), QStringLiteral("kick.wav"));

        startPatternProgram();  // a fresh window in its start state
        // Without this difference the comparison after opening would prove nothing, since a window
        // that ignored the file would pass too.
        ASSERT_NE(windowState(), saved);
        openAnswer = saveAnswer;
        window().mnuOpen->trigger();
        EXPECT_EQ(windowState(), saved);
        EXPECT_EQ(slotLevels(program->sound()), levels) << "the change handlers did not run";
        EXPECT_EQ(window().Label1[0]->text(), QStringLiteral("Tempo : 90"));
        // The tempo value 150 gives a step of 91 ms. The other tests show the same offset of 59:
        // 120 gives 61 and 180 gives 121.
        EXPECT_EQ(window().Timer1->Interval(), 91);
        EXPECT_EQ(window().Option1->isChecked(), mode == PanMode::Random);
        EXPECT_EQ(window().Option2->isChecked(), mode == PanMode::Normal);
        EXPECT_EQ(window().List1[2]->Text(), QStringLiteral("kick.wav"));
        EXPECT_EQ(window().List1[8]->ListIndex(), -1);
        EXPECT_EQ(window().Command3[5]->BackColor(), ui::Yellow);
        EXPECT_EQ(window().Command1[0]->BackColor(), ui::Blue);
        EXPECT_TRUE(messages.texts.empty()) << messages.texts.front().toStdString();

        // Save now goes to the file opened, without asking.
        window().hsbVolume[0]->setValue(66);
        window().mnuSave->trigger();
        // The count is still 1 from the first save: the second program learned its file from Open,
        // so its Save does not ask.
        EXPECT_EQ(saveAsked, 1);
        ASSERT_TRUE(pattern::readPatternFile(saveAnswer).pattern);
        EXPECT_EQ(pattern::readPatternFile(saveAnswer).pattern->channels[0].volume, 66);
        // The fixture outlives the programs started in this loop, so the count must go back to 0
        // or the next mode would find 2 at its first check.
        saveAsked = 0;
    }
}

// The timer handler is called directly instead of waiting for the clock, so the test decides
// exactly which column is played before and after the file is opened.
TEST_F(PatternFiles, OpeningWhileThePatternPlaysGoesOnWithTheNewPatternAtTheNextStep) {
    startPatternProgram();
    pattern::Pattern next = windowState();
    // With the grid cleared, a channel that sounds on the next tick can only come from the single
    // step set below.
    for (auto& c : next.channels) c.steps.fill(false);
    next.channels[2].steps[1] = true;  // only channel 2, on step 1
    next.tempo = 120;
    const QString file = path("next.quillora");
    // writePatternFile returns an empty string on success and the problem as text otherwise.
    ASSERT_EQ(pattern::writePatternFile(file, next), QString());

    window().Command12->click();
    program->clock().Timer1_Timer();  // column 0
    ASSERT_TRUE(window().Line1[1]->Visible());
    ASSERT_TRUE(program->patterns().open(file));
    EXPECT_TRUE(window().Timer1->Enabled());
    EXPECT_TRUE(window().Line1[1]->Visible()) << "opening moved the playhead";
    EXPECT_EQ(window().Timer1->Interval(), 61);
    program->clock().Timer1_Timer();  // column 1, of the new pattern
    // Step 1 is on for channel 2 alone in the new pattern, so slot 2 playing and slot 1 silent
    // shows that the second tick read the new grid.
    EXPECT_EQ(program->sound().SlotStatus(2), audio::StatusPlaying);
    EXPECT_NE(program->sound().SlotStatus(1), audio::StatusPlaying);
    window().Command13->click();
}

// A valid document of the start pattern, changed by `edit`.
QByteArray edited(const std::function<void(QJsonObject&)>& edit) {
    pattern::Pattern p;
    for (std::size_t r = 0; r < p.channels.size(); ++r) {
        // The reader checks that each row carries the channel number expected at that position, so
        // the default rows need their indices before the document counts as valid.
        p.channels[r].index = pattern::ChannelIndices[r];
        // Two samples make -1..1 the valid range for "selected", which the case with a selection
        // of 2 relies on.
        p.channels[r].samples = QStringList{QStringLiteral("Beat1.wav"), QStringLiteral("Beat2.wav")};
        p.channels[r].selected = 0;
    }
    // The edit works on parsed JSON rather than on the Pattern, so it can remove a key or store a
    // value of the wrong type, which the struct could not express.
    QJsonObject root = QJsonDocument::fromJson(pattern::toJson(p)).object();
    edit(root);
    return QJsonDocument(root).toJson();
}

// root["channels"][row][key] = value
std::function<void(QJsonObject&)> channelField(int row, const char* key, QJsonValue value) {
    // Captured by value because the function is called after channelField has returned. For key
    // only the pointer is copied, so the text must live on, as the callers' string literals do.
    return [=](QJsonObject& root) {
        // Qt's JSON containers are values: toArray and toObject give copies. The changed row must
        // be put back into the array and the array back into root, or the edit would be lost.
        QJsonArray channels = root["channels"].toArray();
        QJsonObject c = channels[row].toObject();
        c[QLatin1String(key)] = value;
        channels[row] = c;
        root["channels"] = channels;
    };
}

TEST_F(PatternFiles, ABadFileGivesOneMessageNamingItAndLeavesTheWindowAsItWas) {
    const QByteArray good = edited([](QJsonObject&) {});
    struct Case {
        const char* name;
        QByteArray bytes;  // empty name: not created
        const char* problem;
    };
    // Each problem is a piece of text the message must contain. Rows are counted from 1 there, so
    // index 3 is reported as row 4. The two "steps" cases fail differently, one on its length of
    // 31 and one on its letters, yet share one message.
    const Case cases[] = {
        {"empty.quillora", "", "empty"},
        {"truncated.quillora", good.left(good.size() / 2), "truncated"},
        {"garbage.quillora", "\x01\x02 not a pattern at all", "damaged"},
        {"other.quillora", R"({"hello": "world"})", "not a Quillora pattern"},
        {"array.quillora", "[1, 2, 3]", "not a Quillora pattern"},
        {"newer.quillora", edited([](QJsonObject& r) { r["version"] = 2; }), "newer"},
        {"tempo.quillora", edited([](QJsonObject& r) { r["tempo"] = 200; }), "\"tempo\" is 200, outside 60..180"},
        {"master.quillora", edited([](QJsonObject& r) { r.remove("master"); }), "\"master\" is missing"},
        {"mode.quillora", edited([](QJsonObject& r) { r["pan_mode"] = "left"; }), "pan_mode"},
        {"volume.quillora", edited(channelField(3, "volume", 101)), "row 4: \"volume\" is 101, outside 0..100"},
        {"pan.quillora", edited(channelField(0, "pan", -1)), "\"pan\" is -1, outside 0..100"},
        {"half.quillora", edited(channelField(0, "volume", 50.5)), "not a whole number"},
        {"selected.quillora", edited(channelField(5, "selected", 2)), "outside -1..1"},
        {"steps.quillora", edited(channelField(1, "steps", QString(31, 'x'))), "32 characters"},
        {"letters.quillora", edited(channelField(1, "steps", QString(32, 'o'))), "32 characters"},
        {"order.quillora", edited(channelField(4, "channel", 4)), "channel 4, not channel 8"},
        {"escape.quillora", edited(channelField(2, "samples", QJsonArray{"../../secret.wav"})), "not a bare file name"},
        {"names.quillora", edited([](QJsonObject& r) {
             r["names"] = QJsonObject{{"samples", QJsonArray{"a/b.wav"}}, {"selected", -1}};
         }),
         "not a bare file name"},
    };
    startPatternProgram();
    // Moving the controls away from their start values lets the comparison also catch a failed
    // open that resets the window.
    setEveryKindOfControl(window(), PanMode::Random);
    const pattern::Pattern before = windowState();
    const auto levels = slotLevels(program->sound());
    auto expectUnchanged = [&](const QString& file, const char* problem) {
        // Messages pile up in the fixture, so the list is emptied before each attempt to make the
        // count of one meaningful.
        messages.texts.clear();
        openAnswer = file;
        window().mnuOpen->trigger();
        // Inside a lambda this assertion leaves only the lambda. It protects the reads of texts[0]
        // below, and the remaining cases still run.
        ASSERT_EQ(messages.texts.size(), 1u) << file.toStdString();
        EXPECT_TRUE(messages.texts[0].contains(file)) << messages.texts[0].toStdString();
        EXPECT_TRUE(messages.texts[0].contains(QLatin1String(problem))) << messages.texts[0].toStdString();
        EXPECT_EQ(windowState(), before) << file.toStdString();
        EXPECT_EQ(slotLevels(program->sound()), levels) << file.toStdString();
        // A refused file must not become the current one, or the next Save would overwrite it
        // without asking.
        EXPECT_TRUE(program->patterns().currentFile().isEmpty());
    };
    for (const Case& c : cases) expectUnchanged(write(QLatin1String(c.name), c.bytes), c.problem);

    expectUnchanged(path("nowhere.quillora"), "cannot be read");
    QDir(files.path()).mkdir(QStringLiteral("folder.quillora"));
    expectUnchanged(path("folder.quillora"), "not a regular file");
    // Opening a pipe for reading normally waits for a writer, and there is none here, so the
    // reader has to look at the kind of file before it opens it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.quillora")).constData(), 0600), 0);
    expectUnchanged(path("pipe.quillora"), "not a regular file");  // and it does not block
}

TEST_F(PatternFiles, SamplesMissingFromTheFolderAreListedInOneMessageAndTheRestOpens) {
    startPatternProgram();
    const QByteArray bytes = edited([](QJsonObject& root) {
        // ghost.wav is named in rows 0 and 7 but expected once in the message. phantom.wav comes
        // after it because the channels are gone through before "names". stab.wav is not reported,
        // so it counts as present.
        channelField(0, "samples", QJsonArray{"Beat1.wav", "ghost.wav"})(root);
        channelField(0, "selected", 1)(root);
        channelField(7, "samples", QJsonArray{"ghost.wav"})(root);
        root["names"] = QJsonObject{{"samples", QJsonArray{"phantom.wav", "stab.wav"}}, {"selected", -1}};
        root["tempo"] = 70;
    });
    const QString file = write(QStringLiteral("ghosts.quillora"), bytes);
    ASSERT_TRUE(program->patterns().open(file));
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_TRUE(messages.texts[0].contains(file));
    EXPECT_TRUE(messages.texts[0].endsWith(QStringLiteral(": ghost.wav, phantom.wav")))
        << messages.texts[0].toStdString();
    // A missing sample stays in its list and stays selected; the file's choice is not replaced by
    // one that exists.
    EXPECT_EQ(window().List1[0]->Text(), QStringLiteral("ghost.wav"));
    EXPECT_EQ(window().HScroll1->Value(), 70);
}

// However many names are missing, the message lists the first 20 of them, in the order of the
// lists and each once, and says how many more there are.
TEST_F(PatternFiles, AMessageAboutMissingSamplesListsAtMostTwentyNamesAndHowManyMore) {
    startPatternProgram();
    auto names = [](int from, int count) {
        QJsonArray out;
        for (int i = from; i < from + count; ++i) out.append(QStringLiteral("gone %1.wav").arg(i));
        return out;
    };
    auto first = [](int count) {
        QStringList out;
        for (int i = 0; i < count; ++i) out << QStringLiteral("gone %1.wav").arg(i);
        return out.join(QStringLiteral(", "));
    };
    struct Case {
        int missing;
        QString ending;
    };
    // The cases sit on both sides of the limit: 20 names fit without an ending, the 21st becomes
    // "1 more". For 100000 the rest is 100000 - 20, written with a thousands separator.
    const Case cases[] = {
        {20, first(20)},
        {21, first(20) + QStringLiteral(" ... and 1 more")},
        {100000, first(20) + QStringLiteral(" ... and 99,980 more")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        messages.texts.clear();
        // A channel names the first few again and a sample that is there; the list of names holds
        // the rest, with repeats.
        const QByteArray bytes = edited([&](QJsonObject& root) {
            // The channel holds gone 0 to gone 4, a sample that exists and gone 2 again. The rest
            // runs from gone 5 up to the last name, then repeats gone 0 to gone 9. For 21 that
            // makes 21 different missing names.
            QJsonArray channel = names(0, 5);
            channel.append(QStringLiteral("Beat1.wav"));
            channel.append(QStringLiteral("gone 2.wav"));
            channelField(0, "samples", channel)(root);
            QJsonArray rest = names(5, c.missing - 5);
            for (const QJsonValue& again : names(0, 10)) rest.append(again);
            root["names"] = QJsonObject{{"samples", rest}, {"selected", -1}};
        });
        const QString file = write(QStringLiteral("many.quillora"), bytes);
        ASSERT_TRUE(program->patterns().open(file));
        ASSERT_EQ(messages.texts.size(), 1u);
        const QString& text = messages.texts[0];
        EXPECT_TRUE(text.startsWith(QStringLiteral("The pattern %1 names samples that are not in the Sound folder %2: ")
                                        .arg(file, folder.path())));
        EXPECT_TRUE(text.endsWith(QStringLiteral(": ") + c.ending)) << text.right(200).toStdString();
        // The list is filled from "names", which has missing - 5 new entries and 10 repeats, so 26
        // entries for 21 missing names.
        EXPECT_EQ(window().List1[4]->count(), c.missing + 5) << "the list keeps every name, repeats too";

        // The program's box for that text fits on the screen, its OK button too.
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Quillora"), text, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.show();  // the box takes its size, wrapping the text, as it shows
        const QSize size = box.frameGeometry().size();
        box.hide();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_LE(size.height(), screen.height());
        EXPECT_LE(size.width(), screen.width());
    }
}

TEST_F(PatternFiles, AFailedSaveGivesOneMessageAndKeepsTheOldFileIntact) {
    startPatternProgram();
    const QString file = path("keep.quillora");
    ASSERT_EQ(pattern::writePatternFile(file, windowState()), QString());
    const QByteArray old = readAll(file);
    // A tempo different from the one on disk tells the two versions apart: the failed save must
    // leave the old bytes, and the later good save must read back as 61.
    window().HScroll1->setValue(61);

    // A disk that fills up after a few bytes: the limit on file size fails the write as a full
    // disk would, whoever runs the test.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the save can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, because an ordinary process could not
    // raise it again afterwards.
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and checked later, so that the limit and the signal handler are restored
    // first, even if a check then fails and ends the test.
    const bool saved1 = program->patterns().save(file);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved1);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_TRUE(messages.texts[0].contains(file)) << messages.texts[0].toStdString();
    EXPECT_EQ(readAll(file), old);
    // A save cut short must also remove whatever temporary file it was writing.
    EXPECT_EQ(strayFiles({QStringLiteral("keep.quillora")}), QStringList());

    // A folder that is not there: one message, nothing made.
    messages.texts.clear();
    EXPECT_FALSE(program->patterns().save(path("no/such/folder/x.quillora")));
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_TRUE(messages.texts[0].contains(QStringLiteral("cannot write in the folder")))
        << messages.texts[0].toStdString();

    // And a save that works replaces the file whole.
    EXPECT_TRUE(program->patterns().save(file));
    EXPECT_EQ(pattern::readPatternFile(file).pattern->tempo, 61);
    EXPECT_EQ(strayFiles({QStringLiteral("keep.quillora")}), QStringList());
}

}  // namespace

namespace {

using ExportFromTheMenu = PatternFixture;

TEST_F(ExportFromTheMenu, WritesTheWindowsLoopAndLeavesTheLiveRandomSequenceAlone) {
    startPatternProgram();
    // The copy is taken before anything is exported, so it still yields the number that the live
    // engine should draw next.
    mixer::RandomEngine before = program->random().copy();
    window().Option1->click();
    exportAnswer = path("loop.wav");
    loopsAnswer = 2;
    window().mnuExport->trigger();
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_TRUE(messages.texts[0].startsWith(QStringLiteral("Exported 2 loops"))) << "it says what it wrote";
    // libsndfile expects the format field to be 0 when a file is opened for reading, hence the
    // zeroed struct.
    SF_INFO info{};
    SNDFILE* wav = sf_open(exportAnswer.toUtf8().constData(), SFM_READ, &info);
    ASSERT_TRUE(wav);
    sf_close(wav);
    // Two loops of 32 steps at 41 ms, with 48 frames to the millisecond, make 125,952 frames. A
    // longer file is accepted.
    EXPECT_GE(info.frames, 2 * 32 * 41 * 48);
    // The window's first trigger still draws the sequence's first number.
    program->strips().cmdBuffer_Click(0);
    // Had the export drawn from the live engine, the pan would come from a later number than the
    // first one of the copy.
    EXPECT_EQ(window().hsbPan[0]->Value(), static_cast<int>(std::nearbyint(mixer::RndFrom(before) * 100)));

    // Cancelling the loops question exports nothing.
    loopsAnswer.reset();
    exportAnswer = path("never.wav");
    window().mnuExport->trigger();
    EXPECT_FALSE(QFile::exists(exportAnswer));
}

TEST_F(ExportFromTheMenu, ALongExportShowsProgressAndCancelLeavesNoFile) {
    startPatternProgram();
    // 121 ms steps: the most loops are over an hour of sound, which even a fast machine takes well
    // over the half second after which the dialog shows.
    window().HScroll1->setValue(180);
    bool shown = false;
    QTimer poll;
    // exportTo does not return until it is finished or cancelled, so the dialog has to be
    // cancelled from a timer that fires while the export processes events.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QProgressDialog*>(w);
            // A QProgressDialog can exist before it is shown. Skipping a hidden one means that the
            // cancel happens only after the user could have seen the dialog.
            if (!dialog || !dialog->isVisible()) continue;
            shown = true;
            dialog->cancel();
        }
    });
    poll.start(50);
    EXPECT_FALSE(program->patterns().exportTo(path("long.wav"), pattern::MaxExportLoops));
    poll.stop();
    EXPECT_TRUE(shown) << "no progress dialog with Cancel";
    // Cancelling is the user's own choice and not a failure: exportTo returns false, but no
    // message follows.
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(strayFiles({}), QStringList());
}

}  // namespace
