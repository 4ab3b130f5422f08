// The command line: what each form asks for, and the real program's exit codes and output with no
// display and no sound device.
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>

#include "app/command_line.h"
#include "app/sample_folder.h"
#include "pattern/pattern_file.h"
#include "test_support.h"

namespace {

using app::CommandLine;
using Mode = CommandLine::Mode;

// Checks the command line at two levels: parseCommandLine is called directly on tables of
// arguments, and the built program is run as a child process whose exit code, output and files are
// compared. The program runs share runProgram, which sets up the environment and the working
// folder and hands back a ProgramRun; relative output names therefore land in the temporary folder
// of the test. In the runs here, exit code 0 stands for success, 1 for a task that failed and 2
// for a command line that makes no sense.
TEST(CommandLineParsing, EachFormAsksForWhatItNames) {
    struct Case {
        QStringList args;
        Mode mode;
        // The pattern to open in the window and the pattern to export are separate fields, and a
        // row fills only those its mode uses.
        QString file, pattern, output;
        int loops;
        // Last and with a default, so that rows which do not concern the sound output can leave it
        // out.
        QString audio = {};
    };
    // After "--" a name may begin with a dash. "-platform xcb" is passed over together with its
    // value, so xcb is not taken for the pattern. The options may stand before or after the files,
    // but --loops without --export is refused, as are a loop count of 0 and a second pattern.
    const Case cases[] = {
        {{}, Mode::Window, "", "", "", 1},
        {{"song.quillora"}, Mode::Window, "song.quillora", "", "", 1},
        {{"--", "-odd.quillora"}, Mode::Window, "-odd.quillora", "", "", 1},
        {{"-platform", "xcb", "song.quillora"}, Mode::Window, "song.quillora", "", "", 1},
        {{"--export", "a.quillora", "b.wav"}, Mode::Export, "", "a.quillora", "b.wav", 1},
        {{"--export", "a.quillora", "b.wav", "--loops", "4"}, Mode::Export, "", "a.quillora", "b.wav", 4},
        {{"--loops=999", "--export", "a.quillora", "b.wav"}, Mode::Export, "", "a.quillora", "b.wav", 999},
        {{"--help"}, Mode::Help, "", "", "", 1},
        {{"-h"}, Mode::Help, "", "", "", 1},
        {{"--version"}, Mode::Version, "", "", "", 1},
        {{"--bogus"}, Mode::Wrong, "", "", "", 1},
        {{"-x", "song.quillora"}, Mode::Wrong, "", "", "", 1},
        {{"--export", "a.quillora"}, Mode::Wrong, "", "", "", 1},
        {{"--export", "a.quillora", "b.wav", "--loops", "0"}, Mode::Wrong, "", "", "", 1},
        {{"--export", "a.quillora", "b.wav", "--loops", "many"}, Mode::Wrong, "", "", "", 1},
        {{"--export", "a.quillora", "b.wav", "--loops"}, Mode::Wrong, "", "", "", 1},
        {{"--export", "a.quillora", "b.wav", "c.quillora"}, Mode::Wrong, "", "", "", 1},
        {{"--loops", "2", "song.quillora"}, Mode::Wrong, "", "", "", 1},
        {{"one.quillora", "two.quillora"}, Mode::Wrong, "", "", "", 1},
        // The sound output: a known name, either spelling, with a pattern or without.
        {{"--audio", "jack"}, Mode::Window, "", "", "", 1, "jack"},
        {{"--audio=pulse", "song.quillora"}, Mode::Window, "song.quillora", "", "", 1, "pulse"},
        {{"--audio=alsa"}, Mode::Window, "", "", "", 1, "alsa"},
        {{"song.quillora", "--audio", "pipewire"}, Mode::Window, "song.quillora", "", "", 1, "pipewire"},
        {{"--audio"}, Mode::Wrong, "", "", "", 1},
        {{"--audio", "oss"}, Mode::Wrong, "", "", "", 1},
        {{"--audio="}, Mode::Wrong, "", "", "", 1},
        {{"--audio", "dummy"}, Mode::Wrong, "", "", "", 1},  // the tests' own, not the user's
    };
    for (const Case& c : cases) {
        const CommandLine line = app::parseCommandLine(c.args);
        const std::string shown = c.args.join(' ').toStdString();
        EXPECT_EQ(line.mode, c.mode) << shown;
        // A refused line is judged by its problem text alone, which must be a single line; this
        // test makes no claim about the other fields.
        if (c.mode == Mode::Wrong) {
            EXPECT_FALSE(line.problem.isEmpty()) << shown;
            EXPECT_FALSE(line.problem.contains('\n')) << shown;
            continue;
        }
        EXPECT_EQ(line.file, c.file) << shown;
        EXPECT_EQ(line.pattern, c.pattern) << shown;
        EXPECT_EQ(line.output, c.output) << shown;
        EXPECT_EQ(line.loops, c.loops) << shown;
        EXPECT_EQ(line.audio, c.audio) << shown;
    }
}

struct ProgramRun {
    // Stays -1 when the program did not finish in time or was ended by a signal, so a crash cannot
    // be mistaken for an exit code the program chose.
    int exitCode = -1;
    QString out, err;
};

// The real program, with neither a display nor a toolkit platform named.
ProgramRun runProgram(const QStringList& args, const QString& workDir,
                      const QString& program = QStringLiteral(QUILLORA_PROGRAM)) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed rather than set to empty, so that the child finds none of them even when the tests
    // are run from a desktop session.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PULSE_SERVER"})
        env.remove(QLatin1String(name));
    // The user's own settings (a sample folder chosen in the window) stay out of the runs.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), workDir + QStringLiteral("/config"));
    env.insert(QStringLiteral("QUILLORA_AUDIO"), QStringLiteral("none-at-all"));
    process.setProcessEnvironment(env);
    // Relative names in the arguments are resolved from here, by the program as well as by the
    // checks that look into the same folder.
    process.setWorkingDirectory(workDir);
    process.start(program, args);
    ProgramRun run;
    // After a minute the run is given up and the default result returned; process is then
    // destroyed, which kills the child.
    if (!process.waitForFinished(60000)) return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Trimming drops the final newline, so "a\nb\n" counts as 2. Empty text counts as 1, because
// splitting it gives one empty piece; callers therefore also check what the line says.
int lines(const QString& text) { return static_cast<int>(text.trimmed().split('\n').size()); }

TEST(CommandLineProgram, ExportsWithoutADisplayOrFailsWithOneLineAndNoFile) {
    QTemporaryDir dir;
    pattern::Pattern p;
    // The selected sample alternates between the two, and each channel gets one step, four further
    // on than the last: channel 0 at step 0, channel 3 at step 12.
    for (std::size_t r = 0; r < p.channels.size(); ++r) {
        p.channels[r].index = pattern::ChannelIndices[r];
        p.channels[r].samples = QStringList{QStringLiteral("Beat1.wav"), QStringLiteral("stab.wav")};
        p.channels[r].selected = static_cast<int>(r % 2);
        p.channels[r].steps[r * 4] = true;
    }
    const QString good = dir.filePath(QStringLiteral("good.quillora"));
    // An empty string is the answer of a write that succeeded.
    ASSERT_EQ(pattern::writePatternFile(good, p), QString());
    // Changed only after the good pattern was saved. The ghost pattern differs in channel 6 alone,
    // which now selects a sample that the kit does not have.
    p.channels[6].samples = QStringList{QStringLiteral("ghost.wav")};
    p.channels[6].selected = 0;
    const QString ghost = dir.filePath(QStringLiteral("ghost.quillora"));
    ASSERT_EQ(pattern::writePatternFile(ghost, p), QString());

    const ProgramRun ok = runProgram({"--export", good, "loop.wav", "--loops", "2"}, dir.path());
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_TRUE(ok.err.isEmpty()) << ok.err.toStdString();
    SF_INFO info{};
    // sf_open reads the header into info, which stays valid after the file is closed; the later
    // checks need nothing else.
    SNDFILE* wav = sf_open(dir.filePath(QStringLiteral("loop.wav")).toUtf8().constData(), SFM_READ, &info);
    ASSERT_TRUE(wav);
    sf_close(wav);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // The product is 125952 frames. It is a lower bound, since the sound goes on after the last
    // step for a time that depends on the samples.
    EXPECT_GE(info.frames, 2 * 32 * 41 * 48);  // two loops at the start tempo, and a tail

    struct Failing {
        QStringList args;
        int exitCode;
        const char* names;  // what the one line must name
    };
    // The first three are sound command lines whose work fails and give 1; the last is refused
    // while it is parsed and gives 2. Each message must name the thing at fault, not just say that
    // the export failed.
    const Failing failing[] = {
        {{"--export", dir.filePath("absent.quillora"), "out.wav"}, 1, "absent.quillora"},
        {{"--export", ghost, "out.wav"}, 1, "ghost.wav"},
        {{"--export", good, dir.filePath("no/folder/out.wav")}, 1, "out.wav"},
        {{"--export", good, "out.wav", "--loops", "0"}, 2, "--loops"},
    };
    for (const Failing& f : failing) {
        const ProgramRun run = runProgram(f.args, dir.path());
        EXPECT_EQ(run.exitCode, f.exitCode) << f.args.join(' ').toStdString();
        EXPECT_EQ(lines(run.err), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(f.names))) << run.err.toStdString();
        // No run may leave an out.wav in the working folder, not even a partial one.
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out.wav"))));
    }
}

