#include "audio/samples/stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

namespace audio::detail {
namespace {

constexpr int64_t kUnknown = std::numeric_limits<int64_t>::max();
constexpr double kAheadSeconds = 2.0;  // what a ring holds ahead of its sound, at most
// A sound with less than this read ahead of it is read on until its ring is full. A play starts
// with its head (1 s) ahead, so a sound cut within its first quarter second (a retrigger) costs no
// reading at all.
constexpr double kRefillSeconds = 0.75;
// How often the thread looks at the sounds that play (0.75 s is far longer); with none playing it
// sleeps until a play wakes it.
constexpr auto kPollEvery = std::chrono::milliseconds(20);

}  // namespace

Stream::Stream(Streamer& streamer, std::shared_ptr<const Sample> sample, uint64_t step, int historyFrames)
    : streamer_(streamer), sample_(std::move(sample)) {
    pad_ = sample_->pad;
    // A cut on frames already rendered plays the sound again from up to historyFrames output frames
    // back; the interpolator reads pad frames around each.
    const uint64_t back = (static_cast<uint64_t>(historyFrames) + 1) * step;
    keepBehind_ = static_cast<int64_t>(back >> 32) + 1 + pad_;
    const int64_t ahead =
        std::max<int64_t>(static_cast<int64_t>(kAheadSeconds * sample_->rate), 4 * Streamer::kChunkFrames);
    // Room for the head and its pad too, which a play copies into lap 0.
    ring_ = (std::max(ahead + keepBehind_ + Streamer::kChunkFrames, sample_->frames) + 2 * pad_ + 1023) / 1024 * 1024;
    stride_ = ring_ + 2 * static_cast<int64_t>(pad_);
    end.store(kUnknown, std::memory_order_relaxed);
}

Stream::~Stream() { streamer_.unregister(*this); }

bool Stream::holdsRing() const {
    std::lock_guard<std::mutex> lock(streamer_.mutex_);
    return allocated();
}

void Stream::allocate() {
    const std::size_t values = static_cast<std::size_t>(stride_ * sample_->channels);
    // Left uninitialised: every place is written before it is read (its pages are touched only
    // as the ring fills).
    if (sample_->isShort()) shorts_.reset(new int16_t[values]);
    else floats_.reset(new float[values]);
}

// The head goes to the first places of lap 0 (the ring holds more than the head and its pad), its
// first pad frames also after the plane; before frame 0 is silence.
void Stream::storeHead() {
    const Sample& head = *sample_;
    const auto frames = static_cast<std::size_t>(head.frames);
    const auto pad = static_cast<std::size_t>(pad_);
    for (int c = 0; c < head.channels; ++c) {
        if (head.isShort()) {
            int16_t* p = const_cast<int16_t*>(plane<int16_t>(c));
            std::fill_n(p - pad_, pad, int16_t{0});
            std::copy_n(head.plane<int16_t>(c), frames, p);
            std::copy_n(p, std::min(pad, frames), p + ring_);
        } else {
            float* p = const_cast<float*>(plane<float>(c));
            std::fill_n(p - pad_, pad, 0.0f);
            std::copy_n(head.plane<float>(c), frames, p);
            std::copy_n(p, std::min(pad, frames), p + ring_);
        }
    }
}

void Stream::release() {
    shorts_.reset();
    floats_.reset();
}

// Frame f goes to place f mod R; the first pad places of a lap are also kept after its end, the last
// pad ones also before its start.
template <typename T>
void Stream::store(const T* values, int64_t from, int64_t n) {
    const int channels = sample_->channels;
    for (int c = 0; c < channels; ++c) {
        T* p = const_cast<T*>(plane<T>(c));
        for (int64_t i = 0; i < n; ++i) {
            const int64_t at = (from + i) % ring_;
            const T v = values[i * channels + c];
            p[at] = v;
            if (at < pad_) p[ring_ + at] = v;
            if (at >= ring_ - pad_) p[at - ring_] = v;
        }
    }
}

template <typename T>
void Stream::storeSilence(int64_t from, int64_t n) {
    const T zero[kMaxChannels] = {};
    for (int64_t i = 0; i < n; ++i) store(zero, from + i, 1);
}

Streamer::~Streamer() { stop(); }

void Streamer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Streamer::restart(Stream& s) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!s.allocated()) s.allocate();
        s.storeHead();
        s.generation.fetch_add(1, std::memory_order_relaxed);
        s.keepFrom.store(0, std::memory_order_relaxed);
        s.missed.store(0, std::memory_order_relaxed);
        s.end.store(kUnknown, std::memory_order_relaxed);
        s.filling_ = false;
        s.written.store(s.sample_->frames, std::memory_order_release);
        if (!s.registered_) {
            s.registered_ = true;
            streams_.push_back(&s);
            count_.store(streams_.size(), std::memory_order_relaxed);
        }
        kicked_ = true;
        if (mode_ == Mode::Thread && !thread_.joinable() && !stopping_) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void Streamer::unregister(Stream& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!s.registered_) return;
    s.registered_ = false;
    std::erase(streams_, &s);
    count_.store(streams_.size(), std::memory_order_relaxed);
}

