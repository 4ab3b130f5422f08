// Mixing one voice into a block. The per-frame work is reading the sample at the voice's position
// (straight, or through the interpolator when the rates differ), then the gains. The interpolator's
// dot products use vector types; on x86 the mix is also built for AVX2 and picked at load time.
#include "voice.h"

// The vector helpers below never cross a library boundary, so the ABI note about passing AVX
// vectors without AVX enabled does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio::detail {
namespace {

typedef float f8 __attribute__((vector_size(32)));

inline f8 load8(const float* p) {
    f8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline float sum8(f8 v) { return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7])); }

inline uint64_t framesLeft(const Voice& v) {
    const uint64_t end = static_cast<uint64_t>(v.state->sample->frames) << 32;
    return v.pos >= end ? 0 : (end - v.pos + v.state->step - 1) / v.state->step;
}

struct DirectMono {
    const float* x;
    void operator()(uint64_t pos, float& l, float& r) const { l = r = x[pos >> 32]; }
};

struct DirectStereo {
    const float* x0;
    const float* x1;
    void operator()(uint64_t pos, float& l, float& r) const {
        l = x0[pos >> 32];
        r = x1[pos >> 32];
    }
};

struct SincMono {
    const float* x;
    const Kernel* k;
    void operator()(uint64_t pos, float& l, float& r) const {
        const float* h = k->row(static_cast<uint32_t>(pos));
        const float* s = x + static_cast<int64_t>(pos >> 32) - k->before();
        f8 acc = load8(s) * load8(h);
        for (int i = 8; i < k->taps; i += 8) acc += load8(s + i) * load8(h + i);
        l = r = sum8(acc);
    }
};

struct SincStereo {
    const float* x0;
    const float* x1;
    const Kernel* k;
    void operator()(uint64_t pos, float& l, float& r) const {
        const float* h = k->row(static_cast<uint32_t>(pos));
        const int64_t at = static_cast<int64_t>(pos >> 32) - k->before();
        const float* s0 = x0 + at;
        const float* s1 = x1 + at;
        f8 hv = load8(h);
        f8 a0 = load8(s0) * hv, a1 = load8(s1) * hv;
        for (int i = 8; i < k->taps; i += 8) {
            hv = load8(h + i);
            a0 += load8(s0 + i) * hv;
            a1 += load8(s1 + i) * hv;
        }
        l = sum8(a0);
        r = sum8(a1);
    }
};

inline void stepRamp(Voice& v) {
    if (v.rampLeft == 0) return;
    if (--v.rampLeft == 0) {
        levelGains(v.volume, v.pan, v.gain);
        return;
    }
    v.gain[0] += v.delta[0];
    v.gain[1] += v.delta[1];
}

// Mixes out frames [j0, j1); fading frames take their gain from the fade table.
template <bool Fading, typename Read>
inline void mixRange(Voice& v, const Read& read, float* out, int j0, int j1, const MixParams& p) {
    const uint64_t step = v.state->step;
    for (int j = j0; j < j1; ++j) {
        float l, r;
        read(v.pos, l, r);
        float gl = v.gain[0], gr = v.gain[1];
        if constexpr (Fading) {
            const float e = p.fade[v.faded++];
            gl *= e;
            gr *= e;
        }
        out[2 * j] += l * gl;
        out[2 * j + 1] += r * gr;
        v.pos += step;
        stepRamp(v);
    }
}

// Picks up level changes made since the last block; a voice that starts now takes them at once.
void followLevels(Voice& v, const MixParams& p) {
    const int32_t volume = v.state->volume.load(std::memory_order_relaxed);
    const int32_t pan = v.state->pan.load(std::memory_order_relaxed);
    if (!v.started) {
        v.volume = volume;
        v.pan = pan;
        levelGains(volume, pan, v.gain);
        return;
    }
    if (volume == v.volume && pan == v.pan) return;
    v.volume = volume;
    v.pan = pan;
    float target[2];
    levelGains(volume, pan, target);
    v.rampLeft = p.rampFrames;
    v.delta[0] = (target[0] - v.gain[0]) / p.rampFrames;
    v.delta[1] = (target[1] - v.gain[1]) / p.rampFrames;
}

template <typename Read>
bool mixWith(Voice& v, const Read& read, float* out, int64_t first, int frames, const MixParams& p) {
    if (v.cut <= v.start) return false;  // cut before it ever sounded
    if (v.start >= first + frames) return true;
    const int j0 = static_cast<int>(std::max<int64_t>(0, v.start - first));
    followLevels(v, p);
    v.started = true;
    const int jEnd = static_cast<int>(std::min<uint64_t>(frames, j0 + framesLeft(v)));
    const int jCut = static_cast<int>(std::clamp<int64_t>(v.cut - first, j0, jEnd));
    mixRange<false>(v, read, out, j0, jCut, p);
    const int jFadeEnd = std::min(jEnd, jCut + (p.fadeFrames - v.faded));
    mixRange<true>(v, read, out, jCut, jFadeEnd, p);
    if (v.faded >= p.fadeFrames) return false;
    return framesLeft(v) > 0;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUILLORA_MIX_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUILLORA_MIX_CLONES
#endif

QUILLORA_MIX_CLONES
bool mixDispatch(Voice& v, float* out, int64_t first, int frames, const MixParams& p) {
    const Sample& s = *v.state->sample;
    const Kernel* k = v.state->kernel.get();
    if (s.channels == 1) {
        if (k) return mixWith(v, SincMono{s.plane(0), k}, out, first, frames, p);
        return mixWith(v, DirectMono{s.plane(0)}, out, first, frames, p);
    }
    if (k) return mixWith(v, SincStereo{s.plane(0), s.plane(1), k}, out, first, frames, p);
    return mixWith(v, DirectStereo{s.plane(0), s.plane(1)}, out, first, frames, p);
}

}  // namespace

void levelGains(int32_t volume, int32_t pan, float gains[2]) {
    const int32_t cutLeft = pan > 0 ? pan : 0;
    const int32_t cutRight = pan < 0 ? -pan : 0;
    gains[0] = static_cast<float>(std::pow(10.0, (volume - cutLeft) / 2000.0));
    gains[1] = static_cast<float>(std::pow(10.0, (volume - cutRight) / 2000.0));
}

bool mixVoice(Voice& v, float* out, int64_t first, int frames, const MixParams& p) {
    return mixDispatch(v, out, first, frames, p);
}

}  // namespace audio::detail
