#pragma once
// One sounding buffer inside the mixer (audio thread only): where it starts and is cut on the
// device's frame clock, its read position in the sample, and its gains with their ramps.
#include <cstdint>
#include <limits>

#include "audio/mix/buffer_state.h"

namespace audio::detail {

inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// Fixed for a mixer: how long level changes ramp and how a cut sound fades out.
struct MixParams {
    int rampFrames = 1;
    int fadeFrames = 1;
    const float* fade = nullptr;  // fadeFrames gains from 1 down towards 0
};

struct Voice {
    BufferState* state = nullptr;
    int64_t start = 0;      // device frame of the sound's first frame
    int64_t cut = kNever;   // device frame where the fade-out begins
    bool released = false;  // the buffer is gone: hand the state back once the voice is done
    bool started = false;
    uint64_t pos = 0;             // 32.32 read position in the sample
    int faded = 0;                // frames of the fade-out played
    int32_t volume = 0, pan = 0;  // the levels the gains were set for
    float gain[2] = {0, 0}, target[2] = {0, 0}, delta[2] = {0, 0};
    int rampLeft = 0;            // frames until gain reaches target
    int64_t steadyFrom = 0;      // device frame from which the gains have held at target
    int64_t readable = 0;        // the sample's frames that may be played in this block
    bool growing = false;        // the sample is still being read: running out of frames is no end
    int64_t wholeFrom = kNever;  // the first block from which it had every frame it played
};

// The gains of the two channels for a volume and a pan, as DirectSound sets them.
void levelGains(int32_t volume, int32_t pan, float gains[2]);

// Adds the voice's frames of the block that starts at device frame `first` to `out` (interleaved
// stereo). Returns false once the voice has ended: its sample is over or its fade-out is done.
bool mixVoice(Voice& v, float* out, int64_t first, int frames, const MixParams& p);

// A streamed voice after its block: the frames before what it may still read may be overwritten.
void publishStreamPosition(const Voice& v);

}  // namespace audio::detail