TEST(CommandLineParsing, SamplesNamesTheSampleFolderForTheWindowAndTheExport) {
    struct Case {
        QStringList args;
        Mode mode;
        QString samples;
    };
    // A folder that is missing, empty or given twice makes the line wrong, instead of falling back
    // to another folder or letting the last one win.
    const Case cases[] = {
        {{"--samples", "/my/kit"}, Mode::Window, "/my/kit"},
        {{"--samples=/my/kit", "song.quillora"}, Mode::Window, "/my/kit"},
        {{"--export", "a.quillora", "b.wav", "--samples", "kit"}, Mode::Export, "kit"},
        {{"--samples"}, Mode::Wrong, ""},
        {{"--samples="}, Mode::Wrong, ""},
        {{"--samples", "a", "--samples", "b"}, Mode::Wrong, ""},
    };
    for (const Case& c : cases) {
        const CommandLine line = app::parseCommandLine(c.args);
        const std::string shown = c.args.join(' ').toStdString();
        EXPECT_EQ(line.mode, c.mode) << shown;
        // Checked before the mode is looked at, so a wrong line must also leave the folder empty:
        // giving a and then b yields neither.
        EXPECT_EQ(line.samples, c.samples) << shown;
        if (c.mode == Mode::Wrong) {
            EXPECT_TRUE(line.problem.contains(QLatin1String("--samples"))) << shown;
        }
    }
}

