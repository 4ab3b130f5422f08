#pragma once
// A sample as a sound buffer holds it: the whole file at its own rate and channel count, one plane
// per channel, with silent frames before and after so that the interpolator can read around the
// ends without bounds checks. Files of up to 16 bits keep their 16-bit values (half the memory and
// half the bytes to write at every load); everything else is kept as float.
//
// A long file is read in two steps: its head at once, the rest in the background. Meanwhile the
// mixer reads only the frames published in `readable`; once `growing` is false, `readable` is the
// final length.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace audio::detail {

struct Sample {
    int rate = 0;
    int channels = 0;
    int64_t frames = 0;  // the frames the planes have room for
    int pad = 0;         // silent frames before every plane, and at least as many after it
    int64_t stride = 0;  // values from one plane to the next
    std::unique_ptr<int16_t[]> shorts;  // one of the two holds the planes
    std::unique_ptr<float[]> floats;
    std::atomic<int64_t> readable{0};  // frames the mixer may play (with their neighbours)
    std::atomic<bool> growing{false};  // more frames are still being read

    bool isShort() const { return shorts != nullptr; }
    // What one unit of a value is worth at full scale.
    float scale() const { return isShort() ? 1.0f / 32768.0f : 1.0f; }

    // Frame 0 of channel c; frames -pad .. readable + pad - 1 may be read.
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

// A sound file being read into its Sample. begin() opens the file and makes the planes; each
// step() reads more frames and publishes them.
class SampleReader {
public:
    ~SampleReader();
    SampleReader(const SampleReader&) = delete;
    SampleReader& operator=(const SampleReader&) = delete;

    // nullptr when the path is not a regular readable file, libsndfile does not take it as sound, or
    // its format lies outside the limits. `opened` receives the status of the file opened.
    // padForRate gives the silent frames to keep around the planes for a file of that rate.
    static std::unique_ptr<SampleReader> begin(const std::string& path, const std::function<int(int)>& padForRate,
                                               struct stat* opened = nullptr);

    // Reads up to `frames` more frames into `into` (the sample begin() made). False once the file is
    // over: the sample is then final, its tail silent and `growing` false.
    bool step(Sample& into, int64_t frames);
    // Ends the reading with what has been read so far.
    void finish(Sample& into);
    int64_t framesRead() const { return done_; }
    // True when the file is read from disk; a memory image must be read to its end at once.
    bool fromDisk() const;

    std::shared_ptr<Sample> sample;  // the sample being filled; the reader may be handed it only

private:
    struct Impl;
    explicit SampleReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    int64_t done_ = 0;
    bool finished_ = false;
};

// Reads the whole sample of a sound file; nullptr when the path is not a regular readable file,
// libsndfile does not take it as sound, it holds no frames, or its format lies outside the limits.
std::shared_ptr<Sample> loadSample(const std::string& path, const std::function<int(int)>& padForRate);

}  // namespace audio::detail
