#include "audio/time/frame_clock.h"

#include "audio/audio_service.h"

#include <algorithm>
#include <cmath>

namespace audio::detail {
namespace {

constexpr double kWideHz = 8.0;            // bandwidth at the start ...
constexpr double kNarrowHz = 0.05;         // ... narrowing to this
constexpr double kNarrowingSeconds = 1.5;  // e-folding time of the narrowing
constexpr double kMaxOmega = 0.5;          // keeps the loop stable at long periods
// A dropout shifts the output's timeline for good: every later callback comes late by the same
// amount. When a run of kShiftWindow callbacks all come later than a quarter of a period (at least
// kMinShiftSeconds), the line is moved by the median of their lateness at once, instead of waiting
// for the narrow loop to drift there. Callbacks wander more at long periods, hence the quarter.
constexpr double kMinShiftSeconds = 0.0005;
constexpr double kShiftAfterSeconds = 2.0;  // once the loop has narrowed
constexpr double kSettledSeconds = 10.0;    // from here on (and again after a stall) the loop's phase is sure
constexpr double kStallSeconds = 0.05;      // a callback this far off its place is a stall
constexpr int kFillBlocks = 4;              // the first blocks of a stream, rendered at once
constexpr double kEarlyMemorySeconds = 5;   // how long an early burst of callbacks is remembered
// The placing line lies behind the loop's estimate (events get later frames, never frames already
// rendered): kUnsureLeadSeconds for the first kSettledSeconds of a stream and after a stall, then it
// draws near to kLeadSeconds. It may fall kShedSeconds behind before it is drawn again. The
// estimate itself wanders by several milliseconds over a stream's first tens of seconds, and after
// a dropout, while the server's buffer fills (callbacks then come faster than the output plays), so
// the line is given room: a tick is posted well before it is due, so a later frame costs nothing.
// The lead also leaves a GUI thread held back by a busy machine that much longer to handle a tick
// before the tick's frames are rendered: the loop as a whole sounds a few milliseconds later.
constexpr double kLeadSeconds = 0.004;
constexpr double kUnsureLeadSeconds = 0.006;
constexpr double kShedSeconds = 0.012;
// Once sure, the line moves towards where it should lie by running kSlew faster or slower than its
// base rate, never by a jump: ticks 1.3 s apart then move by less than a frame against each other.
// It starts moving when it lies kSlewFromSeconds off its place and stops within kSlewToSeconds.
constexpr double kSlew = 10e-6;
constexpr double kSlewFromSeconds = 0.001;
constexpr double kSlewToSeconds = 0.0002;
// The base rate of the line: the output's nominal rate until a least-squares fit of callback
// arrivals on frames spans kFirstFitSeconds; the line then takes the fit's rate at once (within
// kMaxRateOffset of nominal), and from there follows the fit by at most kRateStepPerSecond
// (relative) per second of output. An output's clock is seldom the system's: a sound card, or a
// server's timer in a virtual machine, runs tens to hundreds of ppm off, and a line at the nominal
// rate would drift through its room within a minute; a new stream may run faster still for a while
// as its server's buffer fills. The line's rate changes the spacing of nothing that must stay
// exact (a loop's steps keep to their grid), only how near the line stays to the estimate.
constexpr double kFitMemorySeconds = 60;
constexpr double kFirstFitSeconds = 2.0;
constexpr double kMaxRateOffset = 2e-3;
constexpr double kRateStepPerSecond = 50e-6;

// How far a step of a grid's run may land from the frame its due time gets on the line before the
// run is anchored afresh: later by less than a stall, earlier by up to kGridEarlyRoomSeconds as long
// as its frame is still to come. A dropout moves the output's timeline later by its length; a young
// stream's server taking a larger buffer at once makes every callback come earlier by as much
// (several milliseconds in a stream's first second or two), and so does a running stream's buffer
// growing, or a stream that plays on through an underrun catching up on what it skipped (tens of
// milliseconds in all): that moves the line but not the time the steps' frames are heard. Either
// way the steps keep their frames, and so their spacing, and the grid's lag moves the ticks after
// it. A step handled too late for its frame counts as handled
// too late (not as a grid gone wrong) only within kGridEarlySeconds of the line. The grid's lag
// aims the steps kGridAimSeconds later than the line.
constexpr double kGridEarlySeconds = 0.00025;
constexpr double kGridEarlyRoomSeconds = kStallSeconds;
constexpr double kGridLateSeconds = kStallSeconds;
constexpr double kGridAimSeconds = 0.001;

int64_t nanos(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

FrameClock::FrameClock(int sampleRate, int periodFrames) : rate_(sampleRate) {
    margin_ = std::min(periodFrames, std::max(periodFrames / 2, sampleRate * 3 / 2000));
    delay_ = periodFrames + margin_;
}

void FrameClock::restart(double t, int frames) {
    frames_ = frames;
    e2_ = static_cast<double>(frames) / rate_;
    t0_ = t;
    t1_ = t + e2_;
    elapsed_ = 0;
    lateRun_ = 0;
    sinceStart_ = 0;
    sinceSure_ = 0;
    fit_ = {};
    fitShift_ = 0;
    baseRate_ = rate_;
    rateKnown_ = false;
    running_ = true;
}

void FrameClock::onCallback(Clock::time_point now, int64_t first, int frames, int64_t serverFrame) {
    lastNs_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    renderedTo_.store(first + frames, std::memory_order_relaxed);
    if (!running_) {
        epochNs_ = nanos(now);
        serverKnown_ = false;
    }
    if (serverFrame >= 0) followServer(first, serverFrame);
    else serverKnown_ = false;
    const double t = (nanos(now) - epochNs_) * 1e-9;
    const double period = static_cast<double>(frames) / rate_;
    const double error = t - t1_;
    if (!running_ || frames != frames_) {
        restart(t, frames);
    } else if (std::abs(error) > std::max(4 * period, kStallSeconds)) {
        // A stalled or restarted stream: the timeline moved, but the rate and the loop's narrowing
        // still hold. Only the phase starts again from this callback, and the line is unsure again.
        if (error > 0) late_.fetch_add(1, std::memory_order_relaxed);
        fitShift_ += error;
        t0_ = t;
        t1_ = t + e2_;
        lateRun_ = 0;
        sinceStart_ = 0;
        sinceSure_ = 0;
    } else {
        follow(error, period);
        // Some servers ask for several blocks at once, so callbacks come early by up to their
        // quantum; the frames such a burst renders must not be given to events. The first blocks
        // of a stream fill the server's buffer at once and tell nothing.
        if (++sinceStart_ > kFillBlocks) {
            earlyPeak_ = std::max(-error, earlyPeak_ * std::exp(-period / kEarlyMemorySeconds));
            fit_.add(static_cast<double>(first), t - fitShift_, std::exp(-period / kFitMemorySeconds));
        }
    }
    place(first, t0_);
    arrivalLeadNs_ = std::llround((t - placedTime_) * 1e9);
}

// Where the server counts its own frames, the distance from the mix's frames to the server's stays
// the same while the stream is served once a cycle. When the server runs a cycle without the
// stream (it came too late), every frame handed out after it plays that much later; when it takes
// two blocks in one cycle, that much earlier. A loop's steps still to come move by as much against
// the mix, so that they are heard on their grid (see frameForEvent()). A jump of a stall's length
// or more is a new timeline rather than a cycle missed, and moves nothing.
void FrameClock::followServer(int64_t first, int64_t serverFrame) {
    const int64_t lead = serverFrame - first;
    const int64_t moved = lead - serverLead_;
    if (serverKnown_ && moved != 0 && std::abs(moved) < std::llround(kStallSeconds * rate_))
        heardShift_.fetch_add(moved, std::memory_order_relaxed);
    serverLead_ = lead;
    serverKnown_ = true;
}

// Events are placed on a line that never jumps while the loop's own estimate wanders, so that
// events placed one after another keep their exact spacing. The line lies a little behind the
// estimate (events get later frames, never frames already rendered): kUnsureLeadSeconds at first,
// as the estimate of a new stream still wanders by a millisecond or two, and it draws near to
// kLeadSeconds by running kSlew faster or slower than its base rate. It is drawn again, a jump,
// only when the estimate passes it (events would come nearer to frames already rendered than the
// margin allows: after a dropout or a stall) or falls more than kShedSeconds behind it.
void FrameClock::place(int64_t first, double when) {
    // Beyond the lead, the line keeps clear of what the earliest recent callbacks rendered beyond
    // the margin.
    const double beyond = std::max(0.0, earlyPeak_ - static_cast<double>(margin_) / rate_);
    const bool unsure = sinceSure_ < kSettledSeconds;
    const double wanted = when - (unsure ? kUnsureLeadSeconds : kLeadSeconds) - beyond;
    const double period = static_cast<double>(frames_) / rate_;
    sinceSure_ += period;
    if (fit_.spanSeconds(rate_) >= kFirstFitSeconds) {
        const double target =
            std::clamp(fit_.framesPerSecond(), rate_ * (1 - kMaxRateOffset), rate_ * (1 + kMaxRateOffset));
        const double step = rateKnown_ ? baseRate_ * kRateStepPerSecond * period : std::abs(target - baseRate_);
        baseRate_ = std::clamp(target, baseRate_ - step, baseRate_ + step);
        rateKnown_ = true;
    }
    double at = wanted;
    if (placed_) {
        const double onLine = placedTime_ + (first - placedFrame_) / placedPerSecond_;
        const double ahead = onLine - when;  // > 0: the loop has frame `first` earlier than the line
        if (ahead <= -beyond && ahead >= -beyond - kShedSeconds) {
            at = onLine;
            const double off = onLine - wanted;  // > 0: the line lies later than it should
            if (unsure) slewing_ = 0;
            else if (std::abs(off) > kSlewFromSeconds) slewing_ = off > 0 ? 1 : -1;
            else if (slewing_ * off < kSlewToSeconds) slewing_ = 0;
        } else {
            slewing_ = 0;
        }
    }
    placed_ = true;
    placedFrame_ = first;
    placedTime_ = at;
    // A faster line gives each frame an earlier moment: it moves earlier against the estimate.
    placedPerSecond_ = baseRate_ * (1 + slewing_ * kSlew);
    leadNs_.store(std::llround((when - at) * 1e9), std::memory_order_relaxed);
    publish({first, epochNs_ + static_cast<int64_t>(std::llround(at * 1e9)), placedPerSecond_});
}

void FrameClock::RateFit::add(double frame, double seconds, double keep) {
    weight *= keep;
    sxx *= keep;
    sxy *= keep;
    weight += 1;
    const double dx = frame - meanFrame;
    meanFrame += dx / weight;
    const double dy = seconds - meanSeconds;
    meanSeconds += dy / weight;
    sxx += dx * (frame - meanFrame);
    sxy += dx * (seconds - meanSeconds);
}

double FrameClock::RateFit::spanSeconds(int rate) const {
    // The spread of the frames fitted, as the length of an even run with the same spread.
    return weight > 2 ? std::sqrt(12 * sxx / weight) / rate : 0;
}

double FrameClock::RateFit::framesPerSecond() const { return sxx / sxy; }

void FrameClock::follow(double error, double period) {
    const double predicted = t1_, predictedStep = e2_;
    const double hz = std::max(kNarrowHz, kWideHz * std::exp(-elapsed_ / kNarrowingSeconds));
    const double omega = std::min(kMaxOmega, 2 * M_PI * hz * period);
    t0_ = t1_;
    t1_ += std::sqrt(2.0) * omega * error + e2_;
    e2_ += omega * omega * error;
    elapsed_ += period;
    if (elapsed_ >= kShiftAfterSeconds)
        watchForShift(error, std::max(kMinShiftSeconds, period / 4), predicted, predictedStep);
}

// Keeps the lateness of a run of late callbacks against the line as it was before the run. A
// full run is a shift: the loop is put back to that line, moved by the run's median lateness, so
// that the loop's own reaction to the run leaves no trace.
void FrameClock::watchForShift(double error, double threshold, double predicted, double predictedStep) {
    if (error <= threshold) {
        lateRun_ = 0;
        return;
    }
    if (lateRun_ == 0) {
        runStart_ = predicted;
        runStep_ = predictedStep;
    }
    lateness_[lateRun_] = predicted + error - (runStart_ + lateRun_ * runStep_);
    if (++lateRun_ < kShiftWindow) return;
    std::nth_element(lateness_.begin(), lateness_.begin() + kShiftWindow / 2, lateness_.end());
    const double shift = lateness_[kShiftWindow / 2];
    t0_ = runStart_ + (kShiftWindow - 1) * runStep_ + shift;
    t1_ = t0_ + runStep_;
    e2_ = runStep_;
    lateRun_ = 0;
    fitShift_ += shift;
    late_.fetch_add(1, std::memory_order_relaxed);
}

void FrameClock::newTimeline() {
    running_ = false;
    placed_ = false;
    slewing_ = 0;
    earlyPeak_ = 0;
    replaceable_.store(kNothingReplaceable, std::memory_order_relaxed);
    publish({0, 0, 0.0});  // a line without a rate: none
}

double FrameClock::placingSpreadFrames() const { return kShedSeconds * rate_; }

// A sequence lock with no fences, in a form ThreadSanitizer follows: the line's fields are stored
// with release and loaded with acquire, so a reader that sees any field of a new line also sees the
// odd count stored before it, and its second look at the count tells it to read again.
void FrameClock::publish(const Line& line) {
    const uint64_t s = seq_.load(std::memory_order_relaxed);
    seq_.store(s + 1, std::memory_order_relaxed);
    lineFrame_.store(line.frame, std::memory_order_release);
    lineTimeNs_.store(line.timeNs, std::memory_order_release);
    linePerSecond_.store(line.perSecond, std::memory_order_release);
    seq_.store(s + 2, std::memory_order_release);
}

std::optional<FrameClock::Line> FrameClock::read() const {
    for (;;) {
        const uint64_t s1 = seq_.load(std::memory_order_acquire);
        if (s1 == 0) return std::nullopt;
        if (s1 & 1) continue;
        Line line{lineFrame_.load(std::memory_order_acquire), lineTimeNs_.load(std::memory_order_acquire),
                  linePerSecond_.load(std::memory_order_acquire)};
        if (seq_.load(std::memory_order_relaxed) == s1) return line.perSecond > 0 ? std::optional(line) : std::nullopt;
    }
}

int64_t FrameClock::frameFor(Clock::time_point t) const {
    if (t == NoDueTime) return kAsSoonAsPossible;
    const auto line = read();
    if (!line) return kAsSoonAsPossible;  // no callback yet: the first block plays it
    const double frames = (nanos(t) - line->timeNs) * 1e-9 * line->perSecond;
    return line->frame + static_cast<int64_t>(std::floor(frames)) + delay_;
}

// The first frame the output will still be able to replace once a Play posted now reaches the
// mixer: where the last callback put it, moved on by the time since and the margin.
int64_t FrameClock::stillReplaceable() const {
    const int64_t replaceable = replaceable_.load(std::memory_order_relaxed);
    if (replaceable == kNothingReplaceable) return kNothingReplaceable;
    const double since = std::max(0.0, std::chrono::duration<double>(Clock::now() - lastCallback()).count());
    return replaceable + std::llround(since * rate_) + margin_;
}

int64_t FrameClock::frameForEvent(const EventTime& e) const {
    const int64_t onLine = frameFor(e.due);
    if (!e.grid || e.due == NoDueTime) return onLine;
    // The earliest frame a Play posted now still starts on: past the block under way, and the
    // margin for the time it takes to reach the mixer.
    const int64_t open = renderedTo_.load(std::memory_order_relaxed) + margin_;
    if (onLine == kAsSoonAsPossible) return onGridWithoutLine(e, open);
    if (anchor_.holds(e)) {
        // The step's other hits land with its first.
        if (e.step == anchor_.step) return anchor_.frame;
        if (e.step == anchor_.lateStep) return anchor_.lateFrame;
        if (e.step == anchor_.lastStep) return anchor_.lastFrame;
        const int64_t frame = onAnchorsGrid(e);
        const double off = static_cast<double>(frame - onLine) / rate_;
        const bool onGrid = off >= -kGridEarlySeconds && off <= kGridLateSeconds;
        if (onGrid || (off >= -kGridEarlyRoomSeconds && frame >= open)) {
            if (frame < open) {
                // Handled too late for its frame (the GUI thread was held up): this step sounds on
                // it where the output can still replace the frames there by the time the Play
                // reaches the mixer, otherwise as soon as it still can, whole; the run keeps its
                // grid either way.
                anchor_.lateStep = e.step;
                anchor_.lateFrame = frame >= stillReplaceable() ? frame : open;
                return anchor_.lateFrame;
            }
            e.grid->setLag(e.lag + std::chrono::nanoseconds(std::llround((off - kGridAimSeconds) * 1e9)));
            anchor_.lastStep = e.step;
            anchor_.lastFrame = frame;
            return frame;
        }
    }
    return anchorAt(e, std::max<int64_t>(onLine + std::llround(kGridAimSeconds * rate_), open));
}

// The run is anchored afresh: step e.step of it sounds at `frame`, and the others from there.
int64_t FrameClock::anchorAt(const EventTime& e, int64_t frame) const {
    anchor_ = GridAnchor{e.grid, e.run, e.step, frame, heardShift()};
    return frame;
}

// Step e.step's frame on the anchored run's grid: its steps' spacing from the anchor, less what the
// output has moved its frames later since.
int64_t FrameClock::onAnchorsGrid(const EventTime& e) const {
    const double seconds =
        std::chrono::duration<double>(e.spacing).count() * static_cast<double>(e.step - anchor_.step);
    return anchor_.frame + std::llround(seconds * rate_) - (heardShift() - anchor_.heardShift);
}

// No stream runs (it is being reopened with a larger buffer): the mix stands still at the frame
// the last one rendered, and the next stream goes on from there. A step of the run under way keeps
// its frame on the run's grid, so that the run sounds on as one, later by the time the output took
// to come back, as long as that frame lies within a stall's length of the next stream's first
// frames; one due before them sounds whole on them. Anything else (no run, or a grid the mix has
// long stood still under) goes out in the next stream's first block.
int64_t FrameClock::onGridWithoutLine(const EventTime& e, int64_t open) const {
    if (!anchor_.holds(e)) return kAsSoonAsPossible;
    if (e.step == anchor_.step) return anchor_.frame;
    if (e.step == anchor_.lateStep) return anchor_.lateFrame;
    const int64_t frame = onAnchorsGrid(e);
    const int64_t room = std::llround(kGridLateSeconds * rate_);
    if (frame > open + room || frame < open - room) return kAsSoonAsPossible;
    if (frame >= open) return frame;
    anchor_.lateStep = e.step;
    anchor_.lateFrame = open;
    return open;
}

int64_t VirtualClock::frameFor(Clock::time_point t) const {
    if (!origin_ || t == NoDueTime) return kAsSoonAsPossible;
    const double seconds = std::chrono::duration<double>(t - *origin_).count();
    return static_cast<int64_t>(std::llround(seconds * rate_));
}

}  // namespace audio::detail
