// Reading a sound file into a Sample with libsndfile. Files of up to 16 bits are read as 16-bit
// values and kept so; everything else is read as float. A mono file is read straight into its
// plane; a stereo one comes in chunks that are split into the two planes.
#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>

#include "audio/samples/sample.h"
#include "audio/samples/sound_file.h"

namespace audio::detail {
namespace {

constexpr int kChunkFrames = 2048;
constexpr int64_t kLargeBytes = int64_t{16} << 20;

// Empty when the format can be played, else why not.
std::string unplayable(const SF_INFO& info) {
    if (info.frames <= 0) return "holds no sound";
    if (info.channels < 1 || info.channels > kMaxChannels)
        return std::to_string(info.channels) + " channels (mono and stereo play)";
    if (info.samplerate < kMinRate || info.samplerate > kMaxRate)
        return "a sample rate of " + std::to_string(info.samplerate) + " Hz (" + std::to_string(kMinRate) + " to " +
               std::to_string(kMaxRate) + " Hz play)";
    return {};
}

bool keepsShorts(const SF_INFO& info) {
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return true;
        default: return false;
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
sf_count_t readPlanes(SNDFILE* f, Sample& s, int64_t from, sf_count_t frames) {
    if (s.channels == 1) return readMono(f, s.plane<T>(0) + from, frames);
    return readStereo(f, s.plane<T>(0) + from, s.plane<T>(1) + from, frames);
}

// A float file may hold NaN or infinities; they would poison the whole mix, so they become silence.
void silenceNonFinite(Sample& s, int64_t from, int64_t frames) {
    for (int c = 0; c < s.channels; ++c) {
        float* p = s.plane<float>(c) + from;
        for (int64_t i = 0; i < frames; ++i)
            if (!std::isfinite(p[i])) p[i] = 0.0f;
    }
}

template <typename T>
void clearFront(Sample& s) {
    for (int c = 0; c < s.channels; ++c) std::memset(s.plane<T>(c) - s.pad, 0, sizeof(T) * s.pad);
}

// Zeroes everything from `frames` to the plane's end.
template <typename T>
void clearTail(Sample& s, int64_t frames) {
    for (int c = 0; c < s.channels; ++c)
        std::memset(s.plane<T>(c) + frames, 0, sizeof(T) * (s.stride - s.pad - frames));
}

// Returns a large sample's pages to the system a piece at a time before it is freed. Unmapping
// the whole of it at once would hold the process's memory map locked for milliseconds, and every
// other thread touching a new page meanwhile (the GUI thread reading the head of a file) would wait.
void releasePages(Sample& s) {
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto data =
        s.isShort() ? reinterpret_cast<uintptr_t>(s.shorts.get()) : reinterpret_cast<uintptr_t>(s.floats.get());
    const uintptr_t bytes = static_cast<uintptr_t>(s.stride * s.channels) * (s.isShort() ? 2 : 4);
    const uintptr_t begin = (data + page - 1) & ~(page - 1);
    const uintptr_t end = (data + bytes) & ~(page - 1);
    constexpr uintptr_t kPiece = uintptr_t{1} << 20;
    for (uintptr_t at = begin; at < end; at += kPiece)
        ::madvise(reinterpret_cast<void*>(at), std::min(kPiece, end - at), MADV_DONTNEED);
}

}  // namespace

struct SampleReader::Impl {
    SoundFile file;
    SF_INFO info{};
    bool shorts = false;
};

SampleReader::SampleReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SampleReader::~SampleReader() = default;

bool SampleReader::fromDisk() const { return impl_->file.fromDisk(); }

std::unique_ptr<SampleReader> SampleReader::begin(const std::string& path, const std::function<int(int)>& padForRate,
                                                  struct stat* opened, std::string* problem, int64_t streamAbove,
                                                  const std::function<int64_t(int)>& headForRate) {
    auto impl = std::make_unique<Impl>();
    if (!impl->file.open(path, impl->info, opened, problem)) return nullptr;
    if (std::string why = unplayable(impl->info); !why.empty()) {
        if (problem) *problem = std::move(why);
        return nullptr;
    }
    const SF_INFO info = impl->info;  // a copy: the file may be opened again below
    impl->shorts = keepsShorts(info);
    const int64_t wholeBytes = info.frames * info.channels * (impl->shorts ? 2 : 4);
    const int64_t headFrames = headForRate ? headForRate(info.samplerate) : 0;
    const bool streamed = wholeBytes > streamAbove && headFrames > 0 && headFrames < info.frames;
    if (streamed && !impl->file.fromDisk()) {
        // A small file that decodes to a long sound (a compressed one): streamed from disk too, as
        // its memory image is not kept.
        auto again = std::make_unique<Impl>();
        if (!again->file.open(path, again->info, opened, problem, true)) return nullptr;
        if (again->info.frames != info.frames || again->info.channels != info.channels ||
            again->info.samplerate != info.samplerate || again->info.format != info.format) {
            if (problem) *problem = "changed while it was read";
            return nullptr;
        }
        again->shorts = impl->shorts;
        impl = std::move(again);
    }
    const int64_t frames = streamed ? headFrames : info.frames;
    const int64_t bytes = frames * info.channels * (impl->shorts ? 2 : 4);
    auto s = std::shared_ptr<Sample>(new Sample, [large = bytes > kLargeBytes](Sample* p) {
        // Giving a large sample's pages back takes milliseconds: not on the thread that let it go.
        if (!large) {
            delete p;
            return;
        }
        std::thread([p] {
            releasePages(*p);
            delete p;
        }).detach();
    });
    s->rate = info.samplerate;
    s->channels = info.channels;
    s->frames = frames;
    s->length = std::min<int64_t>(info.frames, kMaxStreamedFrames);
    s->pad = padForRate(info.samplerate);
    s->stride = frames + 2 * static_cast<int64_t>(s->pad);
    const std::size_t values = static_cast<std::size_t>(s->stride * s->channels);
    if (impl->shorts) {
        s->shorts.reset(new int16_t[values]);
        clearFront<int16_t>(*s);
    } else {
        s->floats.reset(new float[values]);
        clearFront<float>(*s);
    }
    s->growing.store(true, std::memory_order_relaxed);
    std::unique_ptr<SampleReader> reader(new SampleReader(std::move(impl)));
    reader->sample = std::move(s);
    reader->streamed_ = streamed;
    return reader;
}

int64_t SampleReader::readAt(int64_t from, int64_t frames, int16_t* shorts, float* floats) {
    SNDFILE* f = impl_->file.get();
    if (sf_seek(f, from, SEEK_SET) != from) return 0;
    const int channels = impl_->info.channels;
    int64_t done = 0;
    while (done < frames) {
        const sf_count_t got = impl_->shorts ? sf_readf_short(f, shorts + done * channels, frames - done)
                                             : sf_readf_float(f, floats + done * channels, frames - done);
        if (got <= 0) break;
        done += got;
    }
    if (!impl_->shorts && mayHoldNonFinite(impl_->info)) {
        for (int64_t i = 0; i < done * channels; ++i)
            if (!std::isfinite(floats[i])) floats[i] = 0.0f;
    }
    return done;
}

bool SampleReader::step(Sample& into, int64_t frames) {
    if (finished_) return false;
    const int64_t want = std::min(frames, into.frames - done_);
    SNDFILE* f = impl_->file.get();
    const int64_t got = want <= 0       ? 0
                        : impl_->shorts ? readPlanes<int16_t>(f, into, done_, want)
                                        : readPlanes<float>(f, into, done_, want);
    if (mayHoldNonFinite(impl_->info) && got > 0) silenceNonFinite(into, done_, got);
    done_ += got;
    if (got < want || done_ >= into.frames) {
        finish(into);
        return false;
    }
    // The interpolator reads up to pad - 1 frames ahead of the frame it plays.
    into.readable.store(std::max<int64_t>(0, done_ - into.pad), std::memory_order_release);
    return true;
}

void SampleReader::finish(Sample& into) {
    if (finished_) return;
    finished_ = true;
    // A file cut short plays what it holds: the planes keep their size, the rest is silence.
    if (impl_->shorts) clearTail<int16_t>(into, done_);
    else clearTail<float>(into, done_);
    into.readable.store(done_, std::memory_order_release);
    into.growing.store(false, std::memory_order_release);
}

std::shared_ptr<Sample> loadSample(const std::string& path, const std::function<int(int)>& padForRate) {
    auto reader = SampleReader::begin(path, padForRate);
    if (!reader) return nullptr;
    while (reader->step(*reader->sample, std::numeric_limits<int64_t>::max())) {
    }
    if (reader->framesRead() <= 0) return nullptr;
    return reader->sample;
}

}  // namespace audio::detail
