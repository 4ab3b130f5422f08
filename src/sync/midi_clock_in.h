#pragma once
// MIDI clock in: the loop follows another program's or instrument's clock. 24 clocks a quarter
// note and a step a sixteenth make six clocks a step; Start, Continue, Stop and Song Position (in
// sixteenths, so in steps) run, halt and place the loop.
//
// ClockFollower reads the messages, each with the moment it came in and, where the output stamps
// it, the mix frame it belongs at, and says what the loop does: Start (from its first step) and
// Continue (from the step the position gives), Stop, and a Step at every sixth clock while running,
// at that clock's own moment, so that the steps keep the clock's ticks rather than a tempo worked
// out from them. The tempo, for what the window shows and the clock the loop sends on, is the
// clock interval fitted over the last quarter note, which smooths away the jitter of single clocks.
// The clocks' frames are fitted apart from their moments: the output's frames and the system's
// clock drift apart (a sound card's crystal, a server's timer under load), and a step placed on
// frames keeps to the clock's frames only if it is reckoned in them.
//
// MidiClockIn takes the messages on the thread that receives them (the output's, or the ALSA
// sequencer's), hands them through a ring made beforehand to the GUI thread, which it wakes through
// an eventfd, and tells its handler there; and through a second ring to whoever places the steps,
// whom it wakes at once, so that a clock reaches the steps without waiting for the GUI thread. It
// takes nothing while not following.
#include <QObject>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "audio/audio_service.h"
#include "audio/mix/command_ring.h"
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

    // One message (its bytes, the moment it came in, its mix frame or audio::NoFrame): what the
    // loop does now, if anything.
    std::optional<Action> take(const uint8_t* bytes, std::size_t size, Clock::time_point at,
                               int64_t frame = audio::NoFrame);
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
    // The mix frame step `step` (from the song's start) belongs at: its clock's own frame once that
    // has come, else foretold from the last clock's frame at the tempo fitted over the clocks'
    // frames. None while stopped, when the last clock came without a frame, or for a step still to
    // come before two clocks in a row have given frames.
    std::optional<int64_t> stepFrame(int64_t step) const;
    // The frames from one clock to the next, fitted as stepLength() is, over the last clocks that
    // came with frames on one unbroken count; none before two of them.
    std::optional<double> framesPerClock() const;
    // The step of the clock that has just come or comes next: the one to play next.
    int64_t nextStep() const;
    // The step the run under way began at (the last Start, Continue or Song Position).
    int64_t runFrom() const { return runFrom_; }
    // Whether the clock that begins step `step` has come (while running).
    bool heard(int64_t step) const { return running_ && position_ - 1 >= step * kClocksPerStep; }
    // A fresh start, as when the loop begins to follow.
    void reset() { *this = ClockFollower(); }

private:
    void learn(Clock::time_point at, int64_t frame);
    bool continuesFrames(int64_t frame) const;

    bool running_ = false;
    int64_t position_ = 0;
    int64_t runFrom_ = 0;
    std::array<Clock::time_point, kClocksAveraged + 1> times_{};  // the last clocks' moments, a ring
    std::array<int64_t, kClocksAveraged + 1> frames_{};           // ... and their frames beside them
    int count_ = 0;                                               // how many of them there are
    int framed_ = 0;  // how many of the newest of them have frames on one unbroken count
    int newest_ = -1;
};

// The clock's messages on their way from the receiving thread to one reader: made beforehand, so
// that the receiving thread, a real-time one included, neither waits nor allocates. One thread
// writes; reads are made by one thread at a time (the reader's own lock keeps them apart).
class ClockRing {
public:
    struct Message {
        std::array<uint8_t, 3> bytes;
        uint8_t size;
        int64_t atNs;
        int64_t frame;
    };
    static constexpr std::size_t kSize = 1024;

    // The receiving thread: false when the ring is full and the message is dropped.
    bool push(const uint8_t* bytes, std::size_t size, audio::Clock::time_point at, int64_t frame);
    // The reader: f(message) for each message written since the last read, in order. Each is
    // taken from the ring before f sees it, so that a read that f causes (a message box's event
    // loop that runs the reader again) goes on after it rather than taking it twice.
    template <typename F>
    void drain(F&& f) {
        Message m;
        while (ring_.pop(m)) f(m);
    }
    // The reader: passes over whatever has been written so far.
    void skip() {
        drain([](const Message&) {});
    }
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    audio::detail::CommandRing<Message, kSize> ring_;
    std::atomic<uint64_t> dropped_{0};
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
    // `stepsWoken`, if given, is called on the receiving thread after each message is put into
    // stepRing(): it must neither wait nor allocate.
    explicit MidiClockIn(Handler handler, std::function<void()> stepsWoken = {}, QObject* parent = nullptr);
    ~MidiClockIn() override;

    // GUI thread: follow the clock from now on (a fresh start), or stop following it.
    void setFollowing(bool following);
    bool following() const { return following_.load(std::memory_order_relaxed); }
    const ClockFollower& follower() const { return follower_; }

    // The receiving thread: takes the clock's messages, with their moments and frames, while
    // following.
    void onMidi(const uint8_t* bytes, std::size_t size, audio::Clock::time_point at, int64_t frame) override;
    // GUI thread: reads what has come in (the eventfd's handler calls it; tests call it directly).
    void drain();
    // What the GUI thread's ring dropped.
    uint64_t dropped() const { return toGui_.dropped(); }
    // The same messages for whoever places the steps, who keeps a follower of its own on them and
    // passes over what is left in it when following begins.
    ClockRing& stepRing() { return toSteps_; }

private:
    Handler handler_;
    std::function<void()> stepsWoken_;
    ClockFollower follower_;
    std::atomic<bool> following_{false};
    ClockRing toGui_;
    ClockRing toSteps_;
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
