// The real device: SDL2's default output, float stereo at the output's own rate, pulled by SDL's
// audio thread. The callback stamps its arrival for the frame clock and renders the mixer straight
// into SDL's buffer.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>

#include "engine.h"

namespace audio {
namespace {

constexpr int kDefaultPeriod = 256;
constexpr int kPreferredRate = 48000;

struct CallbackTarget {
    detail::Engine* engine = nullptr;
    detail::FrameClock* clock = nullptr;
};

void SDLCALL audioCallback(void* user, Uint8* stream, int len) {
    auto* target = static_cast<CallbackTarget*>(user);
    const int frames = len / static_cast<int>(2 * sizeof(float));
    target->clock->onCallback(Clock::now(), target->engine->mixer.framesRendered(), frames);
    target->engine->mixer.render(reinterpret_cast<float*>(stream), frames);
}

class SdlDevice : public Device {
public:
    SdlDevice(std::unique_ptr<Impl> impl, SDL_AudioDeviceID id, std::unique_ptr<CallbackTarget> target)
        : Device(std::move(impl)), id_(id), target_(std::move(target)) {}

    ~SdlDevice() override {
        SDL_CloseAudioDevice(id_);  // returns once the callback can no longer run
        impl_->engine->detach();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

private:
    SDL_AudioDeviceID id_;
    std::unique_ptr<CallbackTarget> target_;
};

int periodFromEnvironment() {
    const char* text = std::getenv("QUILLORA_AUDIO_PERIOD");
    const int asked = text ? std::atoi(text) : 0;
    return asked > 0 ? std::clamp(asked, 16, 8192) : kDefaultPeriod;
}

}  // namespace

std::unique_ptr<Device> openDefaultDevice() { return openDefaultDevice(periodFromEnvironment()); }

std::unique_ptr<Device> openDefaultDevice(int periodFrames) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // leave SIGINT and SIGTERM to the program
    // SDL asks PulseAudio for a buffer of a single period, which runs dry at the slightest delay
    // and clicks. Ten milliseconds keep the stream fed; the mixer's own period, and so the delay
    // from an event to its first frame, stay as they are. A value the user has set is kept.
    setenv("PULSE_LATENCY_MSEC", "10", 0);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
    if (SDL_GetNumAudioDevices(0) == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    auto target = std::make_unique<CallbackTarget>();
    SDL_AudioSpec want{}, have{};
    want.freq = kPreferredRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(periodFrames);
    want.callback = audioCallback;
    want.userdata = target.get();
    const SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (id == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    auto clock = std::make_unique<detail::FrameClock>(have.freq, have.samples);
    target->clock = clock.get();
    auto impl = std::make_unique<Device::Impl>();
    impl->engine = std::make_shared<detail::Engine>(have.freq, have.samples, std::move(clock));
    target->engine = impl->engine.get();
    auto device = std::make_unique<SdlDevice>(std::move(impl), id, std::move(target));
    SDL_PauseAudioDevice(id, 0);
    return device;
}

}  // namespace audio
