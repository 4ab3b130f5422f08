#pragma once
// Placing GUI events on the device's output frames. The GUI thread asks frameFor(time); the answer
// is the device frame at which a sound started at that time begins (the mixer moves frames it has
// already rendered to the next one).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "audio/audio_service.h"

namespace audio::detail {

using Clock = std::chrono::steady_clock;
inline constexpr int64_t kAsSoonAsPossible = std::numeric_limits<int64_t>::min();

class EventClock {
public:
    virtual ~EventClock() = default;
    virtual int64_t frameFor(Clock::time_point t) const = 0;
    // An event in full: by its due time, or on its grid's frames (GUI thread).
    virtual int64_t frameForEvent(const EventTime& e) const { return frameFor(e.due); }
    virtual uint64_t lateCallbacks() const { return 0; }
    virtual int delayFrames() const { return 0; }
    // How much later than the moment frameFor() is asked for the frames it gives are rendered,
    // beyond delayFrames() (any thread).
    virtual Clock::duration placingLead() const { return {}; }
};

// The clock of a real device: a delay-locked loop filters the arrival times of the audio callback
// into a smooth line from steady_clock to frames (as in F. Adriaensen, "Using a DLL to filter
// time"). Its bandwidth starts wide, to lock on within a fraction of a second, then narrows.
//
// A dropout (the stream ran dry) shifts the output's timeline; the clock then moves its line along
// and counts it: lateCallbacks() is the number of dropouts and stalls it has seen. A stall keeps
// what the loop has learnt of the rate; only the phase starts again.
//
// Events are not placed on the loop's estimate itself, which wanders from callback to callback, but
// on a line behind it that runs at the output's rate and moves by a jump only when the estimate
// leaves its room (see place()). The steps of a loop go further: they are placed on their run's
// grid, exactly one interval of frames apart (see frameForEvent()).
//
// An event at time t starts `delay` frames after the frame the line gives for t: one period,
// because when the GUI thread acts the block under way is already rendered, plus a margin of half
// a period (at least 1.5 ms, at most a period) for the callback's own jitter.
class FrameClock : public EventClock {
public:
    FrameClock(int sampleRate, int periodFrames);

    // Audio thread: a callback arrived at `now` and is about to render `frames` frames from device
    // frame `first` on; `serverFrame` is where the server's own clock stands for that block, on
    // servers that say (-1 where not).
    void onCallback(Clock::time_point now, int64_t first, int frames, int64_t serverFrame = -1);

    // While no callback can run (the stream is closed; any thread, the closing one): the next
    // stream is a new timeline, as the first stream was. Until its first callback there is no line
    // and every event goes out in its first block; its first callback starts the loop afresh and
    // is neither a stall nor a dropout.
    void newTimeline();

    // Audio thread, with each callback: the output can still replace the frames it has handed out
    // from `frame` on (see RealtimeMixer::setRewritableFrom()); kNothingReplaceable: none.
    static constexpr int64_t kNothingReplaceable = std::numeric_limits<int64_t>::max();
    void setReplaceableFrom(int64_t frame) { replaceable_.store(frame, std::memory_order_relaxed); }

    // NoDueTime (a live event) means the next block rendered.
    int64_t frameFor(Clock::time_point t) const override;
    // A step of a grid's run lands exactly its steps' spacing from the run's anchor, as long as that
    // lies within a few milliseconds of where its due time falls; the grid's lag follows the
    // difference. Otherwise the run is anchored afresh at its due time, and never on frames already
    // rendered (a tick handled too late), so that the hits of one step always sound together. A
    // step of the run handled too late for its frame keeps it where the output can still replace
    // the frames there, and otherwise sounds as soon as it still can.
    int64_t frameForEvent(const EventTime& e) const override;
    // How many frames later than before the output now plays the frames it is handed, in all: the
    // server skipped the stream for a cycle (or took two blocks in one), which its own clock shows
    // against the frames rendered (any thread).
    int64_t heardShift() const { return heardShift_.load(std::memory_order_relaxed); }
    // When the last callback arrived (any thread); the epoch before the first.
    Clock::time_point lastCallback() const {
        return Clock::time_point(Clock::duration(lastNs_.load(std::memory_order_relaxed)));
    }
    uint64_t lateCallbacks() const override { return late_.load(std::memory_order_relaxed); }
    int delayFrames() const override { return delay_; }
    // The placing line's distance behind the loop's estimate, as last placed.
    Clock::duration placingLead() const override {
        return std::chrono::nanoseconds(leadNs_.load(std::memory_order_relaxed));
    }
    // How much later than the placing line's moment for its first frame the last callback came
    // (audio thread, right after onCallback()).
    Clock::duration arrivalLead() const { return std::chrono::nanoseconds(arrivalLeadNs_); }
    int marginFrames() const { return margin_; }
    // How much later than the loop's estimate the placing line may lie, in frames at most.
    double placingSpreadFrames() const;

private:
    struct Line {
        int64_t frame;     // a device frame ...
        int64_t timeNs;    // ... and when it was due on steady_clock
        double perSecond;  // frames per second of the line
    };
    void restart(double t, int frames);
    void followServer(int64_t first, int64_t serverFrame);
    void follow(double error, double period);
    void watchForShift(double error, double threshold, double predicted, double predictedStep);
    void place(int64_t first, double when);
    int64_t onGridWithoutLine(const EventTime& e, int64_t open) const;
    int64_t anchorAt(const EventTime& e, int64_t frame) const;
    int64_t onAnchorsGrid(const EventTime& e) const;
    int64_t stillReplaceable() const;
    void publish(const Line& line);
    std::optional<Line> read() const;

