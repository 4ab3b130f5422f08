// MIDI notes playing rows: the note map and its user file, the velocity's level, and the input
// handing note-ons from the output's thread to the GUI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "sync/midi_input.h"
#include "sync/note_map.h"

namespace {

using timesync::MidiInput;
using timesync::NoteMap;

// Rows count from 0 here, so the array index is the row: note 36 belongs to row 0 and 45 to row 7.
// The loop checks the map both ways, from row to note and from note back to a list holding just
// that row. A note that no row has gives an empty list.
TEST(NoteMap, DefaultsAreTheGeneralMidiDrumNotes) {
    const NoteMap map;
    const int notes[] = {36, 38, 42, 46, 49, 51, 39, 45};
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(map.noteOf(row), notes[row]);
        EXPECT_EQ(map.rowsFor(notes[row]), std::vector<int>{row});
    }
    EXPECT_TRUE(map.rowsFor(60).empty());
}

// The file counts rows from 1 and the map from 0, so "1 60" sets noteOf(0). A line is taken whole
// or not at all: "7 50 2" has one field too many, and row 6 keeps its default 39 instead of taking
// 50.
TEST(NoteMap, FileLinesOverrideRowsAndBadLinesArePassedOver) {
    NoteMap map;
    QStringList problems;
    map.read(QStringLiteral("# my pads\n"
                            "1 60   # kick on C4\n"
                            "  2\t61\n"
                            "\n"
                            "3 36\n"   // two rows on one note
                            "9 40\n"   // no row 9
                            "4 128\n"  // no note 128
                            "5\n"      // no note
                            "6 x\n"
                            "7 50 2\n"
                            "0 50\n"),
             &problems);
    EXPECT_EQ(map.noteOf(0), 60);
    EXPECT_EQ(map.noteOf(1), 61);
    EXPECT_EQ(map.noteOf(2), 36);
    EXPECT_EQ(map.noteOf(3), 46);  // untouched rows keep their defaults
    EXPECT_EQ(map.noteOf(6), 39);
    EXPECT_TRUE(map.rowsFor(38).empty());
    // Row 0 left 36 for 60 on the second line, so only the row set by "3 36" answers to it now.
    EXPECT_EQ(map.rowsFor(36), std::vector<int>{2});
    ASSERT_EQ(problems.size(), 6);
    EXPECT_TRUE(problems[0].startsWith(QStringLiteral("line 6:"))) << problems[0].toStdString();
    EXPECT_TRUE(problems[5].startsWith(QStringLiteral("line 11:"))) << problems[5].toStdString();
}

// Points XDG_CONFIG_HOME at a temporary folder, so that the tests neither read nor overwrite the
// real user's note file. The variable belongs to the whole process, so TearDown puts the saved
// value back for the tests that run after.
class UserFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        // Opening a file for writing does not create its folder, so the folder has to be there
        // before write() is called.
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("quillora")));
        path = dir.path() + QStringLiteral("/quillora/midi-notes");
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", saved); }
    // WriteOnly truncates, so each call replaces the whole file. A failed ASSERT here returns from
    // write() only; the calling test goes on.
    void write(const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QTemporaryDir dir;
    QByteArray saved;
    QString path;
};

TEST_F(UserFile, IsReadFromTheConfigFolder) {
    EXPECT_EQ(NoteMap::userFilePath(), path);
    write("1 35\n8 47\n");
    const NoteMap map = NoteMap::fromUserFile();
    EXPECT_EQ(map.noteOf(0), 35);
    EXPECT_EQ(map.noteOf(7), 47);
    EXPECT_EQ(map.noteOf(1), 38);
}

TEST_F(UserFile, MissingLargeOrSpecialFilesLeaveTheDefaults) {
    EXPECT_EQ(NoteMap::fromUserFile().noteOf(0), 36);  // none
    // The first line is valid and the rest is one long comment, so reading even just the start of
    // the file would give 60. Getting 36 shows that the size alone turned it away.
    write(QByteArray("1 60\n") + QByteArray(static_cast<qsizetype>(NoteMap::kMostBytes), '#'));
    EXPECT_EQ(NoteMap::fromUserFile().noteOf(0), 36);  // too large: not read at all
    ASSERT_TRUE(QFile::remove(path));
    // mkfifo fails if the path already exists, hence the removal just before.
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_EQ(NoteMap::fromUserFile().noteOf(0), 36);  // a FIFO would block: not opened
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("quillora/midi-notes")));
    EXPECT_EQ(NoteMap::fromUserFile().noteOf(0), 36);  // a folder
}

