#pragma once
// A sample as a sound buffer holds it: the whole file at its own rate and channel count, one plane
// per channel, with silent frames before and after so that the interpolator can read around the
// ends without bounds checks. Files of up to 16 bits keep their 16-bit values (half the memory and
// half the bytes to write at every load); everything else is kept as float.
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
    int64_t stride = 0;  // values from one plane to the next
    std::unique_ptr<int16_t[]> shorts;  // one of the two holds the planes
    std::unique_ptr<float[]> floats;

    bool isShort() const { return shorts != nullptr; }
    // What one unit of a value is worth at full scale.
    float scale() const { return isShort() ? 1.0f / 32768.0f : 1.0f; }

    // Frame 0 of channel c; frames -pad .. frames + pad - 1 may be read.
    template <typename T>
    T* plane(int c) const {
        if constexpr (std::is_same_v<T, int16_t>) return shorts.get() + c * stride + pad;
        else return floats.get() + c * stride + pad;
    }
};

// What a playable file may be. Anything outside is refused rather than allocated or mixed.
inline constexpr int kMinRate = 1000;
inline constexpr int kMaxRate = 384000;
inline constexpr int kMaxChannels = 2;
inline constexpr int64_t kMaxSamples = int64_t{1} << 26;  // frames x channels

// Reads the whole sample of a sound file; nullptr when the path is not a regular readable file,
// libsndfile does not take it as sound, it holds no frames, or its format lies outside the limits.
// padForRate gives the silent frames to keep around the planes for a file of that rate.
std::unique_ptr<Sample> loadSample(const std::string& path, const std::function<int(int)>& padForRate);

}  // namespace audio::detail
