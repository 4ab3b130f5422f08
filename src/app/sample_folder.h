#pragma once
// The sample folder the user chose, kept for the next start in a small settings file
// ($XDG_CONFIG_HOME/quillora/sample-folder, or ~/.config/quillora/sample-folder): the folder's path
// on one line, as the file system spells it.
#include <QString>

namespace app {

// The settings file's path; empty when neither XDG_CONFIG_HOME nor HOME is an absolute path.
QString sampleFolderSettingPath();

// The folder kept in the settings file, or empty when there is none. The file is read only when it
// is a regular file, without blocking, and only up to a small bound; anything else (a FIFO, a
// device, a file too long to be a path) is ignored with one line on stderr.
QString rememberedSampleFolder(const QString& settingPath);

// Keeps `folder` in the settings file, written whole or not at all. Returns what went wrong, or
// empty.
QString rememberSampleFolder(const QString& settingPath, const QString& folder);

// Why `folder` cannot serve as the sample folder (it does not exist, is not a folder, or cannot be
// listed), or empty when it can.
QString sampleFolderProblem(const QString& folder);

}  // namespace app
