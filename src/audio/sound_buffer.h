#pragma once
// A sound buffer of a device: levels, play once at a moment, status.
#include <cstdint>
#include <memory>

#include "audio/event_time.h"

namespace audio {

// Status word of a buffer, as the engine reads it.
inline constexpr int32_t StatusPlaying = 1;

// A sound buffer: volume and pan in hundredths of a decibel (DirectSound's units), play once,
// status. Destroying it stops its sound.
class SoundBuffer {
public:
    ~SoundBuffer();
    void SetVolume(int32_t volume);  // -10000..0
    void SetPan(int32_t pan);        // -10000 (left) .. 10000 (right)
    int32_t GetVolume() const;
    int32_t GetPan() const;
    void Play(uint8_t flags, const EventTime& at = {});  // flags 0: once; starts at `at`
    int32_t GetStatus() const;                           // StatusPlaying while sounding

    struct Impl;
    explicit SoundBuffer(std::unique_ptr<Impl> impl);
    Impl& impl() const { return *impl_; }

    // Destroys `buffer`; a sound it still plays ends at `at` rather than in the next block.
    static void ReleaseAt(std::unique_ptr<SoundBuffer> buffer, const EventTime& at);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace audio
