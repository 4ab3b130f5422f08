// The loop's export at the start tempo (41 ms steps), rendered through the offline mixer, against
// the length of what it renders. Three patterns: the window's start pattern, eight channels with a
// hit every fourth step, and eight channels on every step (256 triggers a loop); 1 and 8 loops
// (an export's fixed costs, such as the resampler's kernels, spread over more loops).
// Reports audio seconds rendered per second of wall time ("times real time"), for the render
// alone and for the whole export to a WAV file. The flush that makes the file safe on disk before
// it replaces the target is part of the whole export; BM_FlushExportFile times it alone, for a
// file the size of the 8-channel export, as it depends on the disk rather than on the program.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <chrono>

#include "mixer/random_source.h"
#include "pattern/atomic_file.h"
#include "pattern/loop_export.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

pattern::Pattern eightChannels(int everySteps) {
    const QStringList kit{"kick.wav", "snare.wav", "hat_closed.wav", "hat_open.wav",
                          "clap.wav", "tom.wav",   "bass.wav",       "stab.wav"};
    pattern::Pattern p;
    for (std::size_t r = 0; r < p.channels.size(); ++r) {
        auto& c = p.channels[r];
        c.index = pattern::ChannelIndices[r];
        c.samples = kit;
        c.selected = static_cast<int>(r);
        c.pan = static_cast<int>(10 + 10 * r);
        if (everySteps == 0) {
            // The window's start pattern: channel 0 every eighth step, channel 1 between, channel 3 on step 0.
            for (int k = 0; k < pattern::Steps; ++k)
                c.steps[k] = (r == 0 && k % 8 == 0) || (r == 1 && k % 8 == 4) || (r == 3 && k == 0);
        } else {
            for (int k = 0; k < pattern::Steps; k += everySteps) c.steps[k] = true;
        }
    }
    p.tempo = 100;  // the start tempo: 41 ms a step
    return p;
}

void report(benchmark::State& state, double audioSeconds, double wallSeconds) {
    state.counters["times_real_time"] = audioSeconds / wallSeconds;
}

void BM_RenderLoop(benchmark::State& state) {
    const pattern::ExportRequest request{eightChannels(static_cast<int>(state.range(0))), testsupport::kitFolder(),
                                         static_cast<int>(state.range(1)), mixer::RandomSource().copy()};
    double audio = 0, wall = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const pattern::ExportResult result = pattern::renderLoop(request, [](const float* f, int) {
            benchmark::DoNotOptimize(f);
            return true;
        });
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        if (!result.ok()) state.SkipWithError("render failed");
        audio += static_cast<double>(result.frames) / pattern::ExportRate;
    }
    report(state, audio, wall);
}
BENCHMARK(BM_RenderLoop)->ArgsProduct({{0, 4, 1}, {1, 8}})->Unit(benchmark::kMillisecond);

void BM_ExportLoopToWav(benchmark::State& state) {
    const pattern::ExportRequest request{eightChannels(static_cast<int>(state.range(0))), testsupport::kitFolder(),
                                         static_cast<int>(state.range(1)), mixer::RandomSource().copy()};
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("loop.wav"));
    double audio = 0, wall = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const pattern::ExportResult result = pattern::exportLoop(request, out);
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        if (!result.ok()) state.SkipWithError("export failed");
        audio += static_cast<double>(result.frames) / pattern::ExportRate;
    }
    report(state, audio, wall);
}
BENCHMARK(BM_ExportLoopToWav)->ArgsProduct({{0, 4, 1}, {1, 8}})->Unit(benchmark::kMillisecond);

void BM_FlushExportFile(benchmark::State& state) {
    const pattern::Pattern p = eightChannels(1);
    const std::vector<char> bytes(
        static_cast<std::size_t>(pattern::loopFrames(p, static_cast<int>(state.range(0)))) * 6, '\x11');
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("loop.wav"));
    double flush = 0;
    for (auto _ : state) {
        pattern::AtomicFile file(out);
        if (!file.open() || !file.write(bytes.data(), static_cast<qint64>(bytes.size())))
            state.SkipWithError("write failed");
        const auto start = Clock::now();
        if (!file.commit()) state.SkipWithError("flush failed");
        flush += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["flush_ms"] = 1000.0 * flush / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FlushExportFile)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
