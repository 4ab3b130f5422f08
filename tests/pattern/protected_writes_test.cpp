// Save, Save As and Export from the window refuse what they must not replace (the window's own
// pattern file for an export, the files of the Sound folder, anything but a regular file) with one
// message, and change nothing.
#include <QDir>
#include <map>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "pattern_fixture.h"
#include "pattern/pattern_actions.h"

namespace {

using ProtectedWrites = PatternFixture;

// What a folder holds, by name: kind, inode and size, so that a replaced file shows.
std::map<QString, std::tuple<mode_t, ino_t, off_t>> entries(const QString& folder) {
    std::map<QString, std::tuple<mode_t, ino_t, off_t>> out;
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat st {};
        ::lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &st);
        out[name] = {st.st_mode, st.st_ino, st.st_size};
    }
    return out;
}

TEST_F(ProtectedWrites, SaveAndExportRefuseWithOneMessageAndChangeNothing) {
    startPatternProgram();
    const QString song = path("song.quillora");
    ASSERT_EQ(pattern::writePatternFile(song, windowState()), QString());
    ASSERT_TRUE(program->patterns().open(song));
    messages.texts.clear();
    const QString sample = folder.file(QStringLiteral("Beat1.wav"));
    ASSERT_EQ(::symlink(QFile::encodeName(sample).constData(), QFile::encodeName(path("beat-link.wav")).constData()),
              0);
    ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(path("song-hard.quillora")).constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0644), 0);

    const QString inSound =
        QStringLiteral("it is a file of the Sound folder ") + QDir::toNativeSeparators(folder.path());
    struct Case {
        bool exporting;
        QString target;
        QString reason;
    };
    const Case cases[] = {
        {true, song, QStringLiteral("it is the pattern being exported")},
        {true, path("song-hard.quillora"), QStringLiteral("it is the pattern being exported")},
        {true, path("beat-link.wav"), inSound},
        {true, sample, inSound},
        {true, path("fifo"), QStringLiteral("it is a named pipe, not a regular file")},
        {false, sample, inSound},
        {false, path("beat-link.wav"), inSound},
        {false, path("fifo"), QStringLiteral("it is a named pipe, not a regular file")},
    };
    const auto before = std::make_pair(entries(files.path()), entries(folder.path()));
    const QByteArray songBytes = readAll(song), sampleBytes = readAll(sample);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        messages.texts.clear();
        EXPECT_FALSE(c.exporting ? program->patterns().exportTo(c.target, 1) : program->patterns().save(c.target));
        const QString expected = c.exporting ? QStringLiteral("Cannot export the loop to %1: %2.")
                                             : QStringLiteral("Cannot save the pattern %1: %2.");
        EXPECT_EQ(messages.texts, std::vector<QString>{expected.arg(QDir::toNativeSeparators(c.target), c.reason)});
    }
    EXPECT_EQ(std::make_pair(entries(files.path()), entries(folder.path())), before);
    EXPECT_EQ(readAll(song), songBytes);
    EXPECT_EQ(readAll(sample), sampleBytes);
    // The refused Save As left the window's file as it was: Save still writes the pattern there.
    EXPECT_EQ(program->patterns().currentFile(), QFileInfo(song).absoluteFilePath());

    // What is not protected is written: an export beside the pattern, the pattern saved over itself.
    messages.texts.clear();
    EXPECT_TRUE(program->patterns().exportTo(path("loop.wav"), 1));
    EXPECT_TRUE(program->patterns().save(song));
    ASSERT_EQ(messages.texts.size(), 1u);  // the export's own report, and no refusal
    EXPECT_TRUE(messages.texts[0].startsWith(QStringLiteral("Exported 1 loop "))) << messages.texts[0].toStdString();
    EXPECT_EQ(strayFiles({"song.quillora", "song-hard.quillora", "beat-link.wav", "fifo", "loop.wav"}), QStringList());
}

}  // namespace
