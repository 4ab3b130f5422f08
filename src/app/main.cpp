// Quillora: a loop sequencer for auditioning and arranging short samples.
#include <QApplication>
#include <cstdio>

#include "audio/audio_service.h"
#include "command_line.h"
#include "display.h"
#include "program.h"
#include "sample_folder.h"
#include "platform/fonts.h"
#include "ui/pictures.h"
#include "platform/platform.h"

namespace {

void print(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    const app::CommandLine line = app::parseCommandLine(args);
    switch (line.mode) {
        case app::CommandLine::Mode::Help: return app::printAnswer(app::usageText());
        case app::CommandLine::Mode::Version: return app::printAnswer(app::versionText());
        case app::CommandLine::Mode::Wrong:
            print(stderr, QStringLiteral("quillora: ") + line.problem);
            if (line.showUsage) print(stderr, app::usageText());
            return app::UsageExit;
        case app::CommandLine::Mode::Export: {
            // No window, no display, no sound device: the core application gives the folder.
            QCoreApplication core(argc, argv);
            return app::runExport(line);
        }
        case app::CommandLine::Mode::Window: break;
    }

    if (!line.audio.isEmpty()) audio::setAudioBackend(line.audio.toStdString());
    app::DisplayGuard display;  // no display: one clear line and exit code 1
    QApplication application(argc, argv);
    display.release();
    ui::fonts::install();
    QApplication::setApplicationName(QString::fromUtf8(platform::AppTitle));
    QApplication::setApplicationVersion(QStringLiteral("%1.%2").arg(platform::AppMajor).arg(platform::AppMinor));
    QApplication::setWindowIcon(ui::pictures::icon());
    app::Program::Options options;
    options.chosenSampleFolder = line.samples;
    options.sampleFolderSetting = app::sampleFolderSettingPath();
    app::Program program(std::move(options));
    program.start();
    if (!line.file.isEmpty()) program.patterns().open(line.file);
    QApplication::exec();
    // The last window has closed: end at once, sounds included.
    program.desktop().End();
}
