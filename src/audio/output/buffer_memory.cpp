#include "audio/output/buffer_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/small_file.h"

namespace audio {
namespace {

// Makes `folder` and the folders above it that are missing (mode 700, as state folders are).
bool makeFolders(const std::string& folder) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string bufferMemoryPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/quillora/output-buffer-ms";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/quillora/output-buffer-ms";
    return {};
}

std::optional<int> rememberedBufferMs(const std::string& path, int lowest, int highest) {
    if (path.empty()) return std::nullopt;
    const std::optional<std::string> content = files::readSmallFile(path);
    if (!content) return std::nullopt;
    const std::string text = content->substr(0, content->find('\n'));
    if (text.empty() || text.size() > 4) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const int ms = std::stoi(text);
    if (ms < lowest || ms > highest) return std::nullopt;
    return ms;
}

bool rememberBufferMs(const std::string& path, int ms) {
    const std::size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos || !makeFolders(path.substr(0, slash))) return false;
    const std::string fresh = path + ".new";
    // The new file is made afresh: whatever stands at its name (one left by a stop, or a FIFO that
    // an open for writing would wait on) goes first, and the open makes a new file or fails.
    ::unlink(fresh.c_str());
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string text = std::to_string(ms) + '\n';
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 || !written) {
        ::unlink(fresh.c_str());
        return false;
    }
    if (std::rename(fresh.c_str(), path.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

}  // namespace audio
