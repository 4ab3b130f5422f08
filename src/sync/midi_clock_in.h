#pragma once
// MIDI clock in: the loop follows another program's or instrument's clock. 24 clocks a quarter
// note and a step a sixteenth make six clocks a step; Start, Continue, Stop and Song Position (in
// sixteenths, so in steps) run, halt and place the loop.
//
// ClockFollower reads the messages, each with the moment it came in, and says what the loop does:
// Start (from its first step) and Continue (from the step the position gives), Stop, and a Step at
// every sixth clock while running, at that clock's own moment, so that the steps keep the clock's
// ticks rather than a tempo worked out from them. The tempo, for what the window shows and the
// clock the loop sends on, is the clock interval fitted over the last quarter note, which smooths
// away the jitter of single clocks.
//
// MidiClockIn takes the messages on the thread that receives them (the output's, or the ALSA
// sequencer's), hands them through a ring made beforehand to the GUI thread, which it wakes through
// an eventfd, and tells its handler there. It takes nothing while not following.
#include <QObject>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "audio/audio_service.h"
#include "gui_wake.h"

namespace timesync {

class ClockFollower {
public:
    using Clock = audio::Clock;
    static constexpr int kClocksPerStep = 6;
    static constexpr int kClocksAveraged = 24;  // a quarter note
    // A pause this long between clocks: the sender has stopped sending them, and the tempo is
    // learnt afresh.
    static constexpr Clock::duration kClockLost = std::chrono::seconds(1);

    struct Action {
        enum Kind { Start, Continue, Stop, Step } kind = Step;
        int position = 0;        // Start, Continue: the step the loop goes on from (not wrapped at 32)
        Clock::time_point at{};  // Step: when its clock came in
    };

    // One message (its bytes, the moment it came in): what the loop does now, if anything.
    std::optional<Action> take(const uint8_t* bytes, std::size_t size, Clock::time_point at);
    // The step's length that the clock gives, once two clocks have come in a row; settled once it
    // has given a step's worth of them (what the window shows waits for that).
    std::optional<Clock::duration> stepLength() const;
    bool tempoSettled() const { return count_ - 1 >= kClocksPerStep; }
    bool running() const { return running_; }
    // Where the clock is, in clocks since the song's start: the index of the next clock to come.
    int64_t position() const { return position_; }

    // When step `step` (from the song's start) is due: at its clock's moment, as the clocks give it
    // (from the last clock to come, at the tempo), so that every clock sets the steps' phase anew.
    // None while stopped, when no clock has come for kClockLost by `now`, or for a step whose
    // clock is still to come before the tempo is known.
    std::optional<Clock::time_point> stepDue(int64_t step, Clock::time_point now) const;
    // The step of the clock that has just come or comes next: the one to play next.
    int64_t nextStep() const;
    // The step the run under way began at (the last Start, Continue or Song Position).
    int64_t runFrom() const { return runFrom_; }
    // Whether the clock that begins step `step` has come (while running).
    bool heard(int64_t step) const { return running_ && position_ - 1 >= step * kClocksPerStep; }
    // A fresh start, as when the loop begins to follow.
    void reset() { *this = ClockFollower(); }

private:
    void learn(Clock::time_point at);

    bool running_ = false;
    int64_t position_ = 0;
    int64_t runFrom_ = 0;
    std::array<Clock::time_point, kClocksAveraged + 1> times_{};  // the last clocks' moments, a ring
    int count_ = 0;                                               // how many of them there are
    int newest_ = -1;
};

// The step length in whole milliseconds that the tempo slider shows for a followed step length:
// the nearest one, but `shownMs` as long as the length lies within 0.6 ms of it, so that a tempo
// halfway between two does not make the slider flicker. Within the slider's 1..121 ms.
int followedStepMs(audio::Clock::duration step, int shownMs);

class MidiClockIn : public QObject, public audio::MidiListener {
    Q_OBJECT
public:
    // Told of every message the follower has taken, with what the loop does now, if anything.
    using Handler = std::function<void(const ClockFollower& follower, const std::optional<ClockFollower::Action>&)>;
    explicit MidiClockIn(Handler handler, QObject* parent = nullptr);
    ~MidiClockIn() override;

    // GUI thread: follow the clock from now on (a fresh start), or stop following it.
    void setFollowing(bool following);
    bool following() const { return following_.load(std::memory_order_relaxed); }
    const ClockFollower& follower() const { return follower_; }

    // The receiving thread: takes the clock's messages while following. The steps are placed by
    // the clocks' moments (the step timer places steps by their due times), not by a frame.
    void onMidi(const uint8_t* bytes, std::size_t size, audio::Clock::time_point at, int64_t frame) override;
    // GUI thread: reads what has come in (the eventfd's handler calls it; tests call it directly).
    void drain();
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Message {
        std::array<uint8_t, 3> bytes;
        uint8_t size;
        int64_t atNs;
    };
    static constexpr std::size_t kRing = 1024;

    Handler handler_;
    ClockFollower follower_;
    std::atomic<bool> following_{false};
    std::array<Message, kRing> ring_{};
    std::atomic<uint64_t> written_{0}, read_{0}, dropped_{0};
    GuiWake* wake_ = nullptr;  // a child of this object
};

// Hands every message to two listeners, the notes' and the clock's (either may be null).
class MidiTee : public audio::MidiListener {
public:
    MidiTee(audio::MidiListener* first, audio::MidiListener* second) : first_(first), second_(second) {}
    void onMidi(const uint8_t* bytes, std::size_t size, audio::Clock::time_point at, int64_t frame) override {
        if (first_) first_->onMidi(bytes, size, at, frame);
        if (second_) second_->onMidi(bytes, size, at, frame);
    }

private:
    audio::MidiListener* first_;
    audio::MidiListener* second_;
};

}  // namespace timesync
