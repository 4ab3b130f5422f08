// Files dropped on the main window: a pattern opens, a folder becomes the sample folder, WAV files
// are copied into the sample folder without replacing any file there; anything else is refused.
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include "app/window_drops.h"
#include "pattern/pattern_file.h"
#include "pattern/window_pattern.h"
#include "program_fixture.h"

namespace {

// Gives one name per row in the order shown, so comparing two results also compares their order.
QStringList listed(ui::FileListBox* list) {
    QStringList names;
    const QAbstractItemModel* model = list->model();
    for (int row = 0; row < model->rowCount(); ++row) names.append(model->index(row, 0).data().toString());
    return names;
}

// Returns an empty array for a file that cannot be opened.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Starts the program, shows its window and sends it the events a drag would cause. Files to be
// dropped are made in `elsewhere`, so whatever turns up in the sample folder beyond the kit was
// put there by a drop.
struct DropsOnTheWindow : ProgramFixture {
    QTemporaryDir elsewhere;  // another program's files: a download folder, a file manager's

    DropsOnTheWindow() {
        startProgram();
        window().show();
    }

    // Offers the paths as local file URLs, the form in which file managers hand over files. The
    // caller keeps the result alive during the drag, since the events hold only a pointer to it; a
    // temporary passed straight to drops() lasts until that call has returned.
    std::unique_ptr<QMimeData> files(const QStringList& paths) {
        auto mime = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& p : paths) urls.append(QUrl::fromLocalFile(p));
        mime->setUrls(urls);
        return mime;
    }

    // Drags the data onto the middle of the window: whether it is taken as it enters.
    bool enters(const QMimeData& mime) {
        const QPoint at = window().rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&window(), &enter);
        // Taking the data is not enough: the action has to be a copy. If a move were agreed, the
        // source of the drag could delete its files afterwards.
        return enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
    }

    // Drags it there and drops it (a drop goes where the drag entered), and lets the drop's work
    // run.
    bool drops(const QMimeData& mime) {
        // The answer is ignored on purpose: the drop is sent even after a refusal, so the drop
        // handler is tested on its own as well.
        enters(mime);
        QDropEvent drop(QPointF(window().rect().center()), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                        Qt::NoModifier);
        QCoreApplication::sendEvent(&window(), &drop);
        // Runs work the handler has queued for later, so a test can look at the result as soon as
        // this returns.
        QCoreApplication::processEvents();
        // True says the drop was taken, not that its work succeeded: a broken pattern also gives
        // true, and its failure appears as a message.
        return drop.isAccepted();
    }

    // Makes a file to drop from a sample of the kit. With `from`, its contents can differ from
    // what its name suggests, which shows whose bytes ended up where.
    QString sample(const QString& name, const QString& from = QStringLiteral("stab.wav")) {
        const QString path = elsewhere.filePath(name);
        QFile::copy(folder.file(from), path);
        return path;
    }
};

