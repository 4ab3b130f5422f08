/*
 * Turns the program's arguments into a CommandLine and carries out the modes that need no window.
 * parseCommandLine walks the arguments once, then settles the mode from the flags it gathered; it
 * prints nothing, and a bad argument comes back as a Wrong line holding the problem. usageText and
 * versionText build the answers that printAnswer writes to stdout. runExport takes a parsed Export
 * line, reads the pattern, settles the sample folder and renders the file. Both of these return a
 * process exit status, with problems told on stderr.
 */
#include "command_line.h"

#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/audio_service.h"
#include "pattern/loop_export.h"
#include "sample_folder.h"
#include "pattern/pattern_file.h"
#include "platform/platform.h"

namespace app {
namespace {

// The toolkit's own options that take a value; the window's toolkit reads and removes them.
const QStringList ToolkitOptionsWithValue{QStringLiteral("-platform"),        QStringLiteral("-platformpluginpath"),
                                          QStringLiteral("-platformtheme"),   QStringLiteral("-plugin"),
                                          QStringLiteral("-display"),         QStringLiteral("-style"),
                                          QStringLiteral("-stylesheet"),      QStringLiteral("-session"),
                                          QStringLiteral("-qwindowgeometry"), QStringLiteral("-qwindowicon"),
                                          QStringLiteral("-qwindowtitle"),    QStringLiteral("-geometry")};
// These stand alone: the parser steps over the flag itself and reads the next argument as usual.
const QStringList ToolkitFlags{QStringLiteral("-reverse"), QStringLiteral("-nograb"), QStringLiteral("-dograb"),
                               QStringLiteral("-sync")};

// Builds a fresh line, so whatever the parser had filled in before the problem is dropped and only
// the problem and the usage choice reach the caller.
CommandLine wrong(const QString& problem, bool showUsage) {
    CommandLine line;
    line.mode = CommandLine::Mode::Wrong;
    line.problem = problem;
    line.showUsage = showUsage;
    return line;
}

// Write errors are not reported here; printAnswer finds them afterwards through the stream's error
// flag.
void printLine(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

// The outputs --audio takes (the dummy output is for tests, through the environment only).
QString audioNames() {
    // The joined text serves both the messages and the check of --audio, which splits it again at
    // the same comma and space. Change the separator here and there together.
    QStringList names;
    for (const std::string& name : audio::audioBackendNames())
        if (name != "dummy") names.append(QString::fromStdString(name));
    return names.join(QStringLiteral(", "));
}

}  // namespace

QString usageText() {
    return QStringLiteral(
               "Usage: quillora [--samples DIR] [--audio OUTPUT] [PATTERN]\n"
               "       quillora --export PATTERN OUT.wav [--loops N] [--samples DIR]\n"
               "       quillora --help | --version\n"
               "\n"
               "  PATTERN                open this pattern file (.quillora) once the program has started\n"
               "  --export PATTERN OUT   render the pattern's loop to a 48 kHz stereo 24-bit WAV file,\n"
               "                         with no window and no sound device\n"
               "  --loops N              loops to render, 1 to %1 (default 1)\n"
               "  --samples DIR          take the samples from DIR instead of the sample folder\n"
               "                         chosen last (File > Sample Folder) or the bundled one\n"
               "  --audio OUTPUT         play through jack, pipewire, pulse or alsa (default: JACK\n"
               "                         when it runs, else PipeWire, else PulseAudio, else ALSA)\n"
               "  --help                 show this help and end\n"
               "  --version              show the version and end")
        .arg(pattern::MaxExportLoops);
}

QString versionText() {
    return QStringLiteral("%1 %2.%3")
        .arg(QString::fromUtf8(platform::AppTitle))
        .arg(platform::AppMajor)
        .arg(platform::AppMinor);
}

int printAnswer(const QString& text) {
    // Cleared first, so that a failure which sets no errno is not explained by an older, unrelated
    // error.
    errno = 0;
    printLine(stdout, text);
    // The text may still sit in stdout's buffer: only the flush tells whether it was written.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    // Kept before the next call to the C library, which may overwrite errno.
    const int error = errno;
    std::fprintf(stderr, "quillora: cannot write to standard output: %s\n",
                 error ? std::strerror(error) : "write failed");
    return 1;
}

// The first problem met ends the parse, so an unknown option wins even over a --help given before
// it. Options may stand before or after the pattern file.
CommandLine parseCommandLine(const QStringList& args) {
    CommandLine line;
    bool help = false, version = false, exporting = false, loopsGiven = false, optionsEnded = false;
    QStringList files;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // A lone dash counts as a file name, and so does everything after a bare double dash,
        // which lets a pattern whose name begins with a dash be opened.
        if (optionsEnded || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            files.append(arg);
        } else if (arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            help = true;
        } else if (arg == QLatin1String("--version")) {
            version = true;
        } else if (arg == QLatin1String("--export")) {
            if (exporting) return wrong(QStringLiteral("--export is given twice"), true);
            // Both names must follow: with three arguments and --export first, 0 + 2 is below 3
            // and passes; with only two arguments it is not, and the line is refused.
            if (i + 2 >= args.size())
                return wrong(QStringLiteral("--export needs a pattern file and a WAV file"), true);
            exporting = true;
            // Both names are taken as they stand, even with a leading dash, and never reach the
            // list of files.
            line.pattern = args[++i];
            line.output = args[++i];
        } else if (arg == QLatin1String("--loops") || arg.startsWith(QLatin1String("--loops="))) {
            QString value;
            // The value starts after the first equals sign: --loops=4 gives 4. An empty value, as
            // in --loops=, fails the number check below.
            if (arg.contains(QLatin1Char('='))) value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
            else if (i + 1 < args.size()) value = args[++i];
            else return wrong(QStringLiteral("--loops needs a number"), true);
            bool ok = false;
            // Text that is not wholly a number, or is too large for an int, clears ok. When
            // --loops is repeated, the last value holds.
            const int loops = value.toInt(&ok);
            if (!ok || loops < 1 || loops > pattern::MaxExportLoops)
                return wrong(QStringLiteral("--loops must be a whole number from 1 to %1, not \"%2\"")
                                 .arg(pattern::MaxExportLoops)
                                 .arg(value),
                             false);
            line.loops = loops;
            loopsGiven = true;
        } else if (arg == QLatin1String("--samples") || arg.startsWith(QLatin1String("--samples="))) {
            // An empty folder is refused below, so a folder already set here means the option was
            // given before.
            if (!line.samples.isEmpty()) return wrong(QStringLiteral("--samples is given twice"), true);
            if (arg.contains(QLatin1Char('='))) line.samples = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
            else if (i + 1 < args.size()) line.samples = args[++i];
            if (line.samples.isEmpty()) return wrong(QStringLiteral("--samples needs a folder"), true);
        } else if (arg == QLatin1String("--audio") || arg.startsWith(QLatin1String("--audio="))) {
            QString value;
            if (arg.contains(QLatin1Char('='))) value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
            else if (i + 1 < args.size()) value = args[++i];
            else return wrong(QStringLiteral("--audio needs an output (%1)").arg(audioNames()), true);
            // Compared with whole names, case included. The dummy output is missing from the list
            // and is therefore refused here.
            if (!audioNames().split(QStringLiteral(", ")).contains(value))
                return wrong(QStringLiteral("--audio must be one of %1, not \"%2\"").arg(audioNames(), value), false);
            line.audio = value;
        } else if (ToolkitOptionsWithValue.contains(arg) && i + 1 < args.size()) {
            // The value has to be skipped too, or it would be taken for a pattern file. When such
            // an option comes last, with no value, it ends up as an unknown option.
            ++i;  // the toolkit's, with its value
        } else if (ToolkitFlags.contains(arg)) {
            // the toolkit's
        } else {
            return wrong(QStringLiteral("unknown option %1").arg(arg), true);
        }
    }
    // Help goes before version, and version before export. The checks on files and --loops below
    // are then passed over.
    if (help) line.mode = CommandLine::Mode::Help;
    else if (version) line.mode = CommandLine::Mode::Version;
    else if (exporting) {
        if (!files.isEmpty())
            return wrong(QStringLiteral("--export takes no further file (%1)").arg(files.first()), true);
        line.mode = CommandLine::Mode::Export;
    } else {
        // A flag is needed because line.loops is 1 by default, which looks the same as --loops 1.
        if (loopsGiven) return wrong(QStringLiteral("--loops goes with --export"), true);
        if (files.size() > 1) return wrong(QStringLiteral("only one pattern file can be opened"), true);
        // Gives an empty string when no file was named, where indexing the empty list would be out
        // of range.
        line.file = files.value(0);
    }
    return line;
}

// The pattern is read before the folder is looked at, so an unreadable pattern is the problem
// reported when both are bad.
int runExport(const CommandLine& line) {
    const pattern::ReadResult read = pattern::readPatternFile(line.pattern);
    if (!read.pattern) {
        printLine(stderr, QStringLiteral("quillora: cannot open the pattern %1: %2").arg(line.pattern, read.problem));
        return 1;
    }
    // The folder given, else the one the user chose in the window, else the bundled one.
    QString folder = line.samples;
    // A folder named on the command line must be usable, or the export ends here: falling back
    // would render the loop with other samples than those asked for.
    if (!folder.isEmpty()) {
        const QString problem = sampleFolderProblem(folder);
        if (!problem.isEmpty()) {
            printLine(stderr, QStringLiteral("quillora: cannot use the sample folder %1: %2").arg(folder, problem));
            return 1;
        }
    } else {
        // A remembered folder is only a preference: when it cannot be used, a note goes to stderr
        // and the export carries on with the bundled one. With none remembered, the bundled one is
        // taken without a note.
        folder = rememberedSampleFolder(sampleFolderSettingPath());
        const QString problem = folder.isEmpty() ? QString() : sampleFolderProblem(folder);
        if (!problem.isEmpty())
            printLine(stderr, QStringLiteral("quillora: the sample folder %1 cannot be used (%2); the bundled one is")
                                  .arg(folder, problem));
        if (folder.isEmpty() || !problem.isEmpty())
            folder = platform::applicationFolder() + platform::PathSeparator + QStringLiteral("Sound");
    }
    // No window has drawn from the random source: the export draws its sequence from the start.
    const pattern::ExportRequest request{*read.pattern, folder, line.loops, mixer::RandomSource().copy()};
    const pattern::ExportResult result = pattern::exportLoop(request, line.output, {}, line.pattern);
    if (!result.ok()) {
        printLine(stderr,
                  QStringLiteral("quillora: cannot export the loop to %1: %2").arg(line.output, result.problem));
        return 1;
    }
    return 0;
}

}  // namespace app
