#pragma once

// Tells a stream's dropouts from the times its callbacks come. The sound server asks for the next
// block as its buffer drains, and nothing refills that buffer until the callback runs: a wait
// between two callbacks longer than what the buffer holds and a block means the server played
// silence (whether the program's thread or the server's was held up). A new stream's first callbacks fill
// its buffer at once and may wait on the server's start; they are left out for kStartSeconds.
//
// Some servers ask for a whole cycle's worth of blocks at once and then nothing until their next
// cycle (PipeWire's PulseAudio server asks for a quantum, 256 frames or more, as four or more
// blocks in a row): a wait of one cycle is their pace, not a dropout, whatever buffer was asked
// for. The cycle is told from the frames asked for in a row (the median of the last bursts), not
// from the waits, so that a machine that is late all the time does not pass for a slow server.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

#include "audio/audio_service.h"

namespace audio::detail {

class CallbackGaps {
public:
    static constexpr double kStartSeconds = 0.3;

    // The longest wait between two callbacks that cannot have let the buffer run dry. Any thread.
    void setLimit(Clock::duration limit) { limitNs_.store(limit.count(), std::memory_order_relaxed); }
    // The longest wait that a longer buffer could still have covered. A longer one is a stall (a
    // sound server that has not started its sink yet, or is away; a machine suspended) and not
    // counted: no buffer would have kept it fed. Any thread.
    void setCeiling(Clock::duration ceiling) { ceilingNs_.store(ceiling.count(), std::memory_order_relaxed); }
    // The longest wait that a buffer half as long would have covered: while none is longer, the
    // buffer has room to spare (see cleanSince). Any thread.
    void setSpareLimit(Clock::duration limit) { spareNs_.store(limit.count(), std::memory_order_relaxed); }

    // The stream's frame rate, for the length of a burst of blocks. Only while no callback runs.
    void setRate(int rate) { rate_ = rate; }

    // A new stream: its first callback starts afresh. Only while no callback runs.
    void restart() {
        started_ = false;
        burstFrames_ = 0;
        bursts_ = 0;
        nextBurst_ = 0;
        cycleNs_ = 0;
        gaps_.store(0, std::memory_order_relaxed);
        longestNs_.store(0, std::memory_order_relaxed);
        secondNs_.store(0, std::memory_order_relaxed);
        cleanSinceNs_.store(0, std::memory_order_relaxed);
        spareMissed_.store(false, std::memory_order_relaxed);
    }

