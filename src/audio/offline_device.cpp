// The device without a thread or an output: tests pull the mix with render().
#include "audio/engine.h"

namespace audio {
namespace {

std::unique_ptr<Device::Impl> offlineImpl(int sampleRate, int periodFrames) {
    auto impl = std::make_unique<Device::Impl>();
    impl->engine = std::make_shared<detail::Engine>(sampleRate, periodFrames,
                                                    std::make_unique<detail::VirtualClock>(sampleRate));
    // Rendered as fast as the caller asks: no sound may outrun the reading of its file.
    impl->engine->samples.setReadWhole(true);
    return impl;
}

}  // namespace

OfflineDevice::OfflineDevice(int sampleRate, int periodFrames) : Device(offlineImpl(sampleRate, periodFrames)) {}

std::vector<float> OfflineDevice::render(int frames) {
    std::vector<float> out(2 * static_cast<std::size_t>(frames));
    render(out.data(), frames);
    return out;
}

void OfflineDevice::render(float* out, int frames) { impl_->engine->mixer.render(out, frames); }

void OfflineDevice::setClockOrigin(Clock::time_point origin) {
    static_cast<detail::VirtualClock&>(*impl_->engine->clock).setOrigin(origin);
}

}  // namespace audio
