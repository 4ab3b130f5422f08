// The cost of a channel trigger: TriggerSlot creates a new buffer at every play, sharing the decoded
// sample of an unchanged file (a look at the file's status). Measured against a bare open-read-close of the same file
// in the same run (the file in the page cache), interleaved so both see the same machine state; and a column of eight
// triggers, as one sequencer step with every row active plays it.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <thread>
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
        // A file changed a moment ago is read anew at every use; the kit's files are older.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        dx7.StartSoundDevice(window);  // the default output (the dummy one unless the environment names another)
        dx7.SetSoundFolder(folder.path());
        dx7.InitSlots(30, "bench.wav");
        buffer.resize(1 << 20);
    }

    void bareRead() {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ssize_t total = 0, got;
        while ((got = ::read(fd, buffer.data() + total, buffer.size() - total)) > 0) total += got;
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }

    QWidget window;
    testsupport::RecordingMessages messages;
    DX7Sound dx7{messages.desktop};  // the default output
    testsupport::ScratchFolder folder{false};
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
        setup.dx7.TriggerSlot(0, "bench.wav", 75, 50, 0);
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
        for (int16_t c : channels) setup.dx7.TriggerSlot(c, "bench.wav", 75, 30, 0);
        columns.push_back(micros(Clock::now() - t0));
    }
    state.counters["median_us"] = median(columns);
    std::sort(columns.begin(), columns.end());
    state.counters["p99_us"] = columns[columns.size() * 99 / 100];
    state.counters["messages"] = static_cast<double>(setup.messages.texts.size());
}
BENCHMARK(BM_ColumnOfEightTriggers)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// A trigger of a long file never read before: 10 minutes of 24-bit stereo at 48 kHz (173 MB). Its
// sound can start once the call returns; the rest is read in the background.
void BM_FirstTriggerOfATenMinuteFile(benchmark::State& state) {
    TriggerSetup setup;
    const std::string longPath = setup.folder.file("long.wav").toStdString();
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open(longPath.c_str(), SFM_WRITE, &info);
        std::vector<float> second(2 * 48000);
        for (std::size_t i = 0; i < second.size(); ++i) second[i] = 0.5f * std::sin(0.01 * static_cast<double>(i));
        for (int s = 0; s < 600; ++s) sf_writef_float(f, second.data(), 48000);
        sf_close(f);
    }
    std::vector<double> firsts;
    int n = 0;
    for (auto _ : state) {
        // Another file each time, as far as the identity goes.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000 + ++n, 0}};
        ::utimensat(AT_FDCWD, longPath.c_str(), times, 0);
        const auto t0 = Clock::now();
        setup.dx7.TriggerSlot(0, "long.wav", 75, 50, 0);
        firsts.push_back(micros(Clock::now() - t0));
    }
    state.counters["median_us"] = median(firsts);
    std::sort(firsts.begin(), firsts.end());
    state.counters["max_us"] = firsts.back();
    state.counters["messages"] = static_cast<double>(setup.messages.texts.size());
}
BENCHMARK(BM_FirstTriggerOfATenMinuteFile)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
