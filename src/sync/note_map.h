#pragma once
// Which MIDI note plays which row, and how loud a note plays a row.
//
// The map starts as the General MIDI drum notes (bass drum 36, snare 38, closed hat 42, open hat
// 46, crash 49, ride 51, hand clap 39, low tom 45 for rows 1 to 8) and may be changed by the user's
// file quillora/midi-notes under $XDG_CONFIG_HOME (else ~/.config): one line per row, "row note"
// (row 1..8, note 0..127), '#' starting a comment. A row the file does not name keeps its default
// note; a bad line is passed over with a message. One note may play several rows.
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

namespace timesync {

inline constexpr int kRows = 8;

class NoteMap {
public:
    NoteMap();
    // The rows note `note` plays, top row 0 first.
    std::vector<int> rowsFor(int note) const;
    int noteOf(int row) const { return notes_[static_cast<std::size_t>(row)]; }

    // Reads the file's text over the defaults; each line passed over adds a message to `problems`.
    void read(const QString& text, QStringList* problems);
    // The user's file, where it is a regular file no larger than kMostBytes; the defaults otherwise
    // (a missing file says nothing; another problem one message each on stderr).
    static NoteMap fromUserFile();
    static QString userFilePath();
    static constexpr std::size_t kMostBytes = 64 * 1024;

private:
    std::array<int, kRows> notes_;
};

// A note's velocity 1..127 applied to a row's level 0..100: the level at 127, scaled in proportion,
// rounded to the nearest level, never below 1 for a note that sounds at a level above 0.
uint8_t levelForVelocity(uint8_t level, int velocity);

}  // namespace timesync