void Streamer::pump() {
    bool playing = false;
    while (work(false, playing)) {
    }
}

void Streamer::run() {
    for (;;) {
        bool playing = false;
        if (work(true, playing)) continue;
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopping_) return;
        if (playing) wake_.wait_for(lock, kPollEvery);
        else if (!kicked_) wake_.wait(lock, [this] { return stopping_ || kicked_; });
        kicked_ = false;
        if (stopping_) return;
    }
}

bool Streamer::work(bool realtime, bool& playing) {
    Stream* chosen = nullptr;
    std::shared_ptr<StreamSource> source;
    uint64_t generation = 0;
    int64_t from = 0, count = 0;
    std::vector<std::string> late;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int64_t leastAhead = kUnknown;
        for (Stream* s : streams_) {
            if (!s->allocated()) continue;
            const Sample& sample = *s->sample_;
            if (s->missed.load(std::memory_order_relaxed) > 0 && !sample.source->reportedLate.exchange(true))
                late.push_back(sample.source->path);
            if (s->ended.load(std::memory_order_acquire) == s->generation.load(std::memory_order_relaxed)) {
                s->release();  // its sound is over: the ring goes until it plays again
                continue;
            }
            playing = true;
            const int64_t written = s->written.load(std::memory_order_relaxed);
            if (written >= s->end.load(std::memory_order_relaxed)) continue;
            const int64_t keep = s->keepFrom.load(std::memory_order_acquire);
            // A sound that overtook its reading goes on without the frames it missed.
            const int64_t at = std::max(written, keep);
            // Frames below keep may be read again; room is left for the silence after the end.
            const int64_t room = keep + s->ring_ - s->pad_ - at;
            const int64_t n = std::min({room, Streamer::kChunkFrames, sample.length - at});
            const int64_t ahead = written - (keep + s->keepBehind_);
            if (realtime) {
                if (ahead < static_cast<int64_t>(kRefillSeconds * sample.rate)) s->filling_ = true;
                if (n < kChunkFrames && at + n < sample.length) s->filling_ = false;  // full
                if (!s->filling_) continue;
            }
            if (n <= 0) continue;
            if (ahead < leastAhead) {
                leastAhead = ahead;
                chosen = s;
                from = at;
                count = n;
            }
        }
        if (chosen) {
            source = chosen->sample_->source;
            generation = chosen->generation.load(std::memory_order_relaxed);
        }
    }
    for (const std::string& path : late)
        std::fprintf(stderr, "quillora: %s was not read from disk in time: it played silence for what was missing\n",
                     path.c_str());
    if (!chosen) return false;

    // Decoded without the lock: the GUI thread's plays do not wait for the disk.
    const bool shorts = chosen->sample_->isShort();
    const int channels = chosen->sample_->channels;
    const std::size_t values = static_cast<std::size_t>(count * channels);
    if (shorts) shortScratch_.resize(values);
    else floatScratch_.resize(values);
    const int64_t got = source->reader->readAt(from, count, shorts ? shortScratch_.data() : nullptr,
                                               shorts ? nullptr : floatScratch_.data());

    std::lock_guard<std::mutex> lock(mutex_);
    // Gone, or played again from the start, meanwhile: the frames are no longer wanted.
    if (std::find(streams_.begin(), streams_.end(), chosen) == streams_.end() || !chosen->allocated() ||
        chosen->generation.load(std::memory_order_relaxed) != generation)
        return true;
    if (shorts) chosen->store(shortScratch_.data(), from, got);
    else chosen->store(floatScratch_.data(), from, got);
    if (got < count || from + got >= chosen->sample_->length) {
        // The file is over (or cut short): silence after its last frame, for the interpolator.
        if (shorts) chosen->storeSilence<int16_t>(from + got, chosen->pad_);
        else chosen->storeSilence<float>(from + got, chosen->pad_);
        chosen->end.store(from + got, std::memory_order_release);
    }
    chosen->written.store(from + got, std::memory_order_release);
    return true;
}

}  // namespace audio::detail
