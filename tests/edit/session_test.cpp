// Nothing lost: the session kept in the state folder, Recover Last Session, Open Recent and the
// title that names the pattern and marks unsaved changes.
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <sys/stat.h>

#include "edit/state_files.h"
#include "edit_fixture.h"
#include "pattern/pattern_file.h"

namespace {

using Session = EditFixture;

// Changes one environment variable for the length of a scope. Several may be live on the same
// name: C++ destroys locals in reverse order, so each puts back what the one before it had set,
// and the outermost restores the process's own value.
struct Variable {
    // A null value removes the variable, while an empty string sets it to nothing. The
    // initialisers read the old state before the body changes it.
    Variable(const char* name, const char* value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value) qputenv(name, value);
        else qunsetenv(name);
    }
    ~Variable() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }
    const char* name_;
    // qgetenv gives an empty array both for an unset variable and for an empty one, so this flag
    // is what lets the destructor choose between removing and restoring.
    bool had_;
    QByteArray old_;
};

TEST(StateFolder, FollowsXdgStateHomeOrTheHomeFolder) {
    {
        Variable state("XDG_STATE_HOME", "/srv/state");
        EXPECT_EQ(edit::stateFolder(), QStringLiteral("/srv/state/quillora"));
    }
    Variable home("HOME", "/home/someone");
    {
        Variable state("XDG_STATE_HOME", "relative/state");  // not absolute: ignored
        EXPECT_EQ(edit::stateFolder(), QStringLiteral("/home/someone/.local/state/quillora"));
    }
    Variable state("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(edit::stateFolder(), QStringLiteral("/home/someone/.local/state/quillora"));
    // XDG_STATE_HOME is still unset here, so with HOME gone too there is nothing to build a path
    // from, and the answer is an empty string rather than a relative path.
    Variable noHome("HOME", nullptr);
    EXPECT_TRUE(edit::stateFolder().isEmpty());
}

// The change starts a timer, and the file appears once the event loop lets it fire. The two-second
// promise is checked on the timer's interval and the file is waited for separately, so a slow
// machine does not fail the test.
TEST_F(Session, AChangeIsKeptWithinTwoSecondsInThePatternFormat) {
    startEditing();
    const QString kept = edit::sessionFile(state.path());
    EXPECT_FALSE(program->session().keepPending()) << "the start sequence is no change";
    window().Command4[9]->click();
    ASSERT_TRUE(program->session().keepPending());
    EXPECT_LE(program->session().keepTimer().interval(), 2000);
    // Further changes do not put the write off.
    const int remaining = program->session().keepTimer().remainingTime();
    // If a second change restarted the timer, the remaining time would climb back to the full
    // interval, and a user who kept editing could put the write off without end.
    window().Command4[10]->click();
    EXPECT_LE(program->session().keepTimer().remainingTime(), remaining);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(kept), 10000);
    const pattern::ReadResult read = pattern::readPatternFile(kept);
    ASSERT_TRUE(read.pattern) << read.problem.toStdString();
    EXPECT_EQ(*read.pattern, windowState());
    EXPECT_TRUE(strayFiles({}).isEmpty());
    EXPECT_EQ(QFileInfo(state.path()).permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
}

TEST_F(Session, QuitKeepsTheWindowAtOnceAndAnUnchangedWindowWritesNothing) {
    // A session from the last run stays as it is while this run changes nothing.
    pattern::Pattern last;
    last.channels[5].steps[3] = true;
    ASSERT_TRUE(QDir().mkpath(state.path()));
    const QString kept = edit::sessionFile(state.path());
    ASSERT_TRUE(pattern::writePatternFile(kept, last).isEmpty());
    const QByteArray before = readAll(kept);
    startEditing();
    // Asks for a write although nothing has changed; finishWrites then waits out any write under
    // way, so the comparison cannot pass just because a write is late.
    program->session().keep();
    program->session().finishWrites();
    EXPECT_EQ(readAll(kept), before);

    window().hsbVolume[10]->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // Quitting ends in an exception, so the test can go on and read the file. The test runs no
    // event loop after the volume change, so the kept file has to come from the quit itself and
    // not from the timer.
    EXPECT_THROW(program->m11_Click(), platform::ProgramEnded);
    const pattern::ReadResult read = pattern::readPatternFile(kept);
    ASSERT_TRUE(read.pattern);
    // Controls are numbered apart from the pattern's channels: slider 10 belongs to channels[6].
    EXPECT_EQ(read.pattern->channels[6].volume, window().hsbVolume[10]->Value());
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(Session, ClosingTheWindowKeepsItToo) {
    startEditing();
    window().show();
    window().Command1[30]->click();
    window().close();
    // Read straight after close() returns, with no wait in between, so the write must be done by
    // then.
    const pattern::ReadResult read = pattern::readPatternFile(edit::sessionFile(state.path()));
    ASSERT_TRUE(read.pattern);
    EXPECT_TRUE(read.pattern->channels[0].steps[30]);
}

// The last run's pattern has to be taken in at the start, since by the time the user asks for it
// the file holds this run's session. Recovery is also an undoable step, so the present work can be
// brought back.
TEST_F(Session, RecoverBringsBackTheLastRunsPatternEvenAfterThisRunKeptItsOwn) {
    pattern::Pattern last;
    last.channels[2].steps.fill(true);
    last.tempo = 170;
    last.channels[1].samples = QStringList{QStringLiteral("stab.wav")};
    last.channels[1].selected = 0;
    ASSERT_TRUE(QDir().mkpath(state.path()));
    ASSERT_TRUE(pattern::writePatternFile(edit::sessionFile(state.path()), last).isEmpty());
    startEditing();
    auto& w = window();
    ASSERT_TRUE(w.mnuRecover->isEnabled());
    w.Command15->click();
    program->session().keep();  // this run's session replaces the file
    const pattern::Pattern mine = windowState();

    w.mnuRecover->trigger();
    EXPECT_EQ(windowState(), last);
    EXPECT_EQ(text(w.mnuUndo), QStringLiteral("Undo Recover Last Session"));
    w.mnuUndo->trigger();
    EXPECT_EQ(windowState(), mine);
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(Session, RecoverIsDisabledWithoutALastSessionOrWithADamagedOne) {
    startEditing();
    EXPECT_FALSE(window().mnuRecover->isEnabled());
    program.reset();
    ASSERT_TRUE(QDir().mkpath(state.path()));
    QFile damaged(edit::sessionFile(state.path()));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // Cut off in the middle of a key, as a write that stopped halfway would leave it.
    damaged.write("{\"format\": \"quillora-pattern\", \"version\": 1, \"tem");
    damaged.close();
    startEditing();
    EXPECT_FALSE(window().mnuRecover->isEnabled());
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(Session, AStateFolderThatCannotBeWrittenIsToldOnceAndNeverInABox) {
    startEditing();
    program.reset();
    // A plain file stands where the state folder's parent should be, so creating the folder fails
    // whatever rights the user running the test has.
    const QString blocked = path(QStringLiteral("not-a-folder"));
    write(QStringLiteral("not-a-folder"), "x");
    pattern::PatternActions::Dialogs dialogs;
    app::Program::Options options{[this] { ++splashShown; }, folder.path(), std::move(dialogs), sound.opener(),
                                  messages.handlers()};
    options.stateFolder = blocked + QStringLiteral("/quillora");
    program = std::make_unique<app::Program>(std::move(options));
    program->Form_Load();
    testing::internal::CaptureStderr();
    window().Command1[1]->click();
    program->session().keep();
    // A second change gives the second keep() something to write. An unchanged window is not
    // written, so without it the check for a single message would prove nothing.
    window().Command1[2]->click();
    program->session().keep();
    program->session().finishWrites();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("cannot keep the session"), std::string::npos) << told;
    // The first and last places where the text occurs are the same, so it occurs exactly once.
    EXPECT_EQ(told.find("cannot keep the session"), told.rfind("cannot keep the session")) << told;
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_THROW(program->m11_Click(), platform::ProgramEnded);
}

TEST_F(Session, TheTitleNamesThePatternOnceOpenedOrSavedAndMarksUnsavedChanges) {
    startEditing();
    auto& w = window();
    w.Command1[1]->click();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quillora")) << "before a file, the title stays the program's";
    saveAnswer = path(QStringLiteral("song.quillora"));
    w.mnuSaveAs->trigger();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("song.quillora - Quillora"));
    w.Command1[2]->click();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("song.quillora* - Quillora"));
    // The mark depends on whether the window matches the saved file, not on how many edits were
    // made: one edit sets it and undoing that edit clears it.
    w.mnuUndo->trigger();  // back to what the file holds
    EXPECT_EQ(w.windowTitle(), QStringLiteral("song.quillora - Quillora"));
    w.mnuRedo->trigger();
    w.mnuSave->trigger();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("song.quillora - Quillora"));

    pattern::Pattern other;
    openAnswer = write(QStringLiteral("other.quillora"), pattern::toJson(other));
    w.mnuOpen->trigger();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("other.quillora - Quillora"));
    w.hsbPan[8]->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("other.quillora* - Quillora"));
}