TEST(Velocity, ScalesTheRowsLevel) {
    struct Case {
        int level, velocity, expected;
    };
    // The level is scaled by velocity / 127 and rounded: 80 at 100 is 62.99, so 63, and 100 at 64
    // is 50.39, so 50. A level and velocity above zero never round down to silence (1 at 1 gives
    // 1), zero in either gives 0, and a velocity over 127 counts as 127.
    const Case cases[] = {
        {100, 127, 100}, {75, 127, 75}, {100, 64, 50}, {100, 1, 1},     {1, 1, 1},
        {80, 100, 63},   {0, 127, 0},   {100, 0, 0},   {100, 200, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timesync::levelForVelocity(static_cast<uint8_t>(c.level), c.velocity), c.expected)
            << c.level << " at " << c.velocity;
}

struct Played {
    int row, velocity;
    audio::Clock::time_point due;
    int64_t frame;
};

TEST(MidiInput, NoteOnsPlayTheirRowsAtTheirMomentAndFrame) {
    std::vector<Played> played;
    MidiInput input(NoteMap{}, [&](int row, int velocity, const audio::EventTime& at) {
        played.push_back({row, velocity, at.due, at.frame});
    });
    const auto t0 = audio::Clock::now();
    // Each message gets its own millisecond, so the due time of a played note tells which message
    // it came from.
    const auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
    const struct {
        std::vector<uint8_t> bytes;
        int at;
        int64_t frame;
    } messages[] = {
        {{0x90, 36, 100}, 1, 4096},           // row 1, on a frame the output stamped
        {{0x99, 38, 64}, 2, audio::NoFrame},  // row 2, on the drum channel: any channel plays
        {{0x90, 42, 0}, 3, 0},                // velocity 0: a note-off
        {{0x80, 46, 100}, 4, 0},              // note-off
        {{0x90, 60, 100}, 5, 0},              // no row
        {{0xB0, 36, 100}, 6, 0},              // a controller
        {{0x90, 36}, 7, 0},                   // cut short
        {{0x90, 45, 127}, 8, 0},              // row 8, at the mix's very first frame
    };
    for (const auto& m : messages) input.onMidi(m.bytes.data(), m.bytes.size(), ms(m.at), m.frame);
    input.drain();
    ASSERT_EQ(played.size(), 3u);
    EXPECT_EQ(played[0].row, 0);
    EXPECT_EQ(played[0].velocity, 100);
    EXPECT_EQ(played[0].due, ms(1));
    EXPECT_EQ(played[0].frame, 4096);
    EXPECT_EQ(played[1].row, 1);
    EXPECT_EQ(played[1].velocity, 64);
    EXPECT_EQ(played[1].due, ms(2));
    // NoFrame must stay distinct from frame 0, which is a real frame: the last message below
    // carries 0 and has to keep it.
    EXPECT_EQ(played[1].frame, audio::NoFrame);
    EXPECT_EQ(played[2].row, 7);
    EXPECT_EQ(played[2].due, ms(8));
    EXPECT_EQ(played[2].frame, 0);
    input.drain();
    EXPECT_EQ(played.size(), 3u);  // each note plays once
}

// A row whose play runs an event loop (the message box of a sample that cannot be played) drains
// the ring again within the drain: every note still plays once, in order.
TEST(MidiInput, APlayThatDrainsAgainPlaysEachNoteOnce) {
    std::vector<int> rows;
    // The handler needs the input that is still being constructed with it, so it goes through a
    // pointer, set before the first drain.
    MidiInput* self = nullptr;
    MidiInput input(NoteMap{}, [&](int row, int, const audio::EventTime&) {
        rows.push_back(row);
        // Only the first note drains again, so the inner drain meets the three notes still
        // waiting. If the outer one then went on with notes the inner had played, rows would
        // repeat.
        if (rows.size() == 1) self->drain();
    });
    self = &input;
    for (const uint8_t note : {36, 38, 42, 46}) {
        const uint8_t on[] = {0x90, note, 100};
        input.onMidi(on, sizeof on, audio::Clock::now(), audio::NoFrame);
    }
    input.drain();
    EXPECT_EQ(rows, (std::vector<int>{0, 1, 2, 3}));
}

TEST(MidiInput, AnotherThreadsNotesWakeTheEventLoop) {
    std::vector<Played> played;
    MidiInput input(NoteMap{}, [&](int row, int velocity, const audio::EventTime& at) {
        played.push_back({row, velocity, at.due, at.frame});
    });
    // Fewer than the 1024 the ring holds, so none is dropped even though the thread has finished
    // before the event loop first runs.
    constexpr int kNotes = 200;
    std::thread output([&] {
        const uint8_t on[] = {0x90, 38, 90};
        for (int i = 0; i < kNotes; ++i) input.onMidi(on, sizeof on, audio::Clock::now(), audio::NoFrame);
    });
    output.join();
    QElapsedTimer waited;
    waited.start();
    // Nothing here calls drain(): the notes must arrive through the event loop. The ten-second
    // limit turns a lost wake-up into a failure instead of a hang.
    while (played.size() < kNotes && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(played.size(), static_cast<std::size_t>(kNotes));
    for (const auto& p : played) EXPECT_EQ(p.row, 1);
    EXPECT_EQ(input.dropped(), 0u);
}

TEST(MidiInput, AFullRingDropsNotesRatherThanWaiting) {
    int count = 0;
    MidiInput input(NoteMap{}, [&](int, int, const audio::EventTime&) { ++count; });
    const uint8_t on[] = {0x90, 36, 90};
    // No event loop runs during these calls, so nothing empties the ring: 1024 notes fit and the
    // other 76 are counted as dropped.
    for (int i = 0; i < 1100; ++i) input.onMidi(on, sizeof on, audio::Clock::now(), audio::NoFrame);
    EXPECT_EQ(input.dropped(), 1100u - 1024u);
    input.drain();
    EXPECT_EQ(count, 1024);
}

}  // namespace
