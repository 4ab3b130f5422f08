// Mixing one voice into a block. The per-frame work is reading the sample at the voice's position
// (straight, or through the interpolator when the rates differ), then the gains. The interpolator's
// dot products use vector types; on x86 the mix is also built for AVX2 and picked at load time.
#include "audio/mix/voice.h"

// The vector helpers below never cross a library boundary, so the ABI note about passing AVX
// vectors without AVX enabled does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUILLORA_SHORT_DOT 1
#endif

// On x86-64 the steady stretches of the 16-bit upsampling readers also have an AVX2 form, used
// when the processor has it (checked as the voice is mixed, so the build runs on any x86-64).
#if QUILLORA_SHORT_DOT && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUILLORA_AVX2_BATCH 1
#endif

namespace audio::detail {
namespace {

#define QUILLORA_INLINE inline __attribute__((always_inline))

typedef float f8 __attribute__((vector_size(32)));

typedef int16_t s8 __attribute__((vector_size(16)));

QUILLORA_INLINE f8 load8(const float* p) {
    f8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

QUILLORA_INLINE f8 load8(const int16_t* p) {
    s8 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, f8);
}

typedef float f4 __attribute__((vector_size(16)));

QUILLORA_INLINE f4 fold(f8 v) {
    return __builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7);
}

QUILLORA_INLINE float sum8(f8 v) {
    const f4 q = fold(v);
    return (q[0] + q[2]) + (q[1] + q[3]);
}

// The lane sums of two accumulators at once: fewer shuffles than two separate sums.
QUILLORA_INLINE void sum8x2(f8 a, f8 b, float& sa, float& sb) {
    const f4 p = fold(a), q = fold(b);
    const f4 pairs = __builtin_shufflevector(p, q, 0, 1, 4, 5) + __builtin_shufflevector(p, q, 2, 3, 6, 7);
    sa = pairs[0] + pairs[1];
    sb = pairs[2] + pairs[3];
}

QUILLORA_INLINE uint64_t framesLeft(const Voice& v) {
    const uint64_t end = static_cast<uint64_t>(v.readable) << 32;
    return v.pos >= end ? 0 : (end - v.pos + v.state->step - 1) / v.state->step;
}

// The readers give a frame's values in the sample's own units (Sample::scale() is in the gains).
template <typename T>
struct DirectMono {
    const T* x;
    QUILLORA_INLINE void operator()(uint64_t pos, float& l, float& r) const {
        l = r = static_cast<float>(x[pos >> 32]);
    }
};

template <typename T>
struct DirectStereo {
    const T* x0;
    const T* x1;
    QUILLORA_INLINE void operator()(uint64_t pos, float& l, float& r) const {
        l = static_cast<float>(x0[pos >> 32]);
        r = static_cast<float>(x1[pos >> 32]);
    }
};

template <typename T>
struct SincMono {
    const T* x;
    const Kernel* k;
    QUILLORA_INLINE void operator()(uint64_t pos, float& l, float& r) const {
        const float* h = k->row(static_cast<uint32_t>(pos));
        const T* s = x + static_cast<int64_t>(pos >> 32) - k->before();
        f8 acc = load8(s) * load8(h);
        for (int i = 8; i < k->taps; i += 8) acc += load8(s + i) * load8(h + i);
        l = r = sum8(acc);
    }
};

template <typename T>
struct SincStereo {
    const T* x0;
    const T* x1;
    const Kernel* k;
    QUILLORA_INLINE void operator()(uint64_t pos, float& l, float& r) const {
        const float* h = k->row(static_cast<uint32_t>(pos));
        const int64_t at = static_cast<int64_t>(pos >> 32) - k->before();
        const T* s0 = x0 + at;
        const T* s1 = x1 + at;
        f8 hv = load8(h);
        f8 a0 = load8(s0) * hv, a1 = load8(s1) * hv;
        for (int i = 8; i < k->taps; i += 8) {
            hv = load8(h + i);
            a0 += load8(s0 + i) * hv;
            a1 += load8(s1 + i) * hv;
        }
        sum8x2(a0, a1, l, r);
    }
};

#if QUILLORA_SHORT_DOT
// 16-bit samples through the 16-bit rows: pmaddwd does eight products and four sums at once. The
// result is in units of Kernel::kShortOne, which BufferState::unitScale takes out again. The sums
// are exact integers, so the order they are taken in does not change the result. `Taps` is the
// row's width when it is known in advance (the upsampling kernel's), which unrolls the loop; 0
// reads it from the kernel.
QUILLORA_INLINE __m128i loadShort(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

template <int Taps>
QUILLORA_INLINE __m128i dotShort(const int16_t* x, const int16_t* h, int taps) {
    if constexpr (Taps > 0) taps = Taps;
    __m128i acc = _mm_madd_epi16(loadShort(x), loadShort(h));
    for (int i = 8; i < taps; i += 8) acc = _mm_add_epi32(acc, _mm_madd_epi16(loadShort(x + i), loadShort(h + i)));
    return acc;
}

// The row for a fraction, its width known in advance when `Taps` is not 0.
template <int Taps>
QUILLORA_INLINE const int16_t* shortRow(const Kernel* k, uint32_t fraction) {
    if constexpr (Taps == 0) return k->shortRow(fraction);
    const uint64_t half = uint64_t{1} << (k->phaseShift - 1);
    return k->shortCoeffs.data() + static_cast<std::size_t>((uint64_t{fraction} + half) >> k->phaseShift) * Taps;
}

template <int Taps>
struct SincMonoShort {
    const int16_t* x;
    const Kernel* k;
    QUILLORA_INLINE void operator()(uint64_t pos, float& l, float& r) const {
        const int before = Taps > 0 ? Taps / 2 - 1 : k->before();
        const int16_t* s = x + static_cast<int64_t>(pos >> 32) - before;
        __m128i a = dotShort<Taps>(s, shortRow<Taps>(k, static_cast<uint32_t>(pos)), k->taps);
        a = _mm_add_epi32(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(1, 0, 3, 2)));
        a = _mm_add_epi32(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 0, 1)));
        l = r = static_cast<float>(_mm_cvtsi128_si32(a));
    }
};

