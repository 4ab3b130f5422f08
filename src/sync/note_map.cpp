/*
 * Holds one note for each row in an array, with row 0 at index 0, and finds a note's rows by
 * scanning it, so rows may share a note. fromUserFile() starts from the built-in notes and has
 * read() overwrite single entries, so an unreadable file leaves the defaults whole.
 * levelForVelocity() uses no map.
 */
#include "note_map.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <optional>
#include <string>

#include "files/small_file.h"

namespace timesync {

NoteMap::NoteMap() : notes_{36, 38, 42, 46, 49, 51, 39, 45} {}

std::vector<int> NoteMap::rowsFor(int note) const {
    std::vector<int> rows;
    for (int r = 0; r < kRows; ++r)
        if (notes_[static_cast<std::size_t>(r)] == note) rows.push_back(r);
    return rows;
}

void NoteMap::read(const QString& text, QStringList* problems) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0) line.truncate(hash);
        // simplified() turns tabs and a trailing carriage return into plain spacing, so files with
        // CRLF line ends parse too.
        const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        bool rowOk = false, noteOk = false;
        // With any other word count both flags stay false, and the test below refuses the line.
        const int row = words.size() == 2 ? words[0].toInt(&rowOk) : 0;
        const int note = words.size() == 2 ? words[1].toInt(&noteOk) : 0;
        if (!rowOk || !noteOk || row < 1 || row > kRows || note < 0 || note > 127) {
            if (problems)
                problems->append(
                    QStringLiteral("line %1: expected \"row note\" with row 1-8 and note 0-127").arg(i + 1));
            continue;
        }
        // A later line for the same row wins; "1 40" sets index 0 to 40.
        notes_[static_cast<std::size_t>(row - 1)] = note;
    }
}

QString NoteMap::userFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/quillora/midi-notes");
}

NoteMap NoteMap::fromUserFile() {
    NoteMap map;
    const QString path = userFilePath();
    // A FIFO, a device or an endless file in its place is passed over (one line on stderr).
    const std::optional<std::string> text = files::readSmallFile(QFile::encodeName(path).toStdString(), kMostBytes);
    if (!text) return map;
    QStringList problems;
    map.read(QString::fromStdString(*text), &problems);
    for (const QString& problem : problems)
        std::fprintf(stderr, "quillora: %s: %s\n", QFile::encodeName(path).constData(),
                     problem.toLocal8Bit().constData());
    return map;
}

uint8_t levelForVelocity(uint8_t level, int velocity) {
    // Silence is settled first, so the floor of 1 below cannot make a row at level 0 sound.
    if (velocity <= 0 || level == 0) return 0;
    if (velocity >= 127) return level;
    // Adding 63 rounds to nearest: level 100 at velocity 100 gives 10063 / 127 = 79.
    const int scaled = (level * velocity + 63) / 127;
    return static_cast<uint8_t>(scaled < 1 ? 1 : scaled);
}

}  // namespace timesync
