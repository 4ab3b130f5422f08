#pragma once
// Streaming long files. A long file's sample holds only its head; every buffer made from it has a
// Stream: a ring of decoded frames that its sound plays from, filled from the open file ahead of
// the mixer by the Streamer, off the audio thread. A Play copies the head into the ring, so the
// sound starts at once, and the streamer reads on from there.
//
// The ring keeps frame f at place f mod R of each plane, with `pad` frames mirrored on either side
// (the last ones of a lap before the plane, the first ones of the next lap after it), so that the
// interpolator reads around a lap's ends as it would around a whole sample's. The mixer plays the
// frames published in `written`; it publishes in `keepFrom` the first frame it may still read (its
// position less what a cut on frames already rendered replays), and the streamer overwrites only
// frames below it. A sound that overtakes its reading plays silence for what is missing and keeps
// its place; the streamer then reads on from where it is.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/samples/sample.h"

namespace audio::detail {

class Streamer;

class Stream {
public:
    // `step`: 32.32 source frames per output frame; `historyFrames`: output frames a cut may replay.
    Stream(Streamer& streamer, std::shared_ptr<const Sample> sample, uint64_t step, int historyFrames);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Audio thread, while its sound plays.
    template <typename T>
    const T* plane(int c) const {  // place 0 of channel c; places -pad .. frames + pad - 1 may be read
        if constexpr (std::is_same_v<T, int16_t>) return shorts_.get() + c * stride_ + pad_;
        else return floats_.get() + c * stride_ + pad_;
    }
    int64_t ringFrames() const { return ring_; }
    int64_t keepBehind() const { return keepBehind_; }
    std::atomic<int64_t> written{0};      // frames up to here are in the ring (with keepFrom's below them)
    std::atomic<int64_t> end{0};          // the sound's last frame + 1 once known (kNever until then)
    std::atomic<int64_t> keepFrom{0};     // the mixer's: the first frame it may still read
    std::atomic<int64_t> missed{0};       // the mixer's: output frames it played as silence for want of frames
    std::atomic<uint64_t> generation{0};  // counts the plays
    std::atomic<uint64_t> ended{0};       // the mixer's: the play it has finished
    // The audio thread's last word on a play (before it lets go of the buffer): the ring may go.
    void markEnded() { ended.store(generation.load(std::memory_order_relaxed), std::memory_order_release); }

    const std::shared_ptr<const Sample>& sample() const { return sample_; }
    // Whether it holds a ring now (tests).
    bool holdsRing() const;

private:
    friend class Streamer;
    bool allocated() const { return shorts_ || floats_; }
    void allocate();
    void release();
    void storeHead();
    // Stores frames [from, from + n) (interleaved values) in the ring and its mirrors.
    template <typename T>
    void store(const T* values, int64_t from, int64_t n);
    template <typename T>
    void storeSilence(int64_t from, int64_t n);

    Streamer& streamer_;
    std::shared_ptr<const Sample> sample_;
    int64_t ring_ = 0;  // R: frames in a lap
    int pad_ = 0;
    int64_t stride_ = 0;      // values from one plane to the next: pad + R + pad
    int64_t keepBehind_ = 0;  // source frames before its position that the mixer may read again
    std::unique_ptr<int16_t[]> shorts_;
    std::unique_ptr<float[]> floats_;
    bool registered_ = false;  // the streamer's; under its lock
    bool filling_ = false;     // the same: being read on until the ring is full
};

// Keeps the streams that play fed. On a real device a thread of its own does that (started with
// the first stream); an offline render fills them itself before each piece it mixes (pump()).
class Streamer {
public:
    // Thread: a thread of its own; Pump: an offline render pumps before each piece; Manual: only
    // explicit pump() calls (tests).
    enum class Mode { Thread, Pump, Manual };
    // Frames decoded at a time.
    static constexpr int64_t kChunkFrames = 16384;

    explicit Streamer(Mode mode = Mode::Thread) : mode_(mode) {}
    ~Streamer();
    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;

    void setMode(Mode mode) { mode_ = mode; }  // before the first stream plays
    Mode mode() const { return mode_; }

    // GUI thread, while the stream's sound does not play: it starts again from the first frame.
    void restart(Stream& stream);
    // Fills every stream as far as its ring allows, here and now (offline renders; tests).
    void pump();
    // Streams that exist and have played (any thread).
    bool any() const { return count_.load(std::memory_order_relaxed) > 0; }
    // Stops the thread (the device is going); what plays afterwards is not fed.
    void stop();

private:
    friend class Stream;
    void unregister(Stream& stream);
    void run();
    // One chunk for the stream furthest behind; false when none wants any. `playing` is set when a
    // stream's sound plays (or is about to).
    bool work(bool realtime, bool& playing);

    Mode mode_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Stream*> streams_;
    std::atomic<std::size_t> count_{0};
    std::thread thread_;
    bool stopping_ = false;
    bool kicked_ = false;  // a play came since the thread last looked
    std::vector<int16_t> shortScratch_;
    std::vector<float> floatScratch_;
};

}  // namespace audio::detail