template <int Taps>
struct SincStereoShort {
    const int16_t* x0;
    const int16_t* x1;
    const Kernel* k;
    QUILLORA_INLINE void operator()(uint64_t pos, float& l, float& r) const {
        const int16_t* h = shortRow<Taps>(k, static_cast<uint32_t>(pos));
        const int before = Taps > 0 ? Taps / 2 - 1 : k->before();
        const int64_t at = static_cast<int64_t>(pos >> 32) - before;
        const __m128i a0 = dotShort<Taps>(x0 + at, h, k->taps), a1 = dotShort<Taps>(x1 + at, h, k->taps);
        // [a0 lanes 0+2, 1+3, a1 lanes 0+2, 1+3], then neighbours: left in lane 0, right in lane 2.
        __m128i t = _mm_add_epi32(_mm_unpacklo_epi64(a0, a1), _mm_unpackhi_epi64(a0, a1));
        t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m128 f = _mm_cvtepi32_ps(t);
        l = _mm_cvtss_f32(f);
        r = _mm_cvtss_f32(_mm_movehl_ps(f, f));
    }
};
#if QUILLORA_AVX2_BATCH
// Several output frames of a 16-bit sample through the 16-tap upsampling rows at once, while the
// gains hold still. Each frame's dot products are the same exact integer sums as the one-frame
// readers', and the conversion, the gain and the addition are the same single float operations,
// so the mix is the same to the bit; only the sums' horizontal adds are shared between frames.
struct ShortRun {
    const int16_t* x0;
    const int16_t* x1;    // the right plane; the left one again for a mono sample
    const int16_t* rows;  // kKernelPhases + 1 rows of kUpsamplingTaps
    uint64_t step;
};

__attribute__((target("avx2"))) QUILLORA_INLINE __m256i dot16(const int16_t* x, const int16_t* h) {
    return _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h)));
}

// Adds neighbouring groups of `Width` lanes of two vectors: a's sums in the even groups, b's in
// the odd ones. Blends do most of the moving, so only one lane shuffle is needed.
template <int Width>
__attribute__((target("avx2"))) QUILLORA_INLINE __m256i pairSums(__m256i a, __m256i b) {
    constexpr int mask = Width == 1 ? 0xAA : 0xCC;
    const __m256i mine = _mm256_blend_epi32(a, b, mask);    // a's even groups, b's odd ones, in place
    const __m256i others = _mm256_blend_epi32(b, a, mask);  // the neighbours, one group off
    constexpr int swap = Width == 1 ? 0xB1 : 0x4E;
    return _mm256_add_epi32(mine, _mm256_shuffle_epi32(others, swap));
}