TEST(CommandLineProgram, ExportFindsSamplesInTheFolderGivenOrTheOneChosenInTheWindow) {
    QTemporaryDir dir;
    const QString kit = dir.filePath(QStringLiteral("kit"));
    ASSERT_TRUE(QDir().mkpath(kit));
    // The contents come from the bundled kit, but the name exists in this folder alone, so an
    // export can succeed only if it looked here. The space in the name is carried through the
    // pattern file as well.
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLORA_KIT_DIR "/stab.wav"), kit + QStringLiteral("/only here.wav")));
    pattern::Pattern p;
    p.channels[0].samples = QStringList{QStringLiteral("only here.wav")};
    p.channels[0].selected = 0;
    p.channels[0].steps[0] = true;
    const QString song = dir.filePath(QStringLiteral("song.quillora"));
    ASSERT_EQ(pattern::writePatternFile(song, p), QString());

    // This run has to come before the folder is remembered further down; afterwards the same
    // command would find the sample and succeed.
    const ProgramRun bundled = runProgram({"--export", song, "a.wav"}, dir.path());
    EXPECT_EQ(bundled.exitCode, 1) << "the bundled kit has no such sample";
    EXPECT_TRUE(bundled.err.contains(QStringLiteral("only here.wav"))) << bundled.err.toStdString();
    const ProgramRun given = runProgram({"--export", song, "b.wav", "--samples", kit}, dir.path());
    EXPECT_EQ(given.exitCode, 0) << given.err.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("b.wav"))).size() > 0);
    // A given folder that does not exist is an error that names the folder; the program does not
    // quietly use the bundled kit.
    const ProgramRun missing =
        runProgram({"--export", song, "c.wav", "--samples", dir.filePath("nowhere")}, dir.path());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(lines(missing.err), 1);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("nowhere"))) << missing.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("c.wav"))));
    // The folder chosen in the window (kept in the user's settings) serves when none is given.
    ASSERT_EQ(app::rememberSampleFolder(dir.filePath(QStringLiteral("config/quillora/sample-folder")), kit), QString());
    // The setting was written under config/ in the temporary folder, which is where runProgram
    // points XDG_CONFIG_HOME, so the child reads it with no option given.
    const ProgramRun chosen = runProgram({"--export", song, "d.wav"}, dir.path());
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("d.wav"))));
}

