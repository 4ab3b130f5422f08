// The cost of a channel trigger: TriggerSlot re-reads the sample file and creates a new buffer at
// every play. Measured against a bare open-read-close of the same file in the same run (the file in
// the page cache), interleaved so both see the same machine state; and a column of eight triggers,
// as one sequencer step with every row active plays it.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "sound/dx7sound.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// One second of a 22050 Hz, 16-bit stereo sample, the kit's own format.
struct TriggerSetup {
    TriggerSetup() {
        const auto samples = testsupport::sine(22050, 2, 220, 0.5, 22050);
        testsupport::writeWav(folder.file("bench.wav").toStdString(), 22050, 2, samples);
        path = folder.file("bench.wav").toStdString();
        DX7Sound::resetModule();
        DX7Sound::StartSoundDevice(window);  // SDL's output (the dummy driver if there is no sound server)
        DX7Sound::SetSoundFolder(folder.path());
        DX7Sound::InitSlots(30, "bench.wav");
        buffer.resize(1 << 20);
    }
    ~TriggerSetup() { DX7Sound::resetModule(); }

    void bareRead() {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ssize_t total = 0, got;
        while ((got = ::read(fd, buffer.data() + total, buffer.size() - total)) > 0) total += got;
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }

    QWidget window;
    testsupport::ScratchFolder folder{false};
    testsupport::RecordingMessages messages;
    std::string path;
    std::vector<char> buffer;
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_TriggerSlotAgainstBareRead(benchmark::State& state) {
    TriggerSetup setup;
    std::vector<double> trigger, bare;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        setup.bareRead();
        const auto t1 = Clock::now();
        DX7Sound::TriggerSlot(0, "bench.wav", 75, 50, 0);
        const auto t2 = Clock::now();
        bare.push_back(micros(t1 - t0));
        trigger.push_back(micros(t2 - t1));
    }
    state.counters["bare_read_us"] = median(bare);
    state.counters["trigger_us"] = median(trigger);
    state.counters["ratio"] = median(trigger) / median(bare);
    state.counters["messages"] = static_cast<double>(setup.messages.texts.size());
}
BENCHMARK(BM_TriggerSlotAgainstBareRead)->Unit(benchmark::kMicrosecond)->Iterations(5000);

void BM_ColumnOfEightTriggers(benchmark::State& state) {
    TriggerSetup setup;
    const int16_t channels[] = {0, 1, 2, 3, 8, 9, 10, 11};
    std::vector<double> columns;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int16_t c : channels) DX7Sound::TriggerSlot(c, "bench.wav", 75, 30, 0);
        columns.push_back(micros(Clock::now() - t0));
    }
    state.counters["median_us"] = median(columns);
    std::sort(columns.begin(), columns.end());
    state.counters["p99_us"] = columns[columns.size() * 99 / 100];
    state.counters["messages"] = static_cast<double>(setup.messages.texts.size());
}
BENCHMARK(BM_ColumnOfEightTriggers)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
