#pragma once
// Opening a sound file for libsndfile. A small file (a drum hit, a loop) is read whole with one
// read() and libsndfile parses it from memory: opened straight from disk, libsndfile's many small
// reads and seeks would cost more than all the rest of a load. A large file is read from disk.
#include <sndfile.h>

#include <string>

namespace audio::detail {

class SoundFile {
public:
    SoundFile() = default;
    ~SoundFile();
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // False when the path is not a regular file that can be read, or libsndfile does not take it.
    bool open(const std::string& path, SF_INFO& info);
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
};

}  // namespace audio::detail
