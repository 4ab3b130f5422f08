#include "midi_input.h"

namespace timesync {

MidiInput::MidiInput(NoteMap map, PlayRow play, QObject* parent)
    : QObject(parent), map_(std::move(map)), play_(std::move(play)) {
    wake_ = new GuiWake([this] { drain(); }, this);
}

MidiInput::~MidiInput() {
    delete wake_;  // before the ring it drains
}

void MidiInput::onMidi(const uint8_t* bytes, std::size_t size, audio::Clock::time_point at, int64_t frame) {
    if (size < 3 || (bytes[0] & 0xF0) != 0x90 || bytes[2] == 0) return;
    const Note note{static_cast<uint8_t>(bytes[1] & 0x7F), static_cast<uint8_t>(bytes[2] & 0x7F),
                    at.time_since_epoch().count(), frame};
    if (!ring_.push(note)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    wake_->notify();
}

void MidiInput::drain() {
    // Each note is taken from the ring before it plays: a play that runs an event loop (a message
    // box) drains the ring within this one, and this goes on after what that took rather than
    // playing it twice.
    Note note;
    while (ring_.pop(note)) {
        audio::EventTime at;
        at.due = audio::Clock::time_point(audio::Clock::duration(note.atNs));
        at.frame = note.frame;
        for (const int row : map_.rowsFor(note.note)) play_(row, note.velocity, at);
    }
}

}  // namespace timesync