TEST_F(Session, OpenRecentListsTheLastTenPatternsNewestFirstAcrossRuns) {
    startEditing();
    auto& w = window();
    QStringList files;
    for (int i = 0; i < 12; ++i) {
        saveAnswer = path(QStringLiteral("song%1.quillora").arg(i));
        w.mnuSaveAs->trigger();
        files.prepend(saveAnswer);
    }
    openAnswer = files[5];  // opened again: first in the list, once
    w.mnuOpen->trigger();
    // The ten newest are song11 down to song2. Opening files[5], which is song6, moves it to the
    // front, giving song6, song11, song10, song9 and so on to song2; song1 and song0 have dropped
    // off.
    QStringList expected = files.mid(0, 10);
    expected.removeAll(files[5]);
    expected.prepend(files[5]);
    EXPECT_EQ(program->session().recent(), expected);
    ASSERT_EQ(w.mnuRecent->actions().size(), 10);
    EXPECT_EQ(w.mnuRecent->actions()[0]->text(), QStringLiteral("&1 ") + files[5]);
    EXPECT_EQ(w.mnuRecent->actions()[9]->text(), QStringLiteral("&0 ") + expected[9]);

    // The next run lists the same, and its items open their patterns.
    program.reset();
    startEditing();
    EXPECT_EQ(program->session().recent(), expected);
    window().mnuRecent->actions()[3]->trigger();
    EXPECT_EQ(program->patterns().currentFile(), expected[3]);
    EXPECT_EQ(program->session().recent().first(), expected[3]);
    // Items marked for deferred deletion stay in the menu until these events are handled, and the
    // test runs no event loop to do it; without this call the count could include the old ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the old items go
    EXPECT_EQ(window().mnuRecent->actions().size(), 10);
}