    // The callback's thread, at each callback, with the frames it is asked for (0: bursts are not
    // looked at).
    void onCallback(Clock::time_point now, int frames = 0) {
        if (!started_) {
            started_ = true;
            first_ = now;
            previous_ = now;
            burstFrames_ = frames;
            cleanSinceNs_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
            return;
        }
        const Clock::rep wait = (now - previous_).count();
        previous_ = now;
        // A block that comes well within a block's time of the last one belongs to its burst.
        const Clock::rep block = frames > 0 && rate_ > 0 ? Clock::rep(1'000'000'000LL * frames / rate_) : 0;
        if (block > 0 && wait > block / 4) {
            endBurst();
            burstFrames_ = 0;
        }
        burstFrames_ += frames;
        if (now - first_ < std::chrono::duration<double>(kStartSeconds)) return;
        // A cycle's wait is the server's pace: what the buffer must cover is a block beyond it.
        const Clock::rep paced = cycleNs_ > 0 ? cycleNs_ + block : 0;
        if (wait > std::max(spareNs_.load(std::memory_order_relaxed), paced)) {
            cleanSinceNs_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
            spareMissed_.store(true, std::memory_order_relaxed);
        }
        if (wait <= std::max(limitNs_.load(std::memory_order_relaxed), paced) ||
            wait > ceilingNs_.load(std::memory_order_relaxed))
            return;
        const Clock::rep longest = longestNs_.load(std::memory_order_relaxed);
        if (wait > longest) {
            secondNs_.store(longest, std::memory_order_relaxed);
            longestNs_.store(wait, std::memory_order_relaxed);
        } else if (wait > secondNs_.load(std::memory_order_relaxed)) {
            secondNs_.store(wait, std::memory_order_relaxed);
        }
        gaps_.fetch_add(1, std::memory_order_release);
    }

    // The dropouts the current stream has had since its start. Any thread.
    uint64_t count() const { return gaps_.load(std::memory_order_acquire); }
    // The longest of those waits (once count() has been read). Any thread.
    Clock::duration longest() const { return Clock::duration(longestNs_.load(std::memory_order_relaxed)); }
    // The second longest (zero before a second dropout): the longest wait that came more than
    // once, leaving out a single stall of the server or the machine.
    Clock::duration secondLongest() const { return Clock::duration(secondNs_.load(std::memory_order_relaxed)); }
    // Since when the stream has had no wait past the spare limit: its first callback, or the end
    // of its last such wait. The epoch before the first callback. Any thread.
    Clock::time_point cleanSince() const {
        return Clock::time_point(Clock::duration(cleanSinceNs_.load(std::memory_order_relaxed)));
    }
    // Whether any wait of the stream went past the spare limit. Any thread.
    bool spareMissed() const { return spareMissed_.load(std::memory_order_relaxed); }

private:
    static constexpr int kBursts = 31;

    // A burst has ended: the cycle is the median length of the last kBursts bursts.
    void endBurst() {
        if (burstFrames_ <= 0 || rate_ <= 0) return;
        burstLengths_[static_cast<std::size_t>(nextBurst_)] = burstFrames_;
        nextBurst_ = (nextBurst_ + 1) % kBursts;
        const int filled = bursts_ = std::min(bursts_ + 1, kBursts);
        std::array<int, kBursts> sorted = burstLengths_;
        std::nth_element(sorted.begin(), sorted.begin() + filled / 2, sorted.begin() + filled);
        cycleNs_ = Clock::rep(1'000'000'000LL * sorted[static_cast<std::size_t>(filled / 2)] / rate_);
    }

    std::atomic<Clock::rep> limitNs_{std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count()};
    std::atomic<Clock::rep> ceilingNs_{std::numeric_limits<Clock::rep>::max()};
    std::atomic<Clock::rep> spareNs_{std::numeric_limits<Clock::rep>::max()};
    std::atomic<Clock::rep> cleanSinceNs_{0};
    std::atomic<bool> spareMissed_{false};
    std::atomic<uint64_t> gaps_{0};
    std::atomic<Clock::rep> longestNs_{0};
    std::atomic<Clock::rep> secondNs_{0};
    // The callback's own.
    int rate_ = 0;
    int burstFrames_ = 0;
    int bursts_ = 0;  // how many of burstLengths_ are filled
    int nextBurst_ = 0;
    std::array<int, kBursts> burstLengths_{};
    Clock::rep cycleNs_ = 0;
    bool started_ = false;
    Clock::time_point first_{};
    Clock::time_point previous_{};
};

// How long the output has kept fed with room to spare, over the streams one after another: once it
// has for long enough, its buffer may shrink by half. Each shrink asks for a run twice as long
// before the next, so that a machine that needs the larger buffer after all (its buffer grows
// again) is not made to drop out often. The watchdog's.
class CleanRun {
public:
    explicit CleanRun(Clock::duration first) : needed_(first) {}

    // A stream ends: it ran for `clean` at its end with room to spare, and all along unless
    // `interrupted`.
    void add(Clock::duration clean, bool interrupted) { run_ = interrupted ? clean : run_ + clean; }
    // The buffer grew: the run starts afresh.
    void reset() { run_ = Clock::duration::zero(); }
    // True once the run is long enough for a shrink; the run then starts afresh.
    bool shrinkDue() {
        if (run_ < needed_) return false;
        run_ = Clock::duration::zero();
        needed_ *= 2;
        return true;
    }

private:
    Clock::duration needed_;
    Clock::duration run_{};
};

}  // namespace audio::detail
