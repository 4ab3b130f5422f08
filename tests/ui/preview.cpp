// Shows the main window in its design-time state, for looking at it under a display server:
//   ui_preview [sample folder]
// With a folder, the file list shows its WAV files.
#include <QApplication>

#include "platform/fonts.h"
#include "ui/matrix.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ui::fonts::install();
    ui::Matrix window;
    if (argc > 1) {
        window.File1->setPath(QString::fromLocal8Bit(argv[1]));
        window.File1->setPattern(QStringLiteral("*.wav"));
    }
    window.show();
    return app.exec();
}
