#pragma once
// MIDI notes playing the rows: a note-on of a mapped note plays its row as the row's "T" does, at
// the row's level scaled by the velocity, placed on the frame the output stamped it with, else at
// the moment the note came in (a note-on of velocity 0 is a note-off, and ignored, as are all other
// messages).
//
// The output's thread hands the messages over (audio::MidiListener); they wait in a ring made
// beforehand and the GUI thread is woken through an eventfd to play them, so the output's thread
// neither allocates nor takes a lock.
#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>

#include "audio/audio_service.h"
#include "audio/mix/command_ring.h"
#include "gui_wake.h"
#include "note_map.h"

namespace timesync {

class MidiInput : public QObject, public audio::MidiListener {
    Q_OBJECT
public:
    // Plays row `row` (0 = top) at `velocity` 1..127, its sound placed at `at`.
    using PlayRow = std::function<void(int row, int velocity, const audio::EventTime& at)>;

    MidiInput(NoteMap map, PlayRow play, QObject* parent = nullptr);
    ~MidiInput() override;

    // Output's thread.
    void onMidi(const uint8_t* bytes, std::size_t size, audio::Clock::time_point at, int64_t frame) override;
    // GUI thread: plays what has come in (the eventfd's handler calls it; tests call it directly).
    void drain();
    // Note-ons dropped because the ring was full.
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Note {
        uint8_t note;
        uint8_t velocity;
        int64_t atNs;
        int64_t frame;
    };
    static constexpr std::size_t kRing = 1024;

    NoteMap map_;
    PlayRow play_;
    audio::detail::CommandRing<Note, kRing> ring_;
    std::atomic<uint64_t> dropped_{0};
    GuiWake* wake_ = nullptr;  // a child of this object
};

}  // namespace timesync