// The lane sums of eight accumulators, in their order.
__attribute__((target("avx2"))) QUILLORA_INLINE __m256i sums8(const __m256i v[8]) {
    const __m256i ab = pairSums<1>(v[0], v[1]), cd = pairSums<1>(v[2], v[3]);
    const __m256i ef = pairSums<1>(v[4], v[5]), gh = pairSums<1>(v[6], v[7]);
    const __m256i abcd = pairSums<2>(ab, cd), efgh = pairSums<2>(ef, gh);  // halves of A B C D | E F G H
    return _mm256_add_epi32(_mm256_blend_epi32(abcd, efgh, 0xF0), _mm256_permute2x128_si256(abcd, efgh, 0x21));
}

template <bool Stereo>
__attribute__((target("avx2"), noinline)) int mixShortRunAvx2(const ShortRun& r, uint64_t& position, float g0, float g1,
                                                              float* out, int j0, int j1) {
    constexpr int kBefore = kUpsamplingTaps / 2 - 1;
    constexpr int kFrames = Stereo ? 4 : 8;  // eight sums a batch: four stereo frames or eight mono ones
    constexpr uint64_t half = uint64_t{1} << (kKernelPhaseShift - 1);
    const __m256 gains = _mm256_setr_ps(g0, g1, g0, g1, g0, g1, g0, g1);
    // In locals: the stores to `out` would otherwise have them read again for every frame.
    const int16_t* const x0 = r.x0;
    const int16_t* const x1 = r.x1;
    const int16_t* const rows = r.rows;
    const uint64_t step = r.step;
    uint64_t pos = position;
    int j = j0;
    for (; j + kFrames <= j1; j += kFrames) {
        __m256i acc[8];
        for (int f = 0; f < kFrames; ++f) {
            const int16_t* h =
                rows + static_cast<std::size_t>((uint64_t{static_cast<uint32_t>(pos)} + half) >> kKernelPhaseShift) *
                           kUpsamplingTaps;
            const int64_t at = static_cast<int64_t>(pos >> 32) - kBefore;
            if constexpr (Stereo) {
                acc[2 * f] = dot16(x0 + at, h);
                acc[2 * f + 1] = dot16(x1 + at, h);
            } else {
                acc[f] = dot16(x0 + at, h);
            }
            pos += step;
        }
        const __m256 s = _mm256_cvtepi32_ps(sums8(acc));
        float* o = out + 2 * j;
        if constexpr (Stereo) {
            _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_mul_ps(s, gains)));
        } else {
            const __m256 lo = _mm256_unpacklo_ps(s, s), hi = _mm256_unpackhi_ps(s, s);
            const __m256 first = _mm256_permute2f128_ps(lo, hi, 0x20), second = _mm256_permute2f128_ps(lo, hi, 0x31);
            _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_mul_ps(first, gains)));
            _mm256_storeu_ps(o + 8, _mm256_add_ps(_mm256_loadu_ps(o + 8), _mm256_mul_ps(second, gains)));
        }
    }
    position = pos;
    return j;
}

// A one-frame reader that also mixes whole batches of steady frames with AVX2.
template <typename One, bool Stereo>
struct Batched : One {
    ShortRun run;
    QUILLORA_INLINE int mixSteady(uint64_t& pos, float g0, float g1, float* out, int j0, int j1) const {
        return mixShortRunAvx2<Stereo>(run, pos, g0, g1, out, j0, j1);
    }
};

template <typename Read>
concept MixesSteadyRuns = requires(const Read& r, uint64_t& pos, float* out) {
    r.mixSteady(pos, 0.0f, 0.0f, out, 0, 0);
};

bool hasAvx2() { return __builtin_cpu_supports("avx2"); }
#endif
#endif

