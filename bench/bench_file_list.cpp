// Listing a large sample folder: the file list filled from a folder of 5,000 WAV files (and 500
// other files it leaves out), against the bare directory read with the same filter and order in
// the same run, so the ratio shows what the list itself adds.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>

#include "test_support.h"
#include "ui/controls.h"

namespace {

// One folder for the whole run: 5,000 matching files, mixed case, and 500 that do not match.
const testsupport::ScratchFolder& bigFolder() {
    static const testsupport::ScratchFolder folder = [] {
        testsupport::ScratchFolder f(false);
        for (int i = 0; i < 5500; ++i) {
            const QString name = i < 5000 ? QStringLiteral("Sample %1.%2").arg(i).arg(i % 3 ? "wav" : "WAV")
                                          : QStringLiteral("notes %1.txt").arg(i);
            QFile(f.file(name)).open(QIODevice::WriteOnly);
        }
        return f;
    }();
    return folder;
}

void BM_BareDirectoryRead(benchmark::State& state) {
    const QString path = bigFolder().path();
    for (auto _ : state) {
        QDir dir(path, QStringLiteral("*.wav"), QDir::Name | QDir::IgnoreCase, QDir::Files);
        const QStringList names = dir.entryList();
        if (names.size() != 5000) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(names.constData());
    }
}
BENCHMARK(BM_BareDirectoryRead)->Unit(benchmark::kMillisecond);

void BM_FileListFiveThousand(benchmark::State& state) {
    const QString path = bigFolder().path();
    ui::FileListBox list;
    list.resize(172, 97);
    list.setPattern(QStringLiteral("*.wav"));
    for (auto _ : state) {
        list.setPath(path);  // reads the folder and refills the list
        if (list.count() != 5000) state.SkipWithError("wrong count");
    }
}
BENCHMARK(BM_FileListFiveThousand)->Unit(benchmark::kMillisecond);

}  // namespace
