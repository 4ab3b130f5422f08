// A sound buffer's GUI-thread face. Levels and status cross to the audio thread as atomics; Play
// and the release of a buffer go to the mixer as commands placed on the output's frame clock.
#include <algorithm>

#include "audio/sound_buffer.h"

#include "audio/engine.h"

namespace audio {
namespace {
constexpr int32_t kMinLevel = -10000;
constexpr int32_t kMaxPan = 10000;
}  // namespace

SoundBuffer::SoundBuffer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SoundBuffer::~SoundBuffer() {
    detail::Engine& engine = *impl_->engine;
    detail::BufferState* state = impl_->state;
    // A buffer that is not sounding is not held by the audio thread (it wrote status 0 last), nor is
    // one whose Play never left the GUI side.
    if (state->status.load(std::memory_order_acquire) != StatusPlaying || engine.detached() ||
        engine.mixer.withdraw(state)) {
        delete state;
    } else {
        engine.mixer.post({detail::Command::Release, state, engine.frameFor(impl_->releaseAt)});
    }
    engine.mixer.collect();
}

void SoundBuffer::ReleaseAt(std::unique_ptr<SoundBuffer> buffer, const EventTime& at) {
    if (!buffer) return;
    buffer->impl_->releaseAt = at;
    buffer.reset();
}

void SoundBuffer::SetVolume(int32_t volume) {
    impl_->state->volume.store(std::clamp(volume, kMinLevel, 0), std::memory_order_relaxed);
}

void SoundBuffer::SetPan(int32_t pan) {
    impl_->state->pan.store(std::clamp(pan, -kMaxPan, kMaxPan), std::memory_order_relaxed);
}

int32_t SoundBuffer::GetVolume() const { return impl_->state->volume.load(std::memory_order_relaxed); }
int32_t SoundBuffer::GetPan() const { return impl_->state->pan.load(std::memory_order_relaxed); }

// Plays the buffer once from its first frame, at the frame of `at`. A buffer that is still sounding plays on, as
// DirectSound does with Play on a playing buffer.
void SoundBuffer::Play(uint8_t /*flags: every caller plays once*/, const EventTime& at) {
    detail::Engine& engine = *impl_->engine;
    detail::BufferState* state = impl_->state;
    engine.mixer.collect();
    if (engine.detached() || state->status.load(std::memory_order_acquire) == StatusPlaying) return;
    if (state->stream) engine.streamer.restart(*state->stream);  // its head in the ring, the reading from there
    state->status.store(StatusPlaying, std::memory_order_relaxed);
    engine.mixer.post({detail::Command::Play, state, engine.frameFor(at)});
}

int32_t SoundBuffer::GetStatus() const { return impl_->state->status.load(std::memory_order_acquire); }

}  // namespace audio
