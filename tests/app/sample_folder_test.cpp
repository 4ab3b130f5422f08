// The user's own sample folder: chosen for a run or from the File menu, kept for the next start,
// read again on request; a folder that cannot be read gives one message and changes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/sample_folder.h"
#include "program_fixture.h"

namespace {

// The names the file list shows, through its model (whatever kind of view it is).
QStringList listed(ui::FileListBox* list) {
    QStringList names;
    const QAbstractItemModel* model = list->model();
    for (int row = 0; row < model->rowCount(); ++row) names.append(model->index(row, 0).data().toString());
    return names;
}

// Goes through the model's index, like listed(), so it works for whatever view shows the list. A
// name that is not listed gives row -1; the assertion then leaves only this helper, and the
// calling test goes on with the failure recorded.
void selectListed(ui::FileListBox* list, const QString& name) {
    const int row = static_cast<int>(listed(list).indexOf(name));
    ASSERT_GE(row, 0) << name.toStdString();
    list->setCurrentIndex(list->model()->index(row, 0));
}

// A file that cannot be opened reads as an empty array, the same as an empty file.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Puts a second sample folder and the setting file under a temporary directory, so the tests do
// not depend on a choice kept on the machine. `home` has to stay declared before `own` and
// `setting`, whose initialisers call it. The directories above `setting` are not created here: a
// test that keeps a choice relies on the program for that, and one that writes the file itself
// creates them first.
struct SampleFolder : ProgramFixture {
    QTemporaryDir home;
    QString own = home.filePath(QStringLiteral("own samples"));
    QString setting = home.filePath(QStringLiteral("config/quillora/sample-folder"));
    // What the chooser returns when the program asks; empty means the user cancelled.
    QString chooserAnswer;
    // The folder the program passed to the chooser as the current one, recorded at each call.
    QString chooserAskedAt;

    // The base class is complete before this body runs, so the scratch copy of the kit can already
    // be copied from.
    SampleFolder() {
        // A folder of the user's own, with a sample the bundled kit does not have and without the
        // kit's default sample.
        QDir().mkpath(own);
        QFile::copy(folder.file(QStringLiteral("stab.wav")), own + QStringLiteral("/own hit.wav"));
    }

    // Each call builds a fresh Program, so calling it twice in a test plays a restart: only what
    // is on disk, such as the setting file, carries over. The message recorder belongs to the
    // fixture and is not emptied, so counts run on across starts unless a test clears them.
    void start(const QString& chosen = QString()) {
        app::Program::Options options{[this] { ++splashShown; }, folder.path()};
        options.deviceOpener = sound.opener();
        options.desktop = messages.handlers();
        options.chosenSampleFolder = chosen;
        options.sampleFolderSetting = setting;
        // The answer is read when the chooser is called, not here, so a test can set
        // `chooserAnswer` after start().
        options.chooseSampleFolder = [this](const QString& current) {
            chooserAskedAt = current;
            return chooserAnswer;
        };
        program = std::make_unique<app::Program>(std::move(options));
        program->Form_Load();
    }