TEST_F(Session, ARecentPatternThatIsGoneIsToldAndLeavesTheList) {
    startEditing();
    saveAnswer = path(QStringLiteral("a.quillora"));
    window().mnuSaveAs->trigger();
    saveAnswer = path(QStringLiteral("b.quillora"));
    window().mnuSaveAs->trigger();
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("a.quillora"))));
    // b was saved last, so it heads the list and the missing a is item 1.
    window().mnuRecent->actions()[1]->trigger();
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_TRUE(messages.texts[0].startsWith(QStringLiteral("Cannot open the pattern")))
        << messages.texts[0].toStdString();
    EXPECT_EQ(program->session().recent(), QStringList{path(QStringLiteral("b.quillora"))});
    EXPECT_EQ(edit::readRecent(edit::recentFile(state.path())), QStringList{path(QStringLiteral("b.quillora"))});
}

TEST(RecentList, ReadsOnlyARegularFileAndOnlyWhatItCanUse) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("recent"));
    struct Case {
        const char* what;
        QByteArray bytes;
        QStringList expected;
    };
    QByteArray many;
    for (int i = 0; i < 30; ++i) many += "/music/p" + QByteArray::number(i) + ".quillora\n";
    QStringList firstTen;
    for (int i = 0; i < 10; ++i) firstTen.append(QStringLiteral("/music/p%1.quillora").arg(i));
    const Case cases[] = {
        {"plain", "/a/one.quillora\n/b/two.quillora\n", {"/a/one.quillora", "/b/two.quillora"}},
        {"relative lines and blanks dropped", "\nsong.quillora\n/a/x.quillora\n\n", {"/a/x.quillora"}},
        {"repeats once", "/a/x.quillora\n/a/x.quillora\n/a/y.quillora", {"/a/x.quillora", "/a/y.quillora"}},
        {"ten at most", many, firstTen},
        {"past the size read", QByteArray(edit::MaxRecentBytes, '/') + "\n/a/late.quillora\n", {}},
    };
    for (const Case& c : cases) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        const QStringList read = edit::readRecent(file);
        // The first line, all slashes, begins like an absolute path, so it may or may not be
        // listed; the test pins down just that nothing beyond the size limit is.
        if (QByteArray(c.what) == "past the size read")
            EXPECT_FALSE(read.contains(QStringLiteral("/a/late.quillora"))) << c.what;
        else EXPECT_EQ(read, c.expected) << c.what;
    }
    EXPECT_TRUE(edit::readRecent(dir.path()).isEmpty()) << "a folder";
    EXPECT_TRUE(edit::readRecent(dir.filePath(QStringLiteral("missing"))).isEmpty());
    // Opening a named pipe for reading normally waits until someone opens it for writing, so a
    // reader that did not look at the file's type would hang here.
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    EXPECT_TRUE(edit::readRecent(QFile::decodeName(fifo)).isEmpty()) << "a pipe is not read (and does not block)";

    // Written and read back whole; a name with a line break cannot be listed.
    const QStringList paths{QStringLiteral("/a/b & c.quillora"), QStringLiteral("/\u00e9t\u00e9/x.quillora")};
    ASSERT_TRUE(edit::writeRecent(file, paths).isEmpty());
    EXPECT_EQ(edit::readRecent(file), paths);
    // The file keeps one path per line, so this name would come back as two entries; withRecent
    // returns the list unchanged instead.
    EXPECT_EQ(edit::withRecent(paths, QStringLiteral("/a/new\nline.quillora")), paths);
}

}  // namespace
