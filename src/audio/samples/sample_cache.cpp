#include "audio/samples/sample_cache.h"

#include <time.h>

#include <algorithm>

namespace audio::detail {
namespace {

constexpr int64_t kBackgroundChunk = 1 << 16;  // frames between checks for an abandoned sample
constexpr std::size_t kSweepEvery = 64;
constexpr int64_t kStampMargin = 100'000'000;  // ns: well beyond the file system's time stamp tick

int64_t nanos(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

int64_t wallClockNow() {
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return nanos(t);
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, nanos(st.st_mtim), nanos(st.st_ctim)};
}

std::size_t FileIdentityHash::operator()(const FileIdentity& id) const {
    std::size_t h = std::hash<uint64_t>{}(static_cast<uint64_t>(id.inode));
    for (uint64_t v : {static_cast<uint64_t>(id.device), static_cast<uint64_t>(id.size),
                       static_cast<uint64_t>(id.modified), static_cast<uint64_t>(id.changed)})
        h ^= std::hash<uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

SampleCache::~SampleCache() {
    stop_->store(true);
    for (Reader& r : readers_) r.thread.join();
}

std::shared_ptr<const Sample> SampleCache::get(const std::string& path, const std::function<int(int)>& padForRate,
                                               std::string* problem) {
    reapReaders();
    struct stat st {};
    // stat never waits on a FIFO; a file that is not there or not regular is left to the opening
    // below, which refuses it before it opens it and says why.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (auto it = samples_.find(FileIdentity::of(st)); it != samples_.end() && !it->second.racy) {
            if (auto held = it->second.sample.lock()) return held;
        }
    }
    const int64_t readAt = wallClockNow();
    struct stat opened {};
    // The head of a streamed file: what its sounds play before the streamer has read on.
    auto reader = SampleReader::begin(path, padForRate, &opened, problem, streamAbove_,
                                      [&](int rate) { return static_cast<int64_t>(rate * kStreamHeadSeconds); });
    if (!reader) return nullptr;
    std::shared_ptr<Sample> sample = reader->sample;
    if (reader->streamed()) {
        while (reader->step(*sample, sample->frames)) {
        }
        if (reader->framesRead() < sample->frames) {
            // Not even its head could be read: a file that is shorter than its header says.
            if (problem) *problem = "holds less sound than its header says";
            return nullptr;
        }
        auto source = std::make_shared<StreamSource>();
        source->path = path;
        sample->source = source;
        source->reader = std::move(reader);
        source->reader->sample.reset();  // the sample holds its source, not the other way round
    } else if (reader->fromDisk() && !readWhole_) {
        // The head now, the rest on a reader of its own.
        if (reader->step(*sample, sample->rate / kHeadDivisor)) readInBackground(std::move(reader));
    } else {
        while (reader->step(*sample, sample->frames)) {
        }
    }
    if (!sample->growing.load(std::memory_order_acquire) && sample->readable.load(std::memory_order_acquire) <= 0) {
        if (problem) *problem = "holds no sound";
        return nullptr;
    }
    const FileIdentity id = FileIdentity::of(opened);
    samples_[id] = Entry{sample, std::max(id.modified, id.changed) + kStampMargin >= readAt};
    if (++insertsSinceSweep_ >= kSweepEvery) sweep();
    return sample;
}

// The reader holds the sample only while it reads a chunk: once no buffer holds it, the reading
// stops and the copy goes.
void SampleCache::readInBackground(std::unique_ptr<SampleReader> reader) {
    std::weak_ptr<Sample> target = reader->sample;
    reader->sample.reset();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([reader = std::move(reader), target, done, stop = stop_]() {
        for (;;) {
            std::shared_ptr<Sample> s = target.lock();
            if (!s) break;
            if (stop->load(std::memory_order_relaxed)) {
                reader->finish(*s);
                break;
            }
            if (!reader->step(*s, kBackgroundChunk)) break;
        }
        done->store(true, std::memory_order_release);
    });
    readers_.push_back(Reader{std::move(thread), std::move(done)});
}

void SampleCache::reapReaders() {
    for (auto it = readers_.begin(); it != readers_.end();) {
        if (!it->done->load(std::memory_order_acquire)) {
            ++it;
            continue;
        }
        it->thread.join();
        it = readers_.erase(it);
    }
}

void SampleCache::sweep() {
    insertsSinceSweep_ = 0;
    std::erase_if(samples_, [](const auto& entry) { return entry.second.sample.expired(); });
}

std::size_t SampleCache::held() const {
    return static_cast<std::size_t>(
        std::count_if(samples_.begin(), samples_.end(), [](const auto& e) { return !e.second.sample.expired(); }));
}

std::size_t SampleCache::reading() const {
    return static_cast<std::size_t>(std::count_if(
        readers_.begin(), readers_.end(), [](const Reader& r) { return !r.done->load(std::memory_order_acquire); }));
}

void SampleCache::settle() {
    for (Reader& r : readers_) r.thread.join();
    readers_.clear();
}

}  // namespace audio::detail
