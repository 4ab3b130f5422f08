/*
 * Carries step and stop commands from one thread to the output's thread through a lock-free ring,
 * and turns them there into MIDI bytes placed within a block. fill() holds one command in hand: it
 * writes the current step's clocks up to that command's frame, makes it the current step, and
 * loops until nothing more falls in the block. nextDue() takes from the same ring, so it and
 * fill() must share a thread, as step() and stop() must share theirs.
 */
#include "midi_clock.h"

#include <algorithm>
#include <cmath>

namespace timesync {

int64_t MidiClockOut::clockFrame(int64_t frame, double spacing, int index) {
    // Rounded from the step's start each time, so errors don't add up: a spacing of 5512.5 puts
    // clocks 1, 2 and 3 at 919, 1838 and 2756.
    return frame + static_cast<int64_t>(std::llround(spacing * index / kClocksPerStep));
}

bool MidiClockOut::push(const Command& command) {
    const uint64_t w = written_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) >= kRing) return false;  // the output has stalled
    ring_[w % kRing] = command;
    // Release publishes the slot filled above; the acquire in takeCommand() pairs with it, so a
    // half-written command is not read.
    written_.store(w + 1, std::memory_order_release);
    return true;
}

void MidiClockOut::step(int column, int64_t frame, double spacing, bool fromPlay) {
    Command c;
    c.fromPlay = fromPlay;
    c.column = column;
    c.frame = frame;
    c.spacing = spacing;
    push(c);
}

void MidiClockOut::stop() {
    Command c;
    c.stop = true;
    push(c);
}

// Writes the clocks of the current step due before `end`, each at its frame (one whose frame has
// passed, at the block's first).
void MidiClockOut::writeDue(int64_t end, int64_t firstFrame, audio::MidiWriter& out) {
    static constexpr uint8_t kClock = 0xF8;
    while (running_ && nextClock_ < kClocksPerStep) {
        const int64_t at = clockFrame(current_.frame, current_.spacing, nextClock_);
        // The next step takes over where it begins, whatever is left of this one.
        if (havePending_ && at >= pending_.frame) break;
        // nextClock_ stays put, so the next block resumes with this clock.
        if (at >= end) return;
        out.write(static_cast<int>(std::max<int64_t>(at - firstFrame, 0)), &kClock, 1);
        ++nextClock_;
    }
}

// The next command the GUI thread gave, unless one is waiting already.
void MidiClockOut::takeCommand() {
    if (havePending_) return;
    const uint64_t r = read_.load(std::memory_order_relaxed);
    if (r == written_.load(std::memory_order_acquire)) return;
    pending_ = ring_[r % kRing];
    read_.store(r + 1, std::memory_order_release);
    havePending_ = true;
}

int64_t MidiClockOut::nextDue() {
    takeCommand();
    if (havePending_ && pending_.stop) return kNow;
    if (running_ && nextClock_ < kClocksPerStep) {
        const int64_t at = clockFrame(current_.frame, current_.spacing, nextClock_);
        // On a tie the pending step wins, since its own clock 0 replaces this one.
        if (!havePending_ || at < pending_.frame) return at;
    }
    return havePending_ ? pending_.frame : kNever;
}

void MidiClockOut::fill(int64_t firstFrame, int frames, audio::MidiWriter& out) {
    const int64_t end = firstFrame + frames;
    for (;;) {
        takeCommand();
        if (havePending_ && pending_.stop) {
            writeDue(end, firstFrame, out);
            if (running_) {
                static constexpr uint8_t kStop = 0xFC;
                out.write(0, &kStop, 1);
            }
            running_ = false;
            havePending_ = false;
            continue;
        }
        writeDue(end, firstFrame, out);
        if (!havePending_ || pending_.frame >= end) return;
        // The next step begins in this block.
        const int offset = static_cast<int>(std::max<int64_t>(pending_.frame - firstFrame, 0));
        if (pending_.fromPlay || !running_) {
            if (pending_.column == 0) {
                static constexpr uint8_t kStart = 0xFA;
                out.write(offset, &kStart, 1);
            } else {
                // Low seven bits first: column 200 goes out as 72, 1.
                const uint8_t position[] = {0xF2, static_cast<uint8_t>(pending_.column & 0x7F),
                                            static_cast<uint8_t>((pending_.column >> 7) & 0x7F)};
                out.write(offset, position, sizeof position);
                static constexpr uint8_t kContinue = 0xFB;
                out.write(offset, &kContinue, 1);
            }
        }
        current_ = pending_;
        havePending_ = false;
        running_ = true;
        // The next pass writes clock 0 at this same offset, after any Start or Continue.
        nextClock_ = 0;
    }
}

}  // namespace timesync
