// The mixer's cost: 31 voices sounding at once (every slot of the pool), each resampled from the
// file's rate to 48 kHz, rendered in blocks of the default period; and the same for a long file,
// held whole or streamed. Reports render time over the audio time rendered.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "audio/audio_service.h"
#include "audio/engine.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_Render31ResampledVoices(benchmark::State& state) {
    const int fileRate = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const int period = 256;
    testsupport::ScratchFolder folder(false);
    const std::string path = folder.file("voice.wav").toStdString();
    testsupport::writeWav(path, fileRate, channels, testsupport::sine(fileRate, channels, 330, 0.02, 4 * fileRate));
    audio::OfflineDevice device(48000, period);
    std::vector<std::unique_ptr<audio::SoundBuffer>> voices;
    for (int i = 0; i < 31; ++i) {
        voices.push_back(device.CreateSoundBufferFromFile(path));
        voices.back()->SetVolume(-100 * (i % 10));
        voices.back()->SetPan(600 * (i % 15) - 4200);
        voices.back()->Play(0);
    }
    int64_t blocks = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(device.render(period).data());
        ++blocks;
        for (auto& v : voices)  // keep all 31 sounding: restart those that ended
            if (v->GetStatus() != audio::StatusPlaying) v->Play(0);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["render_over_audio"] = seconds / (static_cast<double>(blocks) * period / 48000.0);
}
BENCHMARK(BM_Render31ResampledVoices)
    ->Args({22050, 2})
    ->Args({22050, 1})
    ->Args({44100, 2})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

// A long file's voices: held whole, streamed (the mixer's part alone: the streams are filled with
// the clock paused, as a thread of their own would), or streamed and read as an offline render (an
// export) does, before each piece. 31 voices of 16-bit stereo at 44.1 kHz, started a block apart.
void BM_Render31LongVoices(benchmark::State& state) {
    enum { Whole, Streamed, StreamedAndRead };
    const int how = static_cast<int>(state.range(0));
    const int period = 256;
    testsupport::ScratchFolder folder(false);
    const std::string path = folder.file("long.wav").toStdString();
    testsupport::writeWav(path, 44100, 2, testsupport::sine(44100, 2, 330, 0.02, 60 * 44100));
    audio::OfflineDevice device(48000, period);
    auto& engine = *device.impl().engine;
    engine.samples.setStreamAbove(how == Whole ? int64_t{1} << 40 : 0);
    if (how == Streamed) engine.streamer.setMode(audio::detail::Streamer::Mode::Manual);
    std::vector<std::unique_ptr<audio::SoundBuffer>> voices;
    for (int i = 0; i < 31; ++i) {
        voices.push_back(device.CreateSoundBufferFromFile(path));
        voices.back()->Play(0);
        device.render(period);
    }
    int64_t blocks = 0;
    const auto start = Clock::now();
    auto paused = Clock::duration::zero();
    for (auto _ : state) {
        if (how == Streamed && blocks % 32 == 0) {
            const auto t = Clock::now();
            engine.streamer.pump();
            paused += Clock::now() - t;
        }
        benchmark::DoNotOptimize(device.render(period).data());
        ++blocks;
        for (auto& v : voices)
            if (v->GetStatus() != audio::StatusPlaying) v->Play(0);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start - paused).count();
    state.counters["render_over_audio"] = seconds / (static_cast<double>(blocks) * period / 48000.0);
}
BENCHMARK(BM_Render31LongVoices)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
