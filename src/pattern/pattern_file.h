#pragma once
// The pattern file: a small JSON document with a format name and a version, read and written
// whole. Reading validates everything before it hands out a pattern, so a bad file never yields a
// half-filled one. Writing goes through a temporary file beside the target that replaces it only
// once it is complete on disk.
#include <QByteArray>
#include <QString>
#include <optional>

#include "atomic_file.h"
#include "pattern.h"

namespace pattern {

inline constexpr const char* FormatName = "quillora-pattern";
inline constexpr int FormatVersion = 1;
inline constexpr const char* FileSuffix = "quillora";
// Far more than any pattern needs; a larger file is refused before it is read into memory.
inline constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;

QByteArray toJson(const Pattern& p);

struct ReadResult {
    std::optional<Pattern> pattern;
    QString problem;  // what is wrong with the file, when there is no pattern
};

// Parses a whole document.
ReadResult fromJson(const QByteArray& bytes);

// Reads and parses a file; the problem names what is wrong but not the file.
ReadResult readPatternFile(const QString& path);

// Writes the pattern over path, atomically, refusing anything but a regular file and the files of
// sampleFolder (when given). Returns the problem, or an empty string on success.
QString writePatternFile(const QString& path, const Pattern& p, const QString& sampleFolder = {});

// What no write of the program replaces: the files of the sample folder (when given).
ProtectedFiles writeProtection(const QString& sampleFolder);

// True for a name that stays inside the sample folder: not empty, no separator, not "." or "..".
bool isBareName(const QString& name);

}  // namespace pattern