    const int rate_;
    int margin_;
    int delay_;

    // Audio thread only: the loop's state, in seconds since the first callback.
    bool running_ = false;
    int frames_ = 0;
    int64_t epochNs_ = 0;
    double t0_ = 0, t1_ = 0, e2_ = 0, elapsed_ = 0;
    static constexpr int kShiftWindow = 16;
    int64_t arrivalLeadNs_ = 0;
    int lateRun_ = 0;  // callbacks in a row that came late by more than the shift threshold ...
    std::array<double, kShiftWindow> lateness_{};  // ... and their lateness against the line
    double runStart_ = 0, runStep_ = 0;            // the line as it was when the run began
    // How early recent callbacks came against the loop, at most (decaying), in seconds.
    double earlyPeak_ = 0;
    int sinceStart_ = 0;
    // The line events are placed on (seconds since the first callback).
    bool placed_ = false;
    int64_t placedFrame_ = 0;
    double placedTime_ = 0, placedPerSecond_ = 0;
    double baseRate_ = 0;     // the line's rate when it is not moving towards its place
    bool rateKnown_ = false;  // the fit has given it the output's rate
    int slewing_ = 0;         // +1 faster, -1 slower than baseRate_, 0 not
    double sinceSure_ = 0;    // seconds of output since the stream's start or its last stall

    // A least-squares line through the callbacks' arrivals (seconds on frames), older ones weighing
    // less; its slope is the output's true rate, free of the loop's wander.
    struct RateFit {
        double weight = 0, meanFrame = 0, meanSeconds = 0, sxx = 0, sxy = 0;
        void add(double frame, double seconds, double keep);
        double spanSeconds(int rate) const;
        double framesPerSecond() const;
    };
    RateFit fit_;
    double fitShift_ = 0;  // how far dropouts and stalls have moved the timeline, in seconds
    // The server's frame less the mix's at the last callback that gave one (this stream's).
    bool serverKnown_ = false;
    int64_t serverLead_ = 0;

    // The published line, under a sequence lock: odd while the audio thread writes it.
    std::atomic<uint64_t> seq_{0};
    std::atomic<int64_t> lineFrame_{0};
    std::atomic<int64_t> lineTimeNs_{0};
    std::atomic<double> linePerSecond_{0};
    std::atomic<uint64_t> late_{0};
    std::atomic<int64_t> leadNs_{0};
    std::atomic<int64_t> lastNs_{0};
    std::atomic<int64_t> renderedTo_{0};                     // the end of the block the last callback renders
    std::atomic<int64_t> replaceable_{kNothingReplaceable};  // as the last callback said
    std::atomic<int64_t> heardShift_{0};

    // The GUI thread's: the run whose steps are placed on the grid, the step it was anchored at and
    // that step's frame, and a step handled too late for its frame with where it sounds instead.
    struct GridAnchor {
        const EventGrid* grid = nullptr;
        uint64_t run = 0;
        int64_t step = 0;
        int64_t frame = 0;
        int64_t heardShift = 0;  // the output's heardShift() when the run was anchored
        int64_t lateStep = -1;
        int64_t lateFrame = 0;
        int64_t lastStep = -1;  // the step placed last on the grid, with its frame: its other hits
        int64_t lastFrame = 0;  // land with its first, whatever the output did meanwhile
        bool holds(const EventTime& e) const { return grid == e.grid && run == e.run; }
    };
    mutable GridAnchor anchor_;
};

// The clock of the offline device. Without an origin every event starts at the next frame that
// render() produces; with one, frame f of the output is due at origin + f / rate.
class VirtualClock : public EventClock {
public:
    explicit VirtualClock(int sampleRate) : rate_(sampleRate) {}
    void setOrigin(Clock::time_point origin) { origin_ = origin; }
    int64_t frameFor(Clock::time_point t) const override;

private:
    int rate_;
    std::optional<Clock::time_point> origin_;
};

}  // namespace audio::detail