// Mixes out frames [j0, j1); fading frames take their gain from the fade table. The voice's state
// is kept in locals for the loop: `out` might alias it as far as the compiler knows.
template <bool Fading, typename Read>
QUILLORA_INLINE void mixRange(Voice& v, const Read& read, float* out, int j0, int j1, const MixParams& p) {
    const uint64_t step = v.state->step;
    uint64_t pos = v.pos;
    float g0 = v.gain[0], g1 = v.gain[1];
    const float d0 = v.delta[0], d1 = v.delta[1];
    int ramp = v.rampLeft;
    int faded = v.faded;
    auto frame = [&](int j) __attribute__((always_inline)) {
        float l, r;
        read(pos, l, r);
        float e = 1.0f;
        if constexpr (Fading) e = p.fade[faded++];
        out[2 * j] += l * (g0 * e);
        out[2 * j + 1] += r * (g1 * e);
        pos += step;
        if (ramp > 0) {
            g0 += d0;
            g1 += d1;
            if (--ramp == 0) {
                g0 = v.target[0];
                g1 = v.target[1];
            }
        }
    };
    int j = j0;
#if QUILLORA_AVX2_BATCH
    if constexpr (!Fading && MixesSteadyRuns<Read>) {
        // The ramp's frames one by one; once the gains hold still, whole batches.
        for (; j < j1 && ramp > 0; ++j) frame(j);
        if (j < j1) j = read.mixSteady(pos, g0, g1, out, j, j1);
    }
#endif
    for (; j < j1; ++j) frame(j);
    v.pos = pos;
    v.gain[0] = g0;
    v.gain[1] = g1;
    v.rampLeft = ramp;
    v.faded = faded;
}

// Picks up level changes made since the last block, whose frame `at` is the voice's first in it; a
// voice that starts now takes them at once.
QUILLORA_INLINE void followLevels(Voice& v, const MixParams& p, int64_t at) {
    const int32_t volume = v.state->volume.load(std::memory_order_relaxed);
    const int32_t pan = v.state->pan.load(std::memory_order_relaxed);
    if (v.started && volume == v.volume && pan == v.pan) return;
    v.steadyFrom = v.started ? at + p.rampFrames : at;
    v.volume = volume;
    v.pan = pan;
    levelGains(volume, pan, v.target);
    const float scale = v.state->unitScale;
    v.target[0] *= scale;
    v.target[1] *= scale;
    if (!v.started) {
        v.gain[0] = v.target[0];
        v.gain[1] = v.target[1];
        return;
    }
    v.rampLeft = p.rampFrames;
    v.delta[0] = (v.target[0] - v.gain[0]) / p.rampFrames;
    v.delta[1] = (v.target[1] - v.gain[1]) / p.rampFrames;
}

template <typename Read>
QUILLORA_INLINE bool mixWith(Voice& v, const Read& read, float* out, int64_t first, int frames, const MixParams& p) {
    if (v.cut <= v.start) return false;  // cut before it ever sounded
    if (v.start >= first + frames) return true;
    const int j0 = static_cast<int>(std::max<int64_t>(0, v.start - first));
    followLevels(v, p, first + j0);
    v.started = true;
    const int jEnd = static_cast<int>(std::min<uint64_t>(frames, j0 + framesLeft(v)));
    const int jCut = static_cast<int>(std::clamp<int64_t>(v.cut - first, j0, jEnd));
    mixRange<false>(v, read, out, j0, jCut, p);
    const int jFadeEnd = std::min(jEnd, jCut + (p.fadeFrames - v.faded));
    mixRange<true>(v, read, out, jCut, jFadeEnd, p);
    if (v.faded >= p.fadeFrames) return false;
    return framesLeft(v) > 0 || v.growing;
}

// Not under ThreadSanitizer: the clones' resolver runs while the program is being loaded, before
// the sanitizer's runtime is ready, and its instrumented code crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QUILLORA_MIX_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUILLORA_MIX_CLONES
#endif

// Mixes the voice reading planes x0 and x1 (the same for a mono sound), where its position counts.
template <typename T>
QUILLORA_INLINE bool mixPlanes(Voice& v, const T* x0, const T* x1, int channels, float* out, int64_t first, int frames,
                               const MixParams& p) {
    const Kernel* k = v.state->kernel.get();
#if QUILLORA_SHORT_DOT
    if constexpr (std::is_same_v<T, int16_t>) {
        if (k && k->taps == kUpsamplingTaps) {
#if QUILLORA_AVX2_BATCH
            if (hasAvx2() && k->phaseShift == kKernelPhaseShift) {
                const ShortRun run{x0, x1, k->shortCoeffs.data(), v.state->step};
                using Mono = SincMonoShort<kUpsamplingTaps>;
                using Stereo = SincStereoShort<kUpsamplingTaps>;
                if (channels == 1) return mixWith(v, Batched<Mono, false>{Mono{x0, k}, run}, out, first, frames, p);
                return mixWith(v, Batched<Stereo, true>{Stereo{x0, x1, k}, run}, out, first, frames, p);
            }
#endif
            if (channels == 1) return mixWith(v, SincMonoShort<kUpsamplingTaps>{x0, k}, out, first, frames, p);
            return mixWith(v, SincStereoShort<kUpsamplingTaps>{x0, x1, k}, out, first, frames, p);
        }
        if (k && channels == 1) return mixWith(v, SincMonoShort<0>{x0, k}, out, first, frames, p);
        if (k) return mixWith(v, SincStereoShort<0>{x0, x1, k}, out, first, frames, p);
    }
#endif
    if (channels == 1) {
        if (k) return mixWith(v, SincMono<T>{x0, k}, out, first, frames, p);
        return mixWith(v, DirectMono<T>{x0}, out, first, frames, p);
    }
    if (k) return mixWith(v, SincStereo<T>{x0, x1, k}, out, first, frames, p);
    return mixWith(v, DirectStereo<T>{x0, x1}, out, first, frames, p);
}