TEST_F(DropsOnTheWindow, APatternFileOpensAsFileOpenDoes) {
    // Starting from the window's own pattern leaves only two differences to look for: one step of
    // channel 2 and the tempo.
    pattern::Pattern p = pattern::readWindow(window());
    p.channels[2].steps[5] = true;
    p.tempo = 150;
    // The capitals show that the ending is recognised whatever its case.
    const QString song = elsewhere.filePath(QStringLiteral("song.QUILLORA"));
    ASSERT_EQ(pattern::writePatternFile(song, p), QString());
    const auto mime = files({song});
    EXPECT_TRUE(enters(*mime));
    EXPECT_TRUE(drops(*mime));
    // The button for step 5 of channel 2; yellow marks an active step.
    EXPECT_EQ(window().Command3[5]->BackColor(), ui::Yellow);
    EXPECT_EQ(window().HScroll1->Value(), 150);
    EXPECT_EQ(program->patterns().currentFile(), song);
    EXPECT_TRUE(messages.texts.empty());

    // A broken one is reported as Open reports it, and the window stays as it was.
    const QString broken = elsewhere.filePath(QStringLiteral("broken.quillora"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a pattern");
    f.close();
    EXPECT_TRUE(drops(*files({broken})));
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_TRUE(messages.texts[0].startsWith(QStringLiteral("Cannot open the pattern")))
        << messages.texts[0].toStdString();
    // Still the step from the first pattern, so the failed one has not been applied in part.
    EXPECT_EQ(window().Command3[5]->BackColor(), ui::Yellow);
}

// The sample gets a name the bundled kit does not use, so the list shows which folder it was read
// from.
TEST_F(DropsOnTheWindow, AFolderBecomesTheSampleFolder) {
    QDir(elsewhere.path()).mkdir(QStringLiteral("kit"));
    const QString kit = elsewhere.filePath(QStringLiteral("kit"));
    QFile::copy(folder.file(QStringLiteral("Beat2.wav")), kit + QStringLiteral("/snare.wav"));
    const auto mime = files({kit});
    EXPECT_TRUE(enters(*mime));
    EXPECT_TRUE(drops(*mime));
    EXPECT_EQ(program->sampleFolder(), kit);
    EXPECT_EQ(program->sound().SoundFolder, kit + QLatin1Char('/'));
    EXPECT_EQ(listed(window().File1), QStringList{QStringLiteral("snare.wav")});
    EXPECT_TRUE(messages.texts.empty());
}

// One drop with three cases: a free name, a name already taken, and an ending in capitals. For the
// taken one the number goes before the ending and starts at 2: stab.wav exists, so the copy
// becomes "stab (2).wav".
TEST_F(DropsOnTheWindow, WavFilesAreCopiedIntoTheSampleFolderUnderAFreeNameAndListed) {
    // Read before the drop, to compare with afterwards.
    const QByteArray kept = readAll(folder.file(QStringLiteral("stab.wav")));
    const QString fresh = sample(QStringLiteral("fresh hit.wav"));
    // Holds the bytes of Beat2.wav under the name stab.wav, so a replaced file would differ from
    // `kept`.
    const QString taken = sample(QStringLiteral("stab.wav"), QStringLiteral("Beat2.wav"));  // a name the folder has
    const QString upper = sample(QStringLiteral("LOUD.WAV"));
    const auto mime = files({fresh, taken, upper});
    EXPECT_TRUE(enters(*mime));
    EXPECT_TRUE(drops(*mime));

    EXPECT_EQ(readAll(folder.file(QStringLiteral("fresh hit.wav"))), readAll(fresh));
    EXPECT_EQ(readAll(folder.file(QStringLiteral("stab.wav"))), kept) << "the folder's own file is never replaced";
    EXPECT_EQ(readAll(folder.file(QStringLiteral("stab (2).wav"))), readAll(taken));
    EXPECT_EQ(readAll(folder.file(QStringLiteral("LOUD.WAV"))), readAll(upper));
    const QStringList names = listed(window().File1);
    for (const char* name : {"fresh hit.wav", "stab (2).wav", "LOUD.WAV"})
        EXPECT_TRUE(names.contains(QLatin1String(name))) << name;
    // One message sums up the whole drop, and it mentions a new name only where the copy got one.
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0],
              QStringLiteral("Copied into the sample folder %1: fresh hit.wav, stab.wav as stab (2).wav, LOUD.WAV.")
                  .arg(folder.path()));
    // Nothing else is left in the folder: no temporary copies.
    for (const QString& entry : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(entry.startsWith(QLatin1Char('.'))) << entry.toStdString();

    // The same file dropped again takes the next free name.
    messages.texts.clear();
    // Both stab.wav and "stab (2).wav" now exist, so the number goes on to 3. The contents are not
    // compared with earlier copies: dropping the same file twice gives two.
    EXPECT_TRUE(drops(*files({taken})));
    EXPECT_TRUE(QFileInfo::exists(folder.file(QStringLiteral("stab (3).wav"))));
}

// Four files with four outcomes in one drop: copied, missing, not a regular file, and already in
// the folder. A failure in the middle must not stop the files after it.
TEST_F(DropsOnTheWindow, WhatCannotBeCopiedIsNamedWithTheReasonAndTheRestIsCopied) {
    const QString good = sample(QStringLiteral("good.wav"));
    const QString gone = elsewhere.filePath(QStringLiteral("gone.wav"));
    const QString fifo = elsewhere.filePath(QStringLiteral("pipe.wav"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString own = folder.file(QStringLiteral("Beat1.wav"));  // already in the folder
    // Nobody writes to the FIFO, so an attempt to open it for reading would block here.
    EXPECT_TRUE(drops(*files({good, gone, fifo, own})));
    EXPECT_TRUE(QFileInfo::exists(folder.file(QStringLiteral("good.wav"))));
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("pipe.wav")))) << "a FIFO is never read";
    // A file dropped onto its own folder is recognised and does not get a numbered copy.
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("Beat1 (2).wav"))));
    ASSERT_EQ(messages.texts.size(), 1u);
    // The message has a line for each outcome, and within a line the files keep the order of the
    // drop.
    EXPECT_EQ(messages.texts[0],
              QStringLiteral("Copied into the sample folder %1: good.wav.\n"
                             "Already in the sample folder %1: Beat1.wav.\n"
                             "Not copied: gone.wav (No such file or directory), pipe.wav (it is not a regular file).")
                  .arg(folder.path()));
}

