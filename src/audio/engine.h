#pragma once
// What a device and the buffers created on it share: the mixer, the clock that places events on
// the output frames, and the interpolation kernels. Buffers keep it alive, so a buffer that outlives
// its device is still safe to use and to destroy (it is then silent).
#include <memory>

#include "audio/audio_service.h"
#include "audio/time/frame_clock.h"
#include "audio/mix/realtime_mixer.h"
#include "audio/mix/resampler.h"
#include "audio/samples/sample_cache.h"
#include "audio/samples/stream.h"

namespace audio::detail {

struct Engine {
    Engine(int rate, int period, std::unique_ptr<EventClock> clock)
        : rate(rate), period(period), clock(std::move(clock)), mixer(rate), kernels(rate) {}

    // GUI thread, once no render can run any more (the device's stream is closed).
    void detach() {
        mixer.shutdown();
        streamer.stop();
    }
    bool detached() const { return mixer.stopped(); }
    // The mix frame an event takes effect at: its own where it has one, else as the clock places it.
    int64_t frameFor(const EventTime& at) const { return at.frame >= 0 ? at.frame : clock->frameForEvent(at); }

    const int rate;
    const int period;
    std::unique_ptr<EventClock> clock;
    Streamer streamer;  // before the mixer: the buffers the mixer frees at the end unregister here
    RealtimeMixer mixer;
    KernelCache kernels;
    SampleCache samples;  // last member: its background readers stop first
};

}  // namespace audio::detail

namespace audio {

struct Device::Impl {
    std::shared_ptr<detail::Engine> engine;
};

struct SoundBuffer::Impl {
    std::shared_ptr<detail::Engine> engine;
    detail::BufferState* state = nullptr;
    EventTime releaseAt{};  // where a sound still playing at destruction ends
};

}  // namespace audio