template <typename T>
QUILLORA_INLINE bool mixSample(Voice& v, float* out, int64_t first, int frames, const MixParams& p) {
    const Sample& s = *v.state->sample;
    return mixPlanes(v, s.plane<T>(0), s.plane<T>(s.channels - 1), s.channels, out, first, frames, p);
}

// A streamed sound plays from its ring, a lap at a time: within a lap the ring's places are the
// sample's frames less the lap's first, so the voice's position is taken relative to it. Frames
// not yet read play as silence, the position moving on, and the stream counts them.
template <typename T>
QUILLORA_INLINE bool mixStreamed(Voice& v, float* out, int64_t first, int frames, const MixParams& p) {
    if (v.cut <= v.start) return false;
    if (v.start >= first + frames) return true;
    Stream& st = *v.state->stream;
    const int channels = v.state->sample->channels;
    const int64_t ring = st.ringFrames();
    const uint64_t step = v.state->step;
    const T* x0 = st.plane<T>(0);
    const T* x1 = st.plane<T>(channels - 1);
    if (v.wholeFrom == kNever) v.wholeFrom = first;
    int j = static_cast<int>(std::max<int64_t>(0, v.start - first));
    while (j < frames) {
        // `written` first: once it reaches `end`, `end` is final.
        const int64_t written = st.written.load(std::memory_order_acquire);
        const int64_t end = st.end.load(std::memory_order_acquire);
        const bool over = written >= end;
        const int64_t readable = over ? end : written - v.state->sample->pad;
        const int64_t at = static_cast<int64_t>(v.pos >> 32);
        if (at >= readable) {
            if (over || v.cut < first + frames) return false;  // the end, or a cut with nothing left to hear
            const int missing = frames - j;
            v.pos += step * static_cast<uint64_t>(missing);
            st.missed.fetch_add(missing, std::memory_order_relaxed);
            v.wholeFrom = first + frames;  // a cut may play it again only from where it had all its frames
            return true;
        }
        const int64_t lap = at - at % ring;
        const uint64_t base = static_cast<uint64_t>(lap) << 32;
        const uint64_t limit = static_cast<uint64_t>(std::min(readable, lap + ring)) << 32;
        const int n = static_cast<int>(std::min<uint64_t>(frames - j, (limit - v.pos + step - 1) / step));
        v.pos -= base;
        v.readable = static_cast<int64_t>((limit - base) >> 32);
        v.growing = true;  // running out of frames in a lap is no end
        const bool sounding = mixPlanes(v, x0, x1, channels, out + 2 * j, first + j, n, p);
        v.pos += base;
        v.growing = false;
        if (!sounding) return false;
        j += n;
    }
    return true;
}

QUILLORA_MIX_CLONES
bool mixDispatch(Voice& v, float* out, int64_t first, int frames, const MixParams& p) {
    if (v.state->stream) {
        if (v.state->sample->isShort()) return mixStreamed<int16_t>(v, out, first, frames, p);
        return mixStreamed<float>(v, out, first, frames, p);
    }
    // `growing` first: once it reads false, `readable` holds the final length.
    v.growing = v.state->sample->growing.load(std::memory_order_acquire);
    v.readable = v.state->sample->readable.load(std::memory_order_acquire);
    if (!v.growing && v.wholeFrom == kNever) v.wholeFrom = first;
    if (v.state->sample->isShort()) return mixSample<int16_t>(v, out, first, frames, p);
    return mixSample<float>(v, out, first, frames, p);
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

void publishStreamPosition(const Voice& v) {
    Stream& st = *v.state->stream;
    const int64_t at = static_cast<int64_t>(v.pos >> 32);
    st.keepFrom.store(std::max<int64_t>(0, at - st.keepBehind()), std::memory_order_release);
}

}  // namespace audio::detail