    // Where every part finds sample names.
    void expectSampleFolder(const QString& path) {
        EXPECT_EQ(program->sampleFolder(), path);
        EXPECT_EQ(window().File1->Path(), path);
        // The sound part holds its folder with a trailing slash; the other three hold the bare
        // path.
        EXPECT_EQ(program->sound().SoundFolder, path + QLatin1Char('/'));
        EXPECT_EQ(program->patterns().sampleFolder(), path);
    }
};

TEST_F(SampleFolder, WithoutAChoiceTheDefaultFolderServesAndNothingIsKept) {
    start();
    expectSampleFolder(folder.path());
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_TRUE(program->sound().Slots[0].Loaded);
    EXPECT_FALSE(QFileInfo::exists(setting));
}

TEST_F(SampleFolder, AFolderChosenForTheRunIsListedAndPlayedFromAndNotKept) {
    start(own);
    expectSampleFolder(own);
    EXPECT_EQ(listed(window().File1), QStringList{QStringLiteral("own hit.wav")});
    // It lacks the default sample: the slots still start with the bundled one, and nothing is
    // reported.
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_TRUE(program->sound().Slots[0].Loaded);
    selectListed(window().File1, QStringLiteral("own hit.wav"));  // an audition of the own file
    EXPECT_TRUE(messages.texts.empty());
    // After the audition, NextSlot is the slot that sounds, so no slot number has to be fixed
    // here.
    EXPECT_EQ(program->sound().SlotStatus(program->sound().NextSlot), audio::StatusPlaying);
    EXPECT_FALSE(QFileInfo::exists(setting)) << "a choice for one run is not kept";
}

// Covers a path with nothing behind it and a path that is a plain file, each with its own reason
// in the message. Both starts fall back to the default folder.
TEST_F(SampleFolder, AFolderThatCannotBeUsedAtStartIsReportedOnceAndTheDefaultServes) {
    QFile plain(home.filePath(QStringLiteral("plain file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const struct {
        QString folder;
        const char* reason;
    } cases[] = {
        {home.filePath(QStringLiteral("gone")), "it does not exist"},
        {plain.fileName(), "it is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        // The recorder is shared by the programs of both cases, so without this the second would
        // count two messages.
        messages.texts.clear();
        start(c.folder);
        expectSampleFolder(folder.path());
        ASSERT_EQ(messages.texts.size(), 1u);
        EXPECT_TRUE(messages.texts[0].contains(c.folder));
        EXPECT_TRUE(messages.texts[0].contains(QLatin1String(c.reason)));
        EXPECT_TRUE(messages.texts[0].contains(folder.path())) << "it names the folder used instead";
    }
}

// Three starts over one setting file: the first writes it through the menu, the second reads it,
// and the third is given another folder for the run and has to leave the file alone.
TEST_F(SampleFolder, TheMenuChoiceServesAtOnceAndAtTheNextStart) {
    start();
    chooserAnswer = own;
    window().mnuSampleFolder->trigger();
    EXPECT_EQ(chooserAskedAt, folder.path()) << "the chooser starts at the folder in use";
    expectSampleFolder(own);
    EXPECT_EQ(listed(window().File1), QStringList{QStringLiteral("own hit.wav")});
    EXPECT_TRUE(messages.texts.empty());
    // The file holds the path in the encoding of file names, closed by one newline.
    EXPECT_EQ(readAll(setting), QFile::encodeName(own) + '\n');
    EXPECT_EQ(app::rememberedSampleFolder(setting), own);

    start();
    expectSampleFolder(own);
    EXPECT_TRUE(messages.texts.empty());
    // A folder given for the run comes first, and leaves the kept choice as it is.
    start(folder.path());
    expectSampleFolder(folder.path());
    EXPECT_EQ(app::rememberedSampleFolder(setting), own);
}

// Two ways for a choice to come to nothing: a folder that does not exist gives a message, a
// cancelled chooser gives none. In both cases the folder, the list and the setting stay as they
// were.
TEST_F(SampleFolder, AMenuChoiceThatCannotBeReadOrACancelChangesNothing) {
    start();
    const QStringList before = listed(window().File1);
    chooserAnswer = home.filePath(QStringLiteral("gone"));
    window().mnuSampleFolder->trigger();
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_TRUE(messages.texts[0].contains(chooserAnswer));
    expectSampleFolder(folder.path());
    EXPECT_EQ(listed(window().File1), before);
    EXPECT_FALSE(QFileInfo::exists(setting));

    chooserAnswer.clear();  // cancelled
    window().mnuSampleFolder->trigger();
    // Still the one message from the failed choice above; the cancel added nothing.
    EXPECT_EQ(messages.texts.size(), 1u);
    expectSampleFolder(folder.path());
}

// The list is read at the start and on request, so a file added in between stays out of it until
// the menu entry is triggered.
TEST_F(SampleFolder, ReloadShowsFilesAddedSinceAndAGoneFolderKeepsTheList) {
    start(own);
    QFile::copy(own + QStringLiteral("/own hit.wav"), own + QStringLiteral("/added later.wav"));
    EXPECT_EQ(listed(window().File1), QStringList{QStringLiteral("own hit.wav")}) << "listed at start only";
    window().mnuReloadSamples->trigger();
    // The comparison includes the order: the later file comes first, by name and not by time of
    // arrival.
    EXPECT_EQ(listed(window().File1), (QStringList{QStringLiteral("added later.wav"), QStringLiteral("own hit.wav")}));
    EXPECT_TRUE(messages.texts.empty());

    // With the folder gone, the reload fails but keeps the old list, and the folder remains the
    // one in use in all four places.
    ASSERT_TRUE(QDir(own).removeRecursively());
    window().mnuReloadSamples->trigger();
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_TRUE(messages.texts[0].contains(own));
    EXPECT_EQ(listed(window().File1), (QStringList{QStringLiteral("added later.wav"), QStringLiteral("own hit.wav")}));
    expectSampleFolder(own);
}

// Goes through contents and file kinds that must read as "no choice", then starts the program on
// one of them to see that it falls back without a message. The last step is the opposite case, a
// link that must work.
TEST_F(SampleFolder, ASettingThatIsNotASmallRegularFileHoldingAnAbsolutePathIsIgnored) {
    QDir().mkpath(QFileInfo(setting).absolutePath());
    // Returns nothing, as the assertion inside requires; a failed open therefore leaves only this
    // lambda. The file is closed on return, so its bytes are on disk before the setting is read.
    const auto writeSetting = [this](const QByteArray& bytes) {
        QFile::remove(setting);
        QFile f(setting);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    writeSetting("own samples\n");  // relative
    EXPECT_EQ(app::rememberedSampleFolder(setting), QString());
    writeSetting("\n");
    EXPECT_EQ(app::rememberedSampleFolder(setting), QString());
    // A run of slashes still names the root folder, which is absolute and exists, so the content
    // cannot be refused for being relative or gone.
    writeSetting(QByteArray(8192, '/'));  // longer than any path
    EXPECT_EQ(app::rememberedSampleFolder(setting), QString());
    // A FIFO is never read: opening it would wait for a writer.
    QFile::remove(setting);
    ASSERT_EQ(::mkfifo(QFile::encodeName(setting).constData(), 0600), 0);
    EXPECT_EQ(app::rememberedSampleFolder(setting), QString());
    // The FIFO is still in place, so this also shows that a whole start does not hang on it.
    start();
    expectSampleFolder(folder.path());
    EXPECT_TRUE(messages.texts.empty());
    // A link to a regular file is followed.
    QFile::remove(setting);
    const QString target = home.filePath(QStringLiteral("elsewhere"));
    {
        // The inner block closes the file, and so writes it out, before it is read through the
        // link.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QFile::encodeName(own) + '\n');
    }
    ASSERT_TRUE(QFile::link(target, setting));
    EXPECT_EQ(app::rememberedSampleFolder(setting), own);
}

// An empty string from rememberSampleFolder means it was written. It accepts a folder that does
// not exist; the check comes at the next start, which reports it and uses the default.
TEST_F(SampleFolder, AKeptFolderThatIsGoneIsReportedOnceAtStart) {
    ASSERT_EQ(app::rememberSampleFolder(setting, home.filePath(QStringLiteral("unplugged"))), QString());
    start();
    expectSampleFolder(folder.path());
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_TRUE(messages.texts[0].contains(QStringLiteral("unplugged")));
}

}  // namespace
