#pragma once
// A sample as a sound buffer holds it: the whole file at its own rate and channel count, one plane
// per channel, with silent frames before and after so that the interpolator can read around the
// ends without bounds checks. Files of up to 16 bits keep their 16-bit values (half the memory and
// half the bytes to write at every load); everything else is kept as float.
//
// A file of some megabytes is read in two steps: its head at once, the rest in the background.
// Meanwhile the mixer reads only the frames published in `readable`; once `growing` is false,
// `readable` is the final length.
//
// A long file is not held whole: its sample holds only its head, and `source` the open file that
// each sounding buffer streams the rest from (see stream.h).
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace audio::detail {

struct StreamSource;

struct Sample {
    int rate = 0;
    int channels = 0;
    int64_t frames = 0;                 // the frames the planes have room for
    int pad = 0;                        // silent frames before every plane, and at least as many after it
    int64_t stride = 0;                 // values from one plane to the next
    std::unique_ptr<int16_t[]> shorts;  // one of the two holds the planes
    std::unique_ptr<float[]> floats;
    std::atomic<int64_t> readable{0};      // frames the mixer may play (with their neighbours)
    std::atomic<bool> growing{false};      // more frames are still being read
    std::shared_ptr<StreamSource> source;  // a streamed file: the planes hold its head only
    int64_t length = 0;                    // a streamed file's frames, as its header gives them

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
// Frames of a streamed file that play: read positions count frames in 32 bits. Beyond it (more than
// 24 hours at 48 kHz) the file is cut.
inline constexpr int64_t kMaxStreamedFrames = (int64_t{1} << 32) - (int64_t{1} << 20);

// A sound file being read into its Sample. begin() opens the file and makes the planes; each
// step() reads more frames and publishes them.
class SampleReader {
public:
    ~SampleReader();
    SampleReader(const SampleReader&) = delete;
    SampleReader& operator=(const SampleReader&) = delete;

    // nullptr when the path is not a regular readable file, libsndfile does not take it as sound, or
    // its format lies outside the limits; `problem`, when given, then receives why in a few words.
    // `opened` receives the status of the file opened. padForRate gives the silent frames to keep
    // around the planes for a file of that rate. A file read from disk whose planes would take more
    // than `streamAbove` bytes gets planes for its first headForRate(rate) frames only: it is streamed.
    static std::unique_ptr<SampleReader> begin(const std::string& path, const std::function<int(int)>& padForRate,
                                               struct stat* opened = nullptr, std::string* problem = nullptr,
                                               int64_t streamAbove = std::numeric_limits<int64_t>::max(),
                                               const std::function<int64_t(int)>& headForRate = {});

    // Reads up to `frames` more frames into `into` (the sample begin() made). False once the file is
    // over: the sample is then final, its tail silent and `growing` false.
    bool step(Sample& into, int64_t frames);
    // Ends the reading with what has been read so far.
    void finish(Sample& into);
    int64_t framesRead() const { return done_; }
    // True when the file is read from disk; a memory image must be read to its end at once.
    bool fromDisk() const;
    // True when begin() made planes for the head only.
    bool streamed() const { return streamed_; }
    // Streaming: reads up to `frames` frames from frame `from` on, interleaved, as 16-bit values
    // when the sample keeps them (`shorts`) or as float (`floats`, non-finite values silenced).
    // Returns the frames read: fewer where the file ends.
    int64_t readAt(int64_t from, int64_t frames, int16_t* shorts, float* floats);

    std::shared_ptr<Sample> sample;  // the sample being filled; the reader may be handed it only

private:
    struct Impl;
    explicit SampleReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    int64_t done_ = 0;
    bool finished_ = false;
    bool streamed_ = false;
};

// Reads the whole sample of a sound file; nullptr when the path is not a regular readable file,
// libsndfile does not take it as sound, it holds no frames, or its format lies outside the limits.
std::shared_ptr<Sample> loadSample(const std::string& path, const std::function<int(int)>& padForRate);

// What a streamed sample's buffers read from: the file, kept open. Only the thread that streams
// (or the caller of an offline render) uses the reader.
struct StreamSource {
    std::unique_ptr<SampleReader> reader;
    std::string path;  // for the line that says it was late
    std::atomic<bool> reportedLate{false};
};

}  // namespace audio::detail
