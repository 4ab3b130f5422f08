#pragma once
// The command line. With no arguments the program starts as always; with a file it opens that
// pattern after the start sequence; --export renders a pattern's loop to WAV with no window,
// display or sound device; --help and --version answer and end.
#include <QString>
#include <QStringList>

namespace app {

struct CommandLine {
    enum class Mode { Window, Help, Version, Export, Wrong };
    Mode mode = Mode::Window;
    QString file;     // Window: the pattern to open, or empty
    QString pattern;  // Export: the pattern file ...
    QString output;   // ... and the WAV file to write
    int loops = 1;
    QString samples;         // Window, Export: the sample folder given with --samples, or empty
    QString audio;           // Window: the sound output chosen with --audio, or empty
    QString problem;         // Wrong: what is wrong, on one line
    bool showUsage = false;  // Wrong: the usage follows the problem (an unknown option)
};

// Exit status of a command line the program cannot run.
inline constexpr int UsageExit = 2;

// args: the arguments without the program's name. Options of the toolkit (-platform, -display,
// ...) are left to it when the program opens its window.
CommandLine parseCommandLine(const QStringList& args);

QString usageText();
QString versionText();

// Prints the answer to --help or --version on stdout and returns the exit status: 0 once the whole
// text has reached stdout, 1 with one line on stderr when it could not (stdout closed, a full disk,
// a reader gone), so that a script does not take a missing answer for one.
int printAnswer(const QString& text);

// Runs --export: renders and writes the file, or prints one line naming the problem on stderr.
// Returns the exit status. Needs a QCoreApplication for the application folder, nothing more.
int runExport(const CommandLine& line);

}  // namespace app
