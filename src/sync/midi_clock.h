#pragma once
// MIDI clock out: 24 clocks a quarter note, a step being a sixteenth, so 6 clocks a step, each on
// an exact frame of the loop's own grid. The GUI thread tells each step as the loop plays it (its
// column and the mix frame its sounds start at) and each stop; the output's thread asks for the
// messages of each block it renders and writes them at their frames in it.
//
// The count the steps are told on is the sender's: the mix's frames for an output that sends MIDI
// with its blocks, nanoseconds of steady_clock for a thread that sends each message when it is due
// (which asks nextDue() when to wake).
//
// Play from the first column sends Start (0xFA) before the first clock; Play from a column further
// on sends its Song Position (0xF2, in sixteenths) and Continue (0xFB), so that a follower picks
// up where the loop is. Stop sends Stop (0xFC) at once.
#include <array>
#include <atomic>
#include <cstdint>

#include "audio/audio_service.h"

namespace timesync {

class MidiClockOut : public audio::MidiSource {
public:
    static constexpr int kClocksPerStep = 6;

    // GUI thread: the loop plays column `column` from mix frame `frame`, the next step following
    // `spacing` frames later (fractional where the interval is not a whole number of frames).
    // `fromPlay`: the first step since Play.
    void step(int column, int64_t frame, double spacing, bool fromPlay);
    // GUI thread: the loop has stopped.
    void stop();

    // Output's thread.
    void fill(int64_t firstFrame, int frames, audio::MidiWriter& out) override;

    // Output's thread: where on the count the next message is due; kNow for one due at once (a
    // Stop), kNever while nothing is planned. A message due at t goes out with a fill() whose
    // block reaches past t.
    static constexpr int64_t kNow = INT64_MIN;
    static constexpr int64_t kNever = INT64_MAX;
    int64_t nextDue();

    // Where clock `index` (0..5) of a step at `frame` with `spacing` lies.
    static int64_t clockFrame(int64_t frame, double spacing, int index);

private:
    struct Command {
        bool stop = false;
        bool fromPlay = false;
        int column = 0;
        int64_t frame = 0;
        double spacing = 0;
    };
    static constexpr std::size_t kRing = 256;
    bool push(const Command& command);
    void takeCommand();
    void writeDue(int64_t end, int64_t firstFrame, audio::MidiWriter& out);

    std::array<Command, kRing> ring_{};
    std::atomic<uint64_t> written_{0}, read_{0};
    // The output thread's: the step whose clocks are under way and the next clock of it.
    bool running_ = false;
    Command current_{};
    int nextClock_ = kClocksPerStep;
    bool havePending_ = false;
    Command pending_{};
};

}  // namespace timesync
