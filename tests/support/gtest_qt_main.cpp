// gtest main for the program's tests: one QApplication for the whole run, offscreen and with the
// dummy sound output (no server: a timer pulls the mix) unless the environment says otherwise, and
// a state folder of its own.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/fonts.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("QUILLORA_AUDIO", "dummy", 0);
    // The program keeps its session and recent patterns in the user's state folder: the tests'
    // programs keep theirs in a folder of the run's own.
    QTemporaryDir state;
    setenv("XDG_STATE_HOME", QFile::encodeName(state.path()).constData(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ui::fonts::install();  // the program's own fonts, as main() installs them
    return RUN_ALL_TESTS();
}