// The program copied with a sample folder of its own, so that a write it should have refused
// changes nothing of the build.
TEST(CommandLineProgram, AnExportRefusesWhatItMustNotReplaceWithOneLineAndChangesNothing) {
    QTemporaryDir dir;
    // The copy is expected to take its samples from the Sound folder beside it, and the refusals
    // below quote this very path. The local name app hides the namespace app for the rest of the
    // test.
    const QString app = dir.filePath(QStringLiteral("app")), sound = app + QStringLiteral("/Sound");
    ASSERT_TRUE(QDir().mkpath(sound));
    const QString program = app + QStringLiteral("/quillora");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLORA_PROGRAM), program));
    // Makes sure that the owner can execute the copy, whatever permissions came along with it.
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    for (const char* name : {"Beat1.wav", "stab.wav"})
        ASSERT_TRUE(QFile::copy(testsupport::kitFolder() + QLatin1Char('/') + QLatin1String(name),
                                sound + QLatin1Char('/') + QLatin1String(name)));
    // Every channel uses Beat1.wav and none uses stab.wav. A refusal to replace stab.wav therefore
    // shows that the whole folder is protected, not only the samples the pattern needs.
    pattern::Pattern p;
    for (std::size_t r = 0; r < p.channels.size(); ++r) {
        p.channels[r].index = pattern::ChannelIndices[r];
        p.channels[r].samples = QStringList{QStringLiteral("Beat1.wav")};
        p.channels[r].selected = 0;
        p.channels[r].steps[0] = true;
    }
    const QString song = dir.filePath(QStringLiteral("song.quillora"));
    ASSERT_EQ(pattern::writePatternFile(song, p), QString());
    const auto in = [&](const char* name) { return dir.filePath(QLatin1String(name)); };
    ASSERT_EQ(::symlink(QFile::encodeName(sound + QStringLiteral("/Beat1.wav")).constData(),
                        QFile::encodeName(in("beat-link.wav")).constData()),
              0);
    // A hard link needs both names on one file system, which holds here because both are inside
    // the same temporary folder.
    ASSERT_EQ(::link(QFile::encodeName(sound + QStringLiteral("/stab.wav")).constData(),
                     QFile::encodeName(in("stab-hard.wav")).constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(in("fifo")).constData(), 0644), 0);
    // The device: /dev/null itself only where a write that should have been refused could not
    // replace it; as root, a node of the same device made here.
    const QString device = ::geteuid() == 0 ? in("null-node") : QStringLiteral("/dev/null");
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }

    struct Refused {
        // Handed to the program as it stands and expected back in the message in the same form,
        // not as a resolved path.
        QString output;
        QString reason;
    };
    const QString inSound = QStringLiteral("it is a file of the Sound folder ") + sound;
    // The second path leaves the folder and comes back into it, so it names the pattern by another
    // spelling. The link and the hard link reach samples from outside the Sound folder.
    const Refused refused[] = {
        {QStringLiteral("song.quillora"), QStringLiteral("it is the pattern being exported")},
        {QStringLiteral("./../") + QFileInfo(dir.path()).fileName() + QStringLiteral("/song.quillora"),
         QStringLiteral("it is the pattern being exported")},
        {sound + QStringLiteral("/Beat1.wav"), inSound},
        {QStringLiteral("beat-link.wav"), inSound},
        {QStringLiteral("stab-hard.wav"), inSound},
        {QStringLiteral("fifo"), QStringLiteral("it is a named pipe, not a regular file")},
        {device, QStringLiteral("it is a device, not a regular file")},
    };
    const auto contents = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Read before the first run, as the reference for the comparisons after the loop.
    const QByteArray songBytes = contents(song), beat = contents(sound + QStringLiteral("/Beat1.wav"));
    const QStringList names =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const Refused& r : refused) {
        // The pattern is given by its relative name, so the program has to recognise it as the
        // same file under each of the other spellings.
        const ProgramRun run = runProgram({"--export", "song.quillora", r.output}, dir.path(), program);
        EXPECT_EQ(run.exitCode, 1) << r.output.toStdString();
        // The whole of stderr is compared, which also proves that there is just one line. Both
        // texts go into one arg() call, so a percent sign in the path would not be taken for a
        // place marker.
        EXPECT_EQ(run.err, QStringLiteral("quillora: cannot export the loop to %1: %2\n").arg(r.output, r.reason));
        EXPECT_TRUE(run.out.isEmpty());
    }
    EXPECT_EQ(contents(song), songBytes);
    EXPECT_EQ(contents(sound + QStringLiteral("/Beat1.wav")), beat);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), names);
    EXPECT_EQ(QDir(sound).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"Beat1.wav", "stab.wav"}));
    // The list of names would look the same if the pipe had been replaced by a file of that name,
    // so its kind is checked too, and likewise the link below.
    struct stat fifo {};
    ASSERT_EQ(::lstat(QFile::encodeName(in("fifo")).constData(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
    EXPECT_TRUE(QFileInfo(in("beat-link.wav")).isSymLink());

    // The same program writes a new file, and through a link to a file that is not protected.
    const ProgramRun ok = runProgram({"--export", "song.quillora", "loop.wav"}, dir.path(), program);
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    // The link leads to the file that the run before has just made, so the second export replaces
    // an existing file through a link. The link has to remain one, and the file must still begin
    // like a WAV file.
    ASSERT_EQ(::symlink("loop.wav", QFile::encodeName(in("loop-link.wav")).constData()), 0);
    const ProgramRun again = runProgram({"--export", "song.quillora", "loop-link.wav"}, dir.path(), program);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(QFileInfo(in("loop-link.wav")).isSymLink());
    EXPECT_EQ(contents(in("loop.wav")).left(4), QByteArray("RIFF"));
}

TEST(CommandLineProgram, HelpVersionAndAnUnknownOption) {
    QTemporaryDir dir;
    const ProgramRun version = runProgram({"--version"}, dir.path());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("Quillora 1.0\n"));
    const ProgramRun help = runProgram({"--help"}, dir.path());
    EXPECT_EQ(help.exitCode, 0);
    // Only this form is pinned down; the rest of the help text may change without touching the
    // test.
    EXPECT_TRUE(help.out.contains(QStringLiteral("--export PATTERN OUT.wav [--loops N]")));
    const ProgramRun unknown = runProgram({"--frobnicate"}, dir.path());
    // A wrong option puts its complaint and the usage on stderr and leaves stdout empty, so a
    // caller that captures the output does not take the usage for an answer.
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.out.isEmpty());
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("--frobnicate")));
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("Usage: quillora")));
}

