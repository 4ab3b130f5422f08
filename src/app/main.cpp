// Quillora: a loop sequencer for auditioning and arranging short samples.
#include <QApplication>

#include "display.h"
#include "program.h"
#include "ui/fonts.h"
#include "ui/pictures.h"
#include "ui/platform.h"

int main(int argc, char** argv) {
    app::DisplayGuard display;  // no display: one clear line and exit code 1
    QApplication application(argc, argv);
    display.release();
    ui::fonts::install();
    QApplication::setApplicationName(QString::fromUtf8(platform::AppTitle));
    QApplication::setApplicationVersion(QStringLiteral("%1.%2").arg(platform::AppMajor).arg(platform::AppMinor));
    QApplication::setWindowIcon(ui::pictures::icon());
    app::Program program;
    program.start();
    QApplication::exec();
    // The last window has closed: end at once, sounds included.
    platform::End();
}
