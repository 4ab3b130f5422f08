#pragma once
// The decoded samples of a device, shared by file identity: every buffer made from the same
// unchanged file (whatever name or link leads to it) plays one copy, so creating a buffer from a
// file already held costs a look at the file's status. A file that changed (another inode, size,
// modification or change time) is read again. A copy lives as long as a buffer holds it.
//
// The file system stamps times in ticks of a few milliseconds, so a file written again within the
// tick in which it was read keeps its identity. A file changed that close to its reading is not
// trusted: it is read again at every use until its last change lies well before a reading.
//
// A file of some megabytes is read in two steps: its head at once, so that its sound can start, and
// the rest on a thread of its own. A long one is streamed: only its head is held. GUI thread only,
// apart from those readers.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "audio/samples/sample.h"

namespace audio::detail {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0;  // nanoseconds
    int64_t changed = 0;   // nanoseconds

    static FileIdentity of(const struct stat& st);
    bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& id) const;
};

class SampleCache {
public:
    // Of a long file, half a second is read before its buffer is handed out: far more than the
    // background reader, hundreds of times faster than the sound plays, needs to stay ahead.
    static constexpr int kHeadDivisor = 2;  // the head is rate / kHeadDivisor frames

    SampleCache() = default;
    ~SampleCache();
    SampleCache(const SampleCache&) = delete;
    SampleCache& operator=(const SampleCache&) = delete;

    // Reads every file that is not streamed whole before handing it out. An offline render runs far
    // faster than a sound plays and would overtake a reading in the background.
    void setReadWhole(bool whole) { readWhole_ = whole; }

    // Files whose planes would take more than this many bytes are streamed: their samples hold the
    // first kStreamHeadSeconds, the rest is read as they play (see stream.h).
    static constexpr int64_t kStreamAboveBytes = int64_t{32} << 20;
    static constexpr double kStreamHeadSeconds = 1.0;
    void setStreamAbove(int64_t bytes) { streamAbove_ = bytes; }  // tests

    // The sample of the file at `path`; nullptr when it is not a regular readable sound file, and
    // `problem`, when given, then says why in a few words.
    std::shared_ptr<const Sample> get(const std::string& path, const std::function<int(int)>& padForRate,
                                      std::string* problem = nullptr);

    // Files held (live copies), and readers still running: for tests.
    std::size_t held() const;
    std::size_t reading() const;
    // Waits until every background reader is done (tests).
    void settle();

private:
    struct Reader {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void readInBackground(std::unique_ptr<SampleReader> reader);
    void reapReaders();
    void sweep();

    struct Entry {
        std::weak_ptr<const Sample> sample;
        bool racy = false;  // the file changed so close to its reading that a same-stamp change could hide
    };

    std::unordered_map<FileIdentity, Entry, FileIdentityHash> samples_;
    std::size_t insertsSinceSweep_ = 0;
    bool readWhole_ = false;
    int64_t streamAbove_ = kStreamAboveBytes;
    std::vector<Reader> readers_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace audio::detail
