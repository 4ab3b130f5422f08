// Reading a sound file into a Sample with libsndfile. Files of up to 16-bit integer samples are read
// as 16-bit and converted here, which is markedly faster than libsndfile's own float conversion;
// everything else is read as float. The file is read in chunks, so no temporary copy of it is made.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "sample.h"

namespace audio::detail {
namespace {

constexpr int kChunkFrames = 2048;

struct SndFile {
    SNDFILE* file = nullptr;
    ~SndFile() {
        if (file) sf_close(file);
    }
};

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool playable(const SF_INFO& info) {
    return info.frames > 0 && info.channels >= 1 && info.channels <= kMaxChannels &&
           info.samplerate >= kMinRate && info.samplerate <= kMaxRate &&
           info.frames <= kMaxSamples / info.channels;
}

bool readsAsShort(const SF_INFO& info) {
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

float toFloat(short v) { return static_cast<float>(v) * (1.0f / 32768.0f); }
// A float file may hold NaN or infinities; they would poison the whole mix, so they become silence.
float toFloat(float v) { return std::isfinite(v) ? v : 0.0f; }

template <typename T>
sf_count_t readChunk(SNDFILE* f, T* buf, sf_count_t frames) {
    if constexpr (std::is_same_v<T, short>) return sf_readf_short(f, buf, frames);
    else return sf_readf_float(f, buf, frames);
}

// Reads up to sample.frames frames into the planes; returns the number read.
template <typename T>
int64_t readPlanes(SNDFILE* f, Sample& sample) {
    T chunk[kChunkFrames * kMaxChannels];
    const int ch = sample.channels;
    float* left = sample.plane(0);
    float* right = ch == 2 ? sample.plane(1) : nullptr;
    int64_t done = 0;
    while (done < sample.frames) {
        const sf_count_t want = std::min<int64_t>(kChunkFrames, sample.frames - done);
        const sf_count_t got = readChunk(f, chunk, want);
        if (got <= 0) break;
        if (ch == 1) {
            for (sf_count_t i = 0; i < got; ++i) left[done + i] = toFloat(chunk[i]);
        } else {
            for (sf_count_t i = 0; i < got; ++i) {
                left[done + i] = toFloat(chunk[2 * i]);
                right[done + i] = toFloat(chunk[2 * i + 1]);
            }
        }
        done += got;
    }
    return done;
}

// Zeroes the padding in front of each plane and everything from `frames` to the plane's end.
void clearPadding(Sample& sample, int64_t frames) {
    for (int c = 0; c < sample.channels; ++c) {
        float* p = sample.plane(c);
        std::memset(p - sample.pad, 0, sizeof(float) * sample.pad);
        std::memset(p + frames, 0, sizeof(float) * (sample.stride - sample.pad - frames));
    }
}

}  // namespace

std::unique_ptr<Sample> loadSample(const std::string& path, const std::function<int(int)>& padForRate) {
    if (!isRegularFile(path)) return nullptr;
    SF_INFO info{};
    SndFile f;
    f.file = sf_open(path.c_str(), SFM_READ, &info);
    if (!f.file || !playable(info)) return nullptr;

    auto sample = std::make_unique<Sample>();
    sample->rate = info.samplerate;
    sample->channels = info.channels;
    sample->frames = info.frames;
    sample->pad = padForRate(info.samplerate);
    sample->stride = info.frames + 2 * static_cast<int64_t>(sample->pad);
    sample->data.reset(new float[static_cast<std::size_t>(sample->stride * info.channels)]);

    const int64_t got = readsAsShort(info) ? readPlanes<short>(f.file, *sample) : readPlanes<float>(f.file, *sample);
    if (got <= 0) return nullptr;
    // A file cut short plays what it holds: the planes keep their size, the rest is silence.
    clearPadding(*sample, got);
    sample->frames = got;
    return sample;
}

}  // namespace audio::detail
