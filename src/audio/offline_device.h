#pragma once
// The device that tests and the export render by hand.
#include <vector>

#include "audio/device.h"

namespace audio {

// A device with no thread and no output: the test calls render() to pull the mix.
class OfflineDevice : public Device {
public:
    explicit OfflineDevice(int sampleRate = 48000, int periodFrames = 256);
    // Renders the next frames of the mix, interleaved stereo float, and returns them. Any thread,
    // one at a time: it stands for the audio thread. While a streamed sound exists the frames are
    // mixed in pieces of 1024, its file read before each (the mixer's rewrite() then tells of the
    // last piece).
    std::vector<float> render(int frames);
    // The same into `out`, which has room for 2 x frames values: a caller that renders many blocks
    // reuses one buffer.
    void render(float* out, int frames);
    // The offline clock. Without an origin, a sound started (or cut) at any moment begins at the next
    // frame render() produces. With one, output frame f is due at origin + f / sampleRate, and a
    // sound is placed at the frame of its event time (frames already rendered mean the next one).
    void setClockOrigin(Clock::time_point origin);
};

}  // namespace audio
