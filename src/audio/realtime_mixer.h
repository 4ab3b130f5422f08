#pragma once
// The real-time mixer. The audio thread (or a test, offline) calls render(); it takes the GUI
// thread's commands from a lock-free ring, mixes the voices and hands the buffers it is done with
// back through a second ring. It never locks, allocates, frees or does I/O. The GUI thread posts
// commands and frees what comes back.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "buffer_state.h"
#include "command_ring.h"
#include "thread_checks.h"
#include "voice.h"

namespace audio::detail {

struct Command {
    enum Op : uint8_t { Play, Release } op = Play;
    BufferState* state = nullptr;
    int64_t frame = 0;  // device frame it takes effect at; earlier frames mean the next one rendered
};

class RealtimeMixer {
public:
    static constexpr int kMaxVoices = 256;

    explicit RealtimeMixer(int sampleRate);
    ~RealtimeMixer();
    RealtimeMixer(const RealtimeMixer&) = delete;
    RealtimeMixer& operator=(const RealtimeMixer&) = delete;

    // Audio thread: the next `frames` frames of the mix, interleaved stereo, within -1..1.
    void render(float* out, int frames);
    // The device frame the next render starts at (any thread).
    int64_t framesRendered() const { return rendered_.load(std::memory_order_acquire); }
    // Frames rendered since the last block that had a voice (sounding or waiting for its start
    // frame) or took a command (any thread): how long the mix has been silence with nothing to do.
    int64_t idleFrames() const {
        const int64_t rendered = framesRendered();
        return std::max<int64_t>(0, rendered - busyUntil_.load(std::memory_order_relaxed));
    }

    // GUI thread.
    void post(const Command& command);
    // Takes back a Play that still waits in the overflow for the audio thread (its buffer is being
    // destroyed): true when it was there, and the state is then the GUI thread's alone to free.
    bool withdraw(BufferState* state);
    std::size_t pending() const { return overflow_.size(); }  // commands the ring could not take yet
    // Called after every command posted (GUI thread): a device whose output sleeps while nothing
    // sounds is woken by it. Set before the first post; cleared before the device goes.
    void setPostHook(std::function<void()> hook) { postHook_ = std::move(hook); }
    void collect();   // frees the states the audio thread has handed back
    void shutdown();  // no render runs any more: ends every voice and frees every released state
    bool stopped() const { return stopped_; }

private:
    bool takeCommands();  // true when it took any
    void apply(const Command& c);
    void handBack(BufferState* s);
    void retryHandBacks();
    void finish(Voice& v);
    void flushOverflow();

    MixParams params_;
    std::vector<float> fadeTable_;
    CommandRing<Command, 1024> commands_;
    CommandRing<BufferState*, 2048> returned_;

    // Audio side.
    std::array<Voice, kMaxVoices> voices_{};
    int active_ = 0;
    std::array<BufferState*, kMaxVoices> unreturned_{};
    int unreturnedCount_ = 0;
    int64_t now_ = 0;
    std::atomic<int64_t> rendered_{0};
    std::atomic<int64_t> busyUntil_{0};  // the end of the last block that was not idle

    // GUI side.
    // Commands the full ring could not take yet, in order. While the audio thread does not run, a
    // buffer destroyed before its Play reached the ring takes its Play back out, so this holds at most
    // one Play per live buffer and a Release per state in the ring: it stays bounded.
    std::deque<Command> overflow_;
    bool stopped_ = false;
    std::function<void()> postHook_;

    OwnerThread gui_;
    SingleEntry audio_;
};

}  // namespace audio::detail
