// The device's GUI-thread face: creating buffers from files, and what it tells about itself.
#include "audio/device.h"

#include "audio/engine.h"
#include "audio/samples/sample.h"

namespace audio {

Device::Device(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Device::~Device() {
    // Runs after a derived class's destructor, which must have ended rendering by then: detach
    // expects that no render can still run.
    if (impl_) impl_->engine->detach();
}

std::unique_ptr<SoundBuffer> Device::CreateSoundBufferFromFile(const std::string& path, std::string* problem) {
    detail::Engine& engine = *impl_->engine;
    engine.mixer.collect();
    // The callback turns a file's rate into a frame count: 1 at the engine's own rate, else half
    // the kernel's taps plus one, so 16 taps give 9.
    auto sample = engine.samples.get(
        path, [&](int rate) { return rate == engine.rate ? 1 : engine.kernels.get(rate)->taps / 2 + 1; }, problem);
    if (!sample) return nullptr;
    auto state = std::make_unique<detail::BufferState>();
    // At equal rates the kernel stays null and the step keeps its default of exactly one source
    // frame per output frame.
    if (sample->rate != engine.rate) {
        state->kernel = engine.kernels.get(sample->rate);
        state->step = detail::resampleStep(sample->rate, engine.rate);
    }
    state->unitScale = sample->scale();
    // kShortOne is divided out only when short samples pass through a kernel. This reads `sample`,
    // so it must precede the move below.
    if (state->kernel && sample->isShort()) state->unitScale /= detail::Kernel::kShortOne;
    state->sample = std::move(sample);
    if (state->sample->source)
        state->stream = std::make_unique<detail::Stream>(engine.streamer, state->sample, state->step,
                                                         detail::RealtimeMixer::kHistoryFrames);
    return adopt(std::move(state));
}

std::unique_ptr<SoundBuffer> Device::CreateSoundBufferLike(const SoundBuffer& source) {
    // Buffers share their device's engine, so comparing engine pointers tells whether both belong
    // together.
    if (source.impl().engine != impl_->engine) return nullptr;
    impl_->engine->mixer.collect();
    const detail::BufferState& from = *source.impl().state;
    auto state = std::make_unique<detail::BufferState>();
    // Sample and kernel are shared, not duplicated; volume, pan and status are left at their
    // defaults.
    state->sample = from.sample;
    state->kernel = from.kernel;
    state->step = from.step;
    state->unitScale = from.unitScale;
    // A stream serves one buffer's playback, so the new buffer gets its own.
    if (from.stream)
        state->stream = std::make_unique<detail::Stream>(impl_->engine->streamer, state->sample, state->step,
                                                         detail::RealtimeMixer::kHistoryFrames);
    return adopt(std::move(state));
}

std::unique_ptr<SoundBuffer> Device::adopt(std::unique_ptr<detail::BufferState> state) {
    auto impl = std::make_unique<SoundBuffer::Impl>();
    impl->engine = impl_->engine;
    // Ownership leaves the unique_ptr here, as the audio thread may still hold the state when the
    // buffer goes.
    impl->state = state.release();
    return std::make_unique<SoundBuffer>(std::move(impl));
}

int Device::sampleRate() const { return impl_->engine->rate; }
int Device::periodFrames() const { return impl_->engine->period; }
uint64_t Device::underruns() const { return impl_->engine->clock->lateCallbacks(); }
int Device::outputDelayFrames() const { return impl_->engine->clock->delayFrames(); }
Clock::duration Device::outputLatency() const {
    const auto& clock = *impl_->engine->clock;
    // Computed in double to keep fractions of a second: 480 frames at 48000 give 10 ms, to which
    // the placing lead is added.
    return std::chrono::duration_cast<Clock::duration>(
               std::chrono::duration<double>(static_cast<double>(clock.delayFrames()) / impl_->engine->rate)) +
           clock.placingLead();
}

int64_t Device::frameForEvent(const EventTime& at) const { return impl_->engine->frameFor(at); }

}  // namespace audio
