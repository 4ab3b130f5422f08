#include "sample_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "pattern/atomic_file.h"
#include "platform/file_names.h"

namespace app {
namespace {

// A path is at most PATH_MAX (4096) bytes; with its line end the setting is never longer.
constexpr std::size_t MaxSettingBytes = 4097;

void warn(const QString& text) {
    std::fputs(("quillora: " + text + "\n").toLocal8Bit().constData(), stderr);
}

// The whole content of a regular file of at most `limit` bytes. Opened without blocking, so that a
// FIFO put in its place cannot hold the program up; anything that is not a regular file, or is
// longer, is left unread with one line on stderr. A missing file is no news and says nothing.
std::optional<std::string> readSmallRegularFile(const QString& path, std::size_t limit) {
    const std::string name = platform::encodeFileName(path);
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT) warn(QStringLiteral("%1 cannot be read (%2); it is ignored").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return std::nullopt;
    }
    struct stat info{};
    std::optional<std::string> content;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        warn(QStringLiteral("%1 is not a regular file; it is ignored").arg(path));
    } else {
        std::string bytes(limit + 1, '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got > limit) {
            warn(QStringLiteral("%1 is longer than %2 bytes; it is ignored").arg(path).arg(limit));
        } else {
            bytes.resize(got);
            content = std::move(bytes);
        }
    }
    ::close(fd);
    return content;
}

}  // namespace

QString sampleFolderSettingPath() {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.startsWith(QLatin1Char('/'))) return config + QStringLiteral("/quillora/sample-folder");
    const QString home = qEnvironmentVariable("HOME");
    if (home.startsWith(QLatin1Char('/'))) return home + QStringLiteral("/.config/quillora/sample-folder");
    return QString();
}

QString rememberedSampleFolder(const QString& settingPath) {
    if (settingPath.isEmpty()) return QString();
    const std::optional<std::string> content = readSmallRegularFile(settingPath, MaxSettingBytes);
    if (!content) return QString();
    std::string line = content->substr(0, content->find('\n'));
    // Only an absolute path is taken: a relative one would depend on where the program was started.
    if (line.empty() || line[0] != '/' || line.find('\0') != std::string::npos) return QString();
    return platform::decodeFileName(line);
}

QString rememberSampleFolder(const QString& settingPath, const QString& folder) {
    if (settingPath.isEmpty()) return QStringLiteral("there is no home folder to keep settings in");
    const QString settingFolder = QFileInfo(settingPath).absolutePath();
    if (!QDir().mkpath(settingFolder)) return QStringLiteral("the folder %1 cannot be made").arg(settingFolder);
    pattern::AtomicFile file(settingPath);
    const std::string line = platform::encodeFileName(folder) + '\n';
    if (!file.open() || !file.write(line.data(), static_cast<qint64>(line.size())) || !file.commit())
        return file.problem();
    return QString();
}

QString sampleFolderProblem(const QString& folder) {
    const std::string name = platform::encodeFileName(folder);
    struct stat info{};
    if (folder.isEmpty() || ::stat(name.c_str(), &info) != 0) return QStringLiteral("it does not exist");
    if (!S_ISDIR(info.st_mode)) return QStringLiteral("it is not a folder");
    DIR* dir = ::opendir(name.c_str());
    if (!dir) return QStringLiteral("it cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    ::closedir(dir);
    return QString();
}

}  // namespace app