// An answer that cannot be written is no answer: with stdout closed or on a full disk, --help and
// --version say so on stderr and exit 1.
TEST(CommandLineProgram, HelpAndVersionThatCannotBeWrittenExitOne) {
    struct Case {
        const char* name;
        // Shell syntax that is put into the command line below: the first closes stdout, the
        // second sends it to a device on which every write fails for lack of space.
        const char* redirect;
        const char* reason;
    };
    const Case cases[] = {
        {"closed", ">&-", "Bad file descriptor"},
        {"full", ">/dev/full", "No space left on device"},
    };
    for (const Case& c : cases) {
        for (const char* option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(c.name) + " " + option);
            // A shell is needed because QProcess gives its child a working pipe for stdout, while
            // these cases need a stdout that is closed or full.
            QProcess shell;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QLatin1String(name));
            shell.setProcessEnvironment(env);
            // With -c, the first argument after the command becomes $0, so the path of the program
            // arrives there and the quotes keep it whole if it has spaces. The redirection covers
            // the program only; the exit code is echoed to stderr, since stdout is not what is
            // read here.
            const QString line = QStringLiteral("\"$0\" %1 %2; echo \"exit $?\" >&2")
                                     .arg(QLatin1String(option), QLatin1String(c.redirect));
            shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line, QStringLiteral(QUILLORA_PROGRAM)});
            ASSERT_TRUE(shell.waitForFinished(60000));
            const QString err = QString::fromLocal8Bit(shell.readAllStandardError());
            // One comparison covers both the message and the exit code, and any further line on
            // stderr would fail it.
            EXPECT_EQ(
                err,
                QStringLiteral("quillora: cannot write to standard output: %1\nexit 1\n").arg(QLatin1String(c.reason)));
        }
    }
}

}  // namespace
