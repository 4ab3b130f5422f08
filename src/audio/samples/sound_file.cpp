#include "audio/samples/sound_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace audio::detail {
namespace {

constexpr sf_count_t kWholeFileLimit = sf_count_t{4} << 20;

// One buffer for the images, kept between loads (loads run on the GUI thread only).
std::vector<char>& imageBuffer() {
    thread_local std::vector<char> buffer;
    return buffer;
}

bool readWhole(int fd, sf_count_t size, std::vector<char>& into) {
    into.resize(static_cast<std::size_t>(size));
    sf_count_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, into.data() + done, static_cast<std::size_t>(size - done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    into.resize(static_cast<std::size_t>(done));  // a file that shrank meanwhile: what was there
    return true;
}

SoundFile::Image& image(void* user) { return *static_cast<SoundFile::Image*>(user); }

sf_count_t imageLength(void* user) { return image(user).size; }

sf_count_t imageSeek(sf_count_t offset, int whence, void* user) {
    SoundFile::Image& m = image(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.pos : m.size;
    m.pos = std::clamp<sf_count_t>(base + offset, 0, m.size);
    return m.pos;
}

sf_count_t imageRead(void* ptr, sf_count_t count, void* user) {
    SoundFile::Image& m = image(user);
    const sf_count_t n = std::clamp<sf_count_t>(m.size - m.pos, 0, count);
    std::memcpy(ptr, m.data + m.pos, static_cast<std::size_t>(n));
    m.pos += n;
    return n;
}

sf_count_t imageWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t imageTell(void* user) { return image(user).pos; }

SF_VIRTUAL_IO imageIo = {imageLength, imageSeek, imageRead, imageWrite, imageTell};

std::string systemProblem(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return "no such file";
    case EACCES:
    case EPERM:
        return "permission denied";
    default:
        return std::strerror(error);
    }
}

std::string kindProblem(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder, not a file";
    return "not a regular file";
}

// Why libsndfile refused a file it was given.
std::string soundProblem(int error) {
    switch (error) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return "not a WAV file";
    case SF_ERR_UNSUPPORTED_ENCODING:
        return "unsupported encoding";
    case SF_ERR_SYSTEM:
        return "read error";
    default: {
        // A damaged file: libsndfile's own words say what it found.
        std::string words = sf_error_number(error);
        while (!words.empty() && (words.back() == '.' || words.back() == ' ')) words.pop_back();
        if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
        return "a damaged or unsupported WAV file (" + words + ")";
    }
    }
}

void say(std::string* problem, std::string text) {
    if (problem) *problem = std::move(text);
}

}  // namespace

SoundFile::~SoundFile() {
    if (file_) sf_close(file_);
}

bool SoundFile::open(const std::string& path, SF_INFO& info, struct stat* opened, std::string* problem) {
    // The kind first, by name: opening a FIFO for reading would wait for a writer.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        say(problem, systemProblem(errno));
        return false;
    }
    if (!S_ISREG(named.st_mode)) {
        say(problem, kindProblem(named.st_mode));
        return false;
    }
    // The name may have been pointed elsewhere meanwhile: open without waiting, then check what was
    // opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        say(problem, systemProblem(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        say(problem, st.st_size == 0 && S_ISREG(st.st_mode) ? "an empty file" : kindProblem(st.st_mode));
        ::close(fd);
        return false;
    }
    if (opened) *opened = st;
    if (st.st_size > kWholeFileLimit) {
        fromDisk_ = true;
        file_ = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // closes fd, also on failure
    } else {
        std::vector<char>& buffer = imageBuffer();
        readWhole(fd, st.st_size, buffer);
        ::close(fd);
        image_ = Image{buffer.data(), static_cast<sf_count_t>(buffer.size()), 0};
        file_ = sf_open_virtual(&imageIo, SFM_READ, &info, &image_);
    }
    if (!file_) say(problem, soundProblem(sf_error(nullptr)));
    return file_ != nullptr;
}

}  // namespace audio::detail