// The folder disappears after the program has accepted it, so the problem first shows while
// copying. The message then gives the folder as the cause and does not list the files one by one.
TEST_F(DropsOnTheWindow, ASampleFolderGoneSinceItWasChosenCopiesNothingAndSaysWhy) {
    const QString good = sample(QStringLiteral("good.wav"));
    QDir(elsewhere.path()).mkdir(QStringLiteral("stick"));
    const QString stick = elsewhere.filePath(QStringLiteral("stick"));
    ASSERT_TRUE(program->setSampleFolder(stick, false));
    ASSERT_TRUE(QDir(stick).removeRecursively());  // unplugged
    EXPECT_TRUE(drops(*files({good})));
    // The copy must not create the folder again: on a removed stick that would leave the samples
    // in an unrelated place.
    EXPECT_FALSE(QFileInfo::exists(stick));
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], QStringLiteral("The WAV files were not copied: the sample folder %1 cannot be written "
                                                "(No such file or directory).")
                                     .arg(stick));
}

TEST_F(DropsOnTheWindow, ASampleFolderThatCannotBeWrittenCopiesNothingAndSaysWhy) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    const QString good = sample(QStringLiteral("good.wav"));
    // Takes away the right to write but leaves reading and entering, so the folder can still be
    // listed.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0555), 0);
    // An expectation and not an assertion, so that the permissions are restored below even if it
    // fails; the scratch folder could not be emptied without them.
    EXPECT_TRUE(drops(*files({good})));
    ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("good.wav"))));
    ASSERT_EQ(messages.texts.size(), 1u);
    // Only the beginning is compared; the reason given by the system is left open.
    EXPECT_TRUE(messages.texts[0].startsWith(QStringLiteral("The WAV files were not copied: the sample folder")));
}

// Each case is refused as a whole: one unsuitable file among WAV files spoils the drag, and none
// of the others is copied.
TEST_F(DropsOnTheWindow, OtherDragsAreRefusedAsTheyEnterAndDoNothing) {
    const QString text = elsewhere.filePath(QStringLiteral("notes.txt"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString wav = sample(QStringLiteral("ok.wav"));
    const QString song = elsewhere.filePath(QStringLiteral("a.quillora"));
    const QString song2 = elsewhere.filePath(QStringLiteral("b.quillora"));
    QMimeData remote;
    // The name ends in .wav, but the URL does not point to a local file.
    remote.setUrls({QUrl(QStringLiteral("https://example.org/kick.wav"))});
    QMimeData plain;
    // Text that looks like a path is still only text; files count only when offered as URLs.
    plain.setText(QStringLiteral("/tmp/kick.wav"));
    const struct {
        const char* what;
        // A case either points to an object of this test through `mime` or holds its own in
        // `owned`; the loop uses `mime` when it is set.
        const QMimeData* mime;
        std::unique_ptr<QMimeData> owned;
    } cases[] = {
        {"a file of another kind", nullptr, files({text})},
        {"WAV files with another file among them", nullptr, files({wav, text})},
        {"two patterns", nullptr, files({song, song2})},
        {"a folder with a file", nullptr, files({elsewhere.path(), wav})},
        {"a remote file", &remote, nullptr},
        {"plain text", &plain, nullptr},
    };
    const QStringList before = listed(window().File1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QMimeData& mime = c.mime ? *c.mime : *c.owned;
        EXPECT_FALSE(enters(mime));
        EXPECT_FALSE(drops(mime));
    }
    EXPECT_TRUE(messages.texts.empty());
    // Nothing was copied and the folder did not change, even though a drop followed each refused
    // drag.
    EXPECT_EQ(listed(window().File1), before);
    EXPECT_EQ(program->sampleFolder(), folder.path());
}

// Calls the copying function directly, without a window. It returns the name the copy was given,
// without the folder, or an empty string with the reason in `problem`.
TEST(CopyIntoFolder, NeverReplacesAFileAndTakesTheNextFreeName) {
    QTemporaryDir from, to;
    const QString source = from.filePath(QStringLiteral("kick.wav"));
    {
        // The block closes the file, so its contents are on disk before they are copied.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("new sound");
    }
    // Both the plain name and the first numbered one are taken, so the search has to go on past 2.
    for (const char* name : {"kick.wav", "kick (2).wav"}) {
        QFile f(to.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old sound");
    }
    QString problem;
    EXPECT_EQ(app::copyIntoFolder(source, to.path(), &problem), QStringLiteral("kick (3).wav"));
    EXPECT_EQ(problem, QString());
    EXPECT_EQ(readAll(to.filePath(QStringLiteral("kick.wav"))), QByteArray("old sound"));
    EXPECT_EQ(readAll(to.filePath(QStringLiteral("kick (2).wav"))), QByteArray("old sound"));
    EXPECT_EQ(readAll(to.filePath(QStringLiteral("kick (3).wav"))), QByteArray("new sound"));
    // A target folder that does not exist is an error and is not created.
    EXPECT_EQ(app::copyIntoFolder(source, to.filePath(QStringLiteral("missing")), &problem), QString());
    EXPECT_FALSE(problem.isEmpty());
}

}  // namespace
