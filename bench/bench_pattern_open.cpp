// The check for the samples a pattern names but the folder lacks, for 10,000 to 1,000,000 names,
// every one missing and every one named twice (once in a channel's list, once in the list of
// names). Against the bare lookup of the same names in the same run (one stat each), so that the
// ratio shows what the check adds, and the times show it grows with the pattern, not its square.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <string>

#include "pattern/window_pattern.h"
#include "test_support.h"

namespace {

const testsupport::ScratchFolder& kitFolder() {
    static const testsupport::ScratchFolder folder(true);
    return folder;
}

pattern::Pattern manyMissing(int names) {
    pattern::Pattern p;
    for (int i = 0; i < names; ++i) p.names.append(QStringLiteral("gone %1.wav").arg(i));
    p.channels[0].samples = p.names;
    return p;
}

void BM_BareLookups(benchmark::State& state) {
    const pattern::Pattern p = manyMissing(static_cast<int>(state.range(0)));
    const std::string folder = kitFolder().path().toStdString() + '/';
    for (auto _ : state) {
        int missing = 0;
        for (const QString& name : p.names) {
            struct stat info {};
            if (::stat((folder + name.toStdString()).c_str(), &info) != 0) ++missing;
        }
        if (missing != p.names.size()) state.SkipWithError("wrong count");
    }
}
BENCHMARK(BM_BareLookups)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_MissingSamples(benchmark::State& state) {
    const pattern::Pattern p = manyMissing(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const QStringList missing = pattern::missingSamples(p, kitFolder().path());
        if (missing.size() != p.names.size()) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(pattern::listOfNames(missing).size());
    }
}
BENCHMARK(BM_MissingSamples)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
