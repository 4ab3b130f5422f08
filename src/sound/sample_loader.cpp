// Reading a sound file into a Sample with libsndfile. Files of up to 16 bits are read as 16-bit
// values and kept so; everything else is read as float. A mono file is read straight into its
// plane; a stereo one comes in chunks that are split into the two planes.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "sample.h"
#include "sound_file.h"

namespace audio::detail {
namespace {

constexpr int kChunkFrames = 2048;

bool playable(const SF_INFO& info) {
    return info.frames > 0 && info.channels >= 1 && info.channels <= kMaxChannels &&
           info.samplerate >= kMinRate && info.samplerate <= kMaxRate &&
           info.frames <= kMaxSamples / info.channels;
}

bool keepsShorts(const SF_INFO& info) {
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return true;
    default:
        return false;
    }
}

bool mayHoldNonFinite(const SF_INFO& info) {
    const int sub = info.format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

sf_count_t readFrames(SNDFILE* f, int16_t* buf, sf_count_t frames) { return sf_readf_short(f, buf, frames); }
sf_count_t readFrames(SNDFILE* f, float* buf, sf_count_t frames) { return sf_readf_float(f, buf, frames); }

// Reads as many of `frames` as the file holds, mono straight into the plane.
template <typename T>
sf_count_t readMono(SNDFILE* f, T* plane, sf_count_t frames) {
    sf_count_t done = 0;
    while (done < frames) {
        const sf_count_t got = readFrames(f, plane + done, frames - done);
        if (got <= 0) break;
        done += got;
    }
    return done;
}

template <typename T>
void split(const T* __restrict in, T* __restrict left, T* __restrict right, sf_count_t n) {
    for (sf_count_t i = 0; i < n; ++i) {
        left[i] = in[2 * i];
        right[i] = in[2 * i + 1];
    }
}

template <typename T>
sf_count_t readStereo(SNDFILE* f, T* left, T* right, sf_count_t frames) {
    T chunk[kChunkFrames * 2];
    sf_count_t done = 0;
    while (done < frames) {
        const sf_count_t got = readFrames(f, chunk, std::min<sf_count_t>(kChunkFrames, frames - done));
        if (got <= 0) break;
        split(chunk, left + done, right + done, got);
        done += got;
    }
    return done;
}

template <typename T>
sf_count_t readPlanes(SNDFILE* f, Sample& s) {
    if (s.channels == 1) return readMono(f, s.plane<T>(0), s.frames);
    return readStereo(f, s.plane<T>(0), s.plane<T>(1), s.frames);
}

// A float file may hold NaN or infinities; they would poison the whole mix, so they become silence.
void silenceNonFinite(Sample& s, int64_t frames) {
    for (int c = 0; c < s.channels; ++c) {
        float* p = s.plane<float>(c);
        for (int64_t i = 0; i < frames; ++i)
            if (!std::isfinite(p[i])) p[i] = 0.0f;
    }
}

// Zeroes the padding in front of each plane and everything from `frames` to the plane's end.
template <typename T>
void clearPadding(Sample& s, int64_t frames) {
    for (int c = 0; c < s.channels; ++c) {
        T* p = s.plane<T>(c);
        std::memset(p - s.pad, 0, sizeof(T) * s.pad);
        std::memset(p + frames, 0, sizeof(T) * (s.stride - s.pad - frames));
    }
}

template <typename T>
int64_t fill(SNDFILE* f, Sample& s) {
    const std::size_t values = static_cast<std::size_t>(s.stride * s.channels);
    if constexpr (std::is_same_v<T, int16_t>) s.shorts.reset(new int16_t[values]);
    else s.floats.reset(new float[values]);
    const int64_t got = readPlanes<T>(f, s);
    if (got > 0) clearPadding<T>(s, got);
    return got;
}

}  // namespace

std::unique_ptr<Sample> loadSample(const std::string& path, const std::function<int(int)>& padForRate) {
    SF_INFO info{};
    SoundFile f;
    if (!f.open(path, info) || !playable(info)) return nullptr;

    auto sample = std::make_unique<Sample>();
    sample->rate = info.samplerate;
    sample->channels = info.channels;
    sample->frames = info.frames;
    sample->pad = padForRate(info.samplerate);
    sample->stride = info.frames + 2 * static_cast<int64_t>(sample->pad);
    const int64_t got = keepsShorts(info) ? fill<int16_t>(f.get(), *sample) : fill<float>(f.get(), *sample);
    if (got <= 0) return nullptr;
    if (mayHoldNonFinite(info)) silenceNonFinite(*sample, got);
    // A file cut short plays what it holds: the planes keep their size, the rest is silence.
    sample->frames = got;
    return sample;
}

}  // namespace audio::detail
