// A write held open, for the tests of what ending the writer leaves behind: opens a safe write of
// the file named by the first argument (with a named temporary when the second is "named"),
// writes to it, prints the temporary file's path ("unnamed" for an unnamed one) and waits for a
// signal to end it.
#include <QString>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "pattern/atomic_file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: write_holder FILE named|unnamed\n", stderr);
        return 2;
    }
    pattern::setUnnamedTemporaries(std::strcmp(argv[2], "named") != 0);
    pattern::AtomicFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open() || !file.write("held", 4)) {
        std::fprintf(stderr, "%s\n", file.problem().toLocal8Bit().constData());
        return 1;
    }
    const QString temporary = file.temporaryPath();
    std::printf("%s\n", temporary.isEmpty() ? "unnamed" : temporary.toLocal8Bit().constData());
    std::fflush(stdout);
    for (;;) ::pause();
}
