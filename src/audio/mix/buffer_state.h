#pragma once
// What a sound buffer shares with the audio thread. The GUI thread creates it and, once the audio
// thread no longer holds it, frees it; in between the audio thread reads the sample and the levels
// and writes the status. Only the atomics change after creation.
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/mix/resampler.h"
#include "audio/samples/sample.h"
#include "audio/samples/stream.h"

namespace audio::detail {

// The audio thread reads and writes these without ever blocking.
static_assert(std::atomic<int32_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free &&
                  std::atomic<uint64_t>::is_always_lock_free && std::atomic<double>::is_always_lock_free,
              "the audio thread's atomics must be lock-free");

struct BufferState {
    std::shared_ptr<const Sample> sample;  // shared with every buffer of the same file
    std::shared_ptr<const Kernel> kernel;  // none when the sample plays at its own rate
    uint64_t step = uint64_t{1} << 32;     // 32.32 source frames per output frame
    float unitScale = 1.0f;                // what one unit of the mixer's reading is at full scale
    std::unique_ptr<Stream> stream;        // a streamed sample: the frames its sound plays from

    std::atomic<int32_t> volume{0};  // hundredths of a decibel, -10000..0
    std::atomic<int32_t> pan{0};     // hundredths of a decibel, -10000..10000
    // 1 from Play until the audio thread has played the last frame. The audio thread writes 0 as
    // its last touch of the state, so a GUI thread that reads 0 may free it.
    std::atomic<int32_t> status{0};

    // GUI thread only: its Play waits in the mixer's overflow, not yet seen by the audio thread.
    bool playQueued = false;
};

}  // namespace audio::detail
