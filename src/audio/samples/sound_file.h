#pragma once
// Opening a sound file for libsndfile. A small file (a drum hit, a loop) is read whole with one
// read() and libsndfile parses it from memory: opened straight from disk, libsndfile's many small
// reads and seeks would cost more than all the rest of a load. A large file is read from disk.
#include <sndfile.h>
#include <sys/stat.h>

#include <string>

namespace audio::detail {

class SoundFile {
public:
    SoundFile() = default;
    ~SoundFile();
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // False when the path is not a regular file that can be read, or libsndfile does not take it.
    // Nothing here can block: the kind of the file is checked before it is opened, and it is opened
    // without waiting, so a FIFO or a device is refused rather than read. `opened`, when given,
    // receives the status of the file actually opened (its identity); `problem`, when given, why it
    // was refused, in a few words ("no such file", "not a WAV file", ...).
    // `fromDisk` opens it from disk whatever its size.
    bool open(const std::string& path, SF_INFO& info, struct stat* opened = nullptr, std::string* problem = nullptr,
              bool fromDisk = false);
    // True when the file was opened from disk rather than read whole into memory.
    bool fromDisk() const { return fromDisk_; }
    SNDFILE* get() const { return file_; }

    // The memory image of a small file, as libsndfile's virtual I/O sees it.
    struct Image {
        const char* data = nullptr;
        sf_count_t size = 0;
        sf_count_t pos = 0;
    };

private:
    SNDFILE* file_ = nullptr;
    Image image_;
    bool fromDisk_ = false;
};

}  // namespace audio::detail
