// The device without a thread or an output: tests pull the mix with render().
#include <algorithm>

#include "audio/offline_device.h"

#include "audio/engine.h"

namespace audio {
namespace {

constexpr int kStreamedPieceFrames = 1024;

std::unique_ptr<Device::Impl> offlineImpl(int sampleRate, int periodFrames) {
    auto impl = std::make_unique<Device::Impl>();
    impl->engine =
        std::make_shared<detail::Engine>(sampleRate, periodFrames, std::make_unique<detail::VirtualClock>(sampleRate));
    // Rendered as fast as the caller asks: no sound may outrun the reading of its file. Files that
    // are streamed are read here, before each piece is mixed.
    impl->engine->samples.setReadWhole(true);
    impl->engine->streamer.setMode(detail::Streamer::Mode::Pump);
    return impl;
}

}  // namespace

OfflineDevice::OfflineDevice(int sampleRate, int periodFrames) : Device(offlineImpl(sampleRate, periodFrames)) {}

std::vector<float> OfflineDevice::render(int frames) {
    std::vector<float> out(2 * static_cast<std::size_t>(frames));
    render(out.data(), frames);
    return out;
}

void OfflineDevice::render(float* out, int frames) {
    detail::Engine& engine = *impl_->engine;
    if (!engine.streamer.any() || engine.streamer.mode() != detail::Streamer::Mode::Pump) {
        engine.mixer.render(out, frames);
        return;
    }
    // In pieces that the streams' rings hold ahead of their sounds, each filled first.
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, kStreamedPieceFrames);
        engine.streamer.pump();
        engine.mixer.render(out + 2 * static_cast<std::size_t>(done), n);
        done += n;
    }
}

void OfflineDevice::setClockOrigin(Clock::time_point origin) {
    static_cast<detail::VirtualClock&>(*impl_->engine->clock).setOrigin(origin);
}

}  // namespace audio
