// Prints the folder the program takes for its own, the one its Sound folder is looked up in.
#include <QCoreApplication>
#include <cstdio>

#include "platform/platform.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("%s\n", qPrintable(platform::applicationFolder()));
}
