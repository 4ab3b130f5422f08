#pragma once
// A sample as a sound buffer holds it: the whole file in float, at the file's own rate and channel
// count, one plane per channel, with silent frames before and after so that the interpolator can
// read around the ends without bounds checks.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace audio::detail {

struct Sample {
    int rate = 0;
    int channels = 0;
    int64_t frames = 0;
    int pad = 0;         // silent frames before every plane, and at least as many after it
    int64_t stride = 0;  // floats from one plane to the next
    std::unique_ptr<float[]> data;

    // Frame 0 of channel c; frames -pad .. frames + pad - 1 may be read.
    const float* plane(int c) const { return data.get() + c * stride + pad; }
    float* plane(int c) { return data.get() + c * stride + pad; }
};

// What a playable file may be. Anything outside is refused rather than allocated or mixed.
inline constexpr int kMinRate = 1000;
inline constexpr int kMaxRate = 384000;
inline constexpr int kMaxChannels = 2;
inline constexpr int64_t kMaxSamples = int64_t{1} << 26;  // frames x channels, 256 MB of float

// Reads the whole sample of a sound file; nullptr when the path is not a regular readable file,
// libsndfile does not take it as sound, it holds no frames, or its format lies outside the limits.
// padForRate gives the silent frames to keep around the planes for a file of that rate.
std::unique_ptr<Sample> loadSample(const std::string& path, const std::function<int(int)>& padForRate);

}  // namespace audio::detail
