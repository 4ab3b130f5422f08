#include "midi_clock_in.h"

#include <algorithm>
#include <cmath>

namespace timesync {

namespace {

// The slope of a least-squares line through `n` values a clock apart, value(i) the i-th from the
// oldest: every clock counts, so a single clock's jitter moves it far less than it moves the span
// between the first and the last.
template <typename Value>
double fittedSlope(int n, Value value) {
    const double meanIndex = (n - 1) / 2.0;
    double mean = 0;
    for (int i = 0; i < n; ++i) mean += value(i);
    mean /= n;
    double sxy = 0, sxx = 0;
    for (int i = 0; i < n; ++i) {
        sxy += (i - meanIndex) * (value(i) - mean);
        sxx += (i - meanIndex) * (i - meanIndex);
    }
    return sxy / sxx;
}

}  // namespace

std::optional<ClockFollower::Action> ClockFollower::take(const uint8_t* bytes, std::size_t size, Clock::time_point at,
                                                         int64_t frame) {
    if (size < 1) return std::nullopt;
    switch (bytes[0]) {
        case 0xF8: {  // Clock
            learn(at, frame);
            if (!running_) return std::nullopt;
            const int64_t index = position_++;
            if (index % kClocksPerStep != 0) return std::nullopt;
            return Action{Action::Step, static_cast<int>(index / kClocksPerStep), at};
        }
        case 0xFA:  // Start: from the song's beginning, at the next clock
            running_ = true;
            position_ = 0;
            runFrom_ = 0;
            return Action{Action::Start, 0, at};
        case 0xFB: {  // Continue: from where the clock is, at the next step's clock
            running_ = true;
            const auto steps = static_cast<int>((position_ + kClocksPerStep - 1) / kClocksPerStep);
            runFrom_ = steps;
            return Action{Action::Continue, steps, at};
        }
        case 0xFC:  // Stop
            if (!running_) return std::nullopt;
            running_ = false;
            return Action{Action::Stop, 0, at};
        case 0xF2:  // Song Position, in sixteenths: taken whether running or not
            if (size < 3) return std::nullopt;
            runFrom_ = (bytes[1] & 0x7F) | ((bytes[2] & 0x7F) << 7);
            position_ = runFrom_ * kClocksPerStep;
            return std::nullopt;
        default: return std::nullopt;
    }
}

void ClockFollower::learn(Clock::time_point at, int64_t frame) {
    if (count_ > 0) {
        const auto last = times_[static_cast<std::size_t>(newest_)];
        if (at < last) return;  // out of order: no help with the tempo
        if (at - last > kClockLost) count_ = framed_ = 0;
    }
    // A frame off the count the clocks before it were on (the output's stream began afresh, or
    // lost a cycle) starts the frames' fit anew from this clock.
    const bool onCount = frame != audio::NoFrame && framed_ > 0 && continuesFrames(frame);
    newest_ = (newest_ + 1) % static_cast<int>(times_.size());
    times_[static_cast<std::size_t>(newest_)] = at;
    frames_[static_cast<std::size_t>(newest_)] = frame;
    count_ = std::min(count_ + 1, static_cast<int>(times_.size()));
    framed_ = frame == audio::NoFrame ? 0 : std::min(onCount ? framed_ + 1 : 1, count_);
}

// Whether a clock's frame follows on the newest clock's: not before it, and within half a clock of
// where the fitted frames foretell it.
bool ClockFollower::continuesFrames(int64_t frame) const {
    const int64_t last = frames_[static_cast<std::size_t>(newest_)];
    if (frame < last) return false;
    const auto perClock = framesPerClock();
    return !perClock || std::abs(static_cast<double>(frame - last) - *perClock) <= *perClock / 2;
}

std::optional<ClockFollower::Clock::duration> ClockFollower::stepLength() const {
    const int intervals = count_ - 1;
    if (intervals < 1) return std::nullopt;
    const int size = static_cast<int>(times_.size());
    const int oldest = (newest_ - intervals + size) % size;
    const auto origin = times_[static_cast<std::size_t>(oldest)];
    const double perClock = fittedSlope(count_, [&](int i) {
        return static_cast<double>((times_[static_cast<std::size_t>((oldest + i) % size)] - origin).count());
    });
    return Clock::duration(std::llround(perClock * kClocksPerStep));
}

std::optional<double> ClockFollower::framesPerClock() const {
    if (framed_ < 2) return std::nullopt;
    const int size = static_cast<int>(frames_.size());
    const int oldest = (newest_ - (framed_ - 1) + size) % size;
    const int64_t origin = frames_[static_cast<std::size_t>(oldest)];
    return fittedSlope(framed_, [&](int i) {
        return static_cast<double>(frames_[static_cast<std::size_t>((oldest + i) % size)] - origin);
    });
}

std::optional<int64_t> ClockFollower::stepFrame(int64_t step) const {
    if (!running_ || framed_ == 0) return std::nullopt;
    // Counted from the newest clock, clock position_ - 1 of the song, as stepDue() counts.
    const int64_t clocks = step * kClocksPerStep - (position_ - 1);
    const int size = static_cast<int>(frames_.size());
    if (clocks <= 0 && -clocks < framed_)
        return frames_[static_cast<std::size_t>((newest_ + static_cast<int>(clocks) + size) % size)];
    const auto perClock = framesPerClock();
    if (!perClock) return std::nullopt;
    return frames_[static_cast<std::size_t>(newest_)] + std::llround(*perClock * static_cast<double>(clocks));
}

std::optional<ClockFollower::Clock::time_point> ClockFollower::stepDue(int64_t step, Clock::time_point now) const {
    if (!running_ || count_ == 0) return std::nullopt;
    const auto last = times_[static_cast<std::size_t>(newest_)];
    if (now - last > kClockLost) return std::nullopt;
    const auto length = stepLength();
    if (!length) {
        // One clock alone: a step whose clock it was, or came before it, is due at once.
        if (heard(step)) return last;
        return std::nullopt;
    }
    // The last clock is clock position_ - 1 of the song, whether it was counted or came while
    // stopped (a Start or Continue counts on from it).
    const int64_t clocks = step * kClocksPerStep - (position_ - 1);
    return last + Clock::duration(std::llround(static_cast<double>(length->count()) * clocks / kClocksPerStep));
}

int64_t ClockFollower::nextStep() const {
    const int64_t last = position_ - 1;
    return last <= 0 ? 0 : (last + kClocksPerStep - 1) / kClocksPerStep;
}

int followedStepMs(audio::Clock::duration step, int shownMs) {
    const double ms = std::chrono::duration<double, std::milli>(step).count();
    if (std::abs(ms - shownMs) < 0.6) return shownMs;
    return static_cast<int>(std::clamp<double>(std::lround(ms), 1, 121));
}

bool ClockRing::push(const uint8_t* bytes, std::size_t size, audio::Clock::time_point at, int64_t frame) {
    Message m{};
    m.size = static_cast<uint8_t>(std::min<std::size_t>(size, m.bytes.size()));
    std::copy_n(bytes, m.size, m.bytes.begin());
    m.atNs = at.time_since_epoch().count();
    m.frame = frame;
    if (ring_.push(m)) return true;
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

MidiClockIn::MidiClockIn(Handler handler, std::function<void()> stepsWoken, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), stepsWoken_(std::move(stepsWoken)) {
    wake_ = new GuiWake([this] { drain(); }, this);
}

MidiClockIn::~MidiClockIn() {
    delete wake_;  // before the ring it drains
}

void MidiClockIn::setFollowing(bool following) {
    if (following == this->following()) return;
    following_.store(following, std::memory_order_relaxed);
    if (!following) return;
    // Whatever came in while not following is old news.
    toGui_.skip();
    follower_.reset();
}

void MidiClockIn::onMidi(const uint8_t* bytes, std::size_t size, audio::Clock::time_point at, int64_t frame) {
    if (size < 1 || !following_.load(std::memory_order_relaxed)) return;
    const uint8_t status = bytes[0];
    const bool clockMessage = status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC;
    if (!clockMessage && !(status == 0xF2 && size >= 3)) return;
    if (toSteps_.push(bytes, size, at, frame) && stepsWoken_) stepsWoken_();
    if (toGui_.push(bytes, size, at, frame)) wake_->notify();
}

void MidiClockIn::drain() {
    toGui_.drain([this](const ClockRing::Message& m) {
        if (!following()) return;
        const auto at = audio::Clock::time_point(audio::Clock::duration(m.atNs));
        const auto action = follower_.take(m.bytes.data(), m.size, at, m.frame);
        handler_(follower_, action);
    });
}

}  // namespace timesync
