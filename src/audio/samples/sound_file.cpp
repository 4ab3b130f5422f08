#include "audio/samples/sound_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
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
        case ENOTDIR: return "no such file";
        case EACCES:
        case EPERM: return "permission denied";
        default: return std::strerror(error);
    }
}

std::string kindProblem(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder, not a file";
    return "not a regular file";
}

// The format tag of a RIFF WAVE file's fmt chunk, found in its first bytes; -1 when there is none.
int wavFormatTag(const unsigned char* data, std::size_t size) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return -1;
    for (std::size_t at = 12; at + 10 <= size;) {
        const uint32_t length = data[at + 4] | data[at + 5] << 8 | data[at + 6] << 16 | uint32_t{data[at + 7]} << 24;
        if (std::memcmp(data + at, "fmt ", 4) == 0) return data[at + 8] | data[at + 9] << 8;
        at += 8 + static_cast<std::size_t>(length) + (length & 1);
    }
    return -1;
}

// The encodings libsndfile reads from a WAV file.
bool readableTag(int tag) {
    switch (tag) {
        case 0x0001:  // PCM
        case 0x0002:  // Microsoft ADPCM
        case 0x0003:  // IEEE float
        case 0x0006:  // A-law
        case 0x0007:  // mu-law
        case 0x0011:  // IMA ADPCM
        case 0x0031:  // GSM 6.10
        case 0x0040:  // G.721
        case 0x0055:  // MPEG layer 3
        case 0xFFFE:  // extensible: the encoding is named further on
            return true;
        default: return false;
    }
}

// Why libsndfile refused a file it was given; `head` holds the file's first bytes.
std::string soundProblem(int error, const unsigned char* head, std::size_t size) {
    if (error == SF_ERR_UNRECOGNISED_FORMAT) return "not a WAV file";
    if (error == SF_ERR_UNSUPPORTED_ENCODING) return "unsupported encoding";
    if (error == SF_ERR_SYSTEM) return "read error";
    if (const int tag = wavFormatTag(head, size); tag >= 0 && !readableTag(tag)) {
        char text[64];
        std::snprintf(text, sizeof text, "unsupported encoding (format tag 0x%04X)", static_cast<unsigned>(tag));
        return text;
    }
    // libsndfile's own words say what it found.
    std::string words = sf_error_number(error);
    while (!words.empty() && (words.back() == '.' || words.back() == ' ')) words.pop_back();
    if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    if (words.find("unimplemented") != std::string::npos || words.find("not support") != std::string::npos)
        return "unsupported encoding (" + words + ")";
    return "a damaged WAV file (" + words + ")";
}

void say(std::string* problem, std::string text) {
    if (problem) *problem = std::move(text);
}

}  // namespace

SoundFile::~SoundFile() {
    if (file_) sf_close(file_);
}

bool SoundFile::open(const std::string& path, SF_INFO& info, struct stat* opened, std::string* problem, bool fromDisk) {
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
    unsigned char head[512];
    std::size_t headSize = 0;
    if (fromDisk || st.st_size > kWholeFileLimit) {
        fromDisk_ = true;
        const ssize_t got = ::pread(fd, head, sizeof head, 0);  // for the reason, should it be refused
        headSize = got > 0 ? static_cast<std::size_t>(got) : 0;
        file_ = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // closes fd, also on failure
    } else {
        std::vector<char>& buffer = imageBuffer();
        readWhole(fd, st.st_size, buffer);
        ::close(fd);
        image_ = Image{buffer.data(), static_cast<sf_count_t>(buffer.size()), 0};
        file_ = sf_open_virtual(&imageIo, SFM_READ, &info, &image_);
        headSize = std::min(sizeof head, buffer.size());
        std::memcpy(head, buffer.data(), headSize);
    }
    if (!file_) say(problem, soundProblem(sf_error(nullptr), head, headSize));
    return file_ != nullptr;
}

}  // namespace audio::detail
