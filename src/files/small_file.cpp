#include "files/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace files {
namespace {

void ignoring(const std::string& path, const char* why) {
    std::fprintf(stderr, "quillora: ignoring %s: %s\n", path.c_str(), why);
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder, not a regular file";
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    return "not a regular file";
}

}  // namespace

std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
    if (path.empty()) return std::nullopt;
    // What the name stands for is checked before it is opened, so that no device is ever opened
    // (opening one may do something by itself), and again on the open file, in case the name was
    // pointed elsewhere in between. O_NONBLOCK keeps even that open from waiting on a FIFO.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) ignoring(path, std::strerror(errno));
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        ignoring(path, kindOf(info.st_mode));
        return std::nullopt;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) ignoring(path, std::strerror(errno));
        return std::nullopt;
    }
    std::optional<std::string> text;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ignoring(path, kindOf(info.st_mode));
    } else {
        // One byte past the bound tells a file that is too large from one that just fits.
        std::string bytes(limit + 1, '\0');
        std::size_t got = 0;
        bool failed = false;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ignoring(path, std::strerror(errno));
                failed = true;
                break;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (!failed && got > limit) {
            const std::string why = "larger than " + std::to_string(limit) + " bytes";
            ignoring(path, why.c_str());
        } else if (!failed) {
            bytes.resize(got);
            text = std::move(bytes);
        }
    }
    ::close(fd);
    return text;
}

}  // namespace files
