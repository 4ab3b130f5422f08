/*
 * Keeps the user's choice of sample folder between runs as one line in a settings file, and tests
 * whether a folder can be used. The path built from the environment is handed to the reading and
 * writing functions, and an empty one means nothing is kept. Folder names are encoded the same way
 * for the file and for the system calls. Problems come back as text, empty meaning none.
 */
#include "sample_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "files/small_file.h"
#include "pattern/atomic_file.h"
#include "platform/file_names.h"

namespace app {
namespace {

// A path is at most PATH_MAX (4096) bytes; with its line end the setting is never longer.
constexpr std::size_t MaxSettingBytes = 4097;

}  // namespace

QString sampleFolderSettingPath() {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset, empty or relative value falls through to HOME: with "conf" and HOME=/home/u the
    // result is /home/u/.config/quillora/sample-folder.
    if (config.startsWith(QLatin1Char('/'))) return config + QStringLiteral("/quillora/sample-folder");
    const QString home = qEnvironmentVariable("HOME");
    if (home.startsWith(QLatin1Char('/'))) return home + QStringLiteral("/.config/quillora/sample-folder");
    return QString();
}

QString rememberedSampleFolder(const QString& settingPath) {
    if (settingPath.isEmpty()) return QString();
    const std::optional<std::string> content =
        files::readSmallFile(platform::encodeFileName(settingPath), MaxSettingBytes);
    if (!content) return QString();
    // Without a line end, find gives npos and substr takes the whole content.
    std::string line = content->substr(0, content->find('\n'));
    // Only an absolute path is taken: a relative one would depend on where the program was started.
    if (line.empty() || line[0] != '/' || line.find('\0') != std::string::npos) return QString();
    return platform::decodeFileName(line);
}

QString rememberSampleFolder(const QString& settingPath, const QString& folder) {
    if (settingPath.isEmpty()) return QStringLiteral("there is no home folder to keep settings in");
    const QString settingFolder = QFileInfo(settingPath).absolutePath();
    // mkpath also succeeds when the folder is already there, so only a real failure stops here.
    if (!QDir().mkpath(settingFolder)) return QStringLiteral("the folder %1 cannot be made").arg(settingFolder);
    pattern::AtomicFile file(settingPath);
    const std::string line = platform::encodeFileName(folder) + '\n';
    if (!file.open() || !file.write(line.data(), static_cast<qint64>(line.size())) || !file.commit())
        return file.problem();
    return QString();
}

QString sampleFolderProblem(const QString& folder) {
    const std::string name = platform::encodeFileName(folder);
    struct stat info {};
    if (folder.isEmpty() || ::stat(name.c_str(), &info) != 0) return QStringLiteral("it does not exist");
    if (!S_ISDIR(info.st_mode)) return QStringLiteral("it is not a folder");
    // stat needs no read permission on the folder itself, so only opening it shows whether it can
    // be listed.
    DIR* dir = ::opendir(name.c_str());
    if (!dir) return QStringLiteral("it cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    ::closedir(dir);
    return QString();
}

}  // namespace app
