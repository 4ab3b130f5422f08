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

#include "audio/mix/buffer_state.h"
#include "audio/mix/command_ring.h"
#include "audio/time/thread_checks.h"
#include "audio/mix/voice.h"

namespace audio::detail {

struct Command {
    enum Op : uint8_t { Play, Release } op = Play;
    BufferState* state = nullptr;
    // The device frame it takes effect at. A Play or a Release on frames already rendered starts or
    // cuts on them where the output can still replace them (see setRewritableFrom()), otherwise in
    // the next block. kAsSoonAsPossible: the earliest frame it can.
    int64_t frame = 0;
};

// Frames of the mix that replace ones already handed to the output (see RealtimeMixer::rewrite()).
struct Rewrite {
    int64_t first = 0;            // device frame of data[0]
    int frames = 0;               // 0: nothing to replace
    const float* data = nullptr;  // interleaved stereo, within -1..1
};

class RealtimeMixer {
public:
    static constexpr int kMaxVoices = 256;
    // How far back the mix keeps what it rendered, and so how far back a live Play may start.
    static constexpr int kHistoryFrames = 8192;

    explicit RealtimeMixer(int sampleRate);
    ~RealtimeMixer();
    RealtimeMixer(const RealtimeMixer&) = delete;
    RealtimeMixer& operator=(const RealtimeMixer&) = delete;

    // Audio thread: the next `frames` frames of the mix, interleaved stereo, within -1..1.
    void render(float* out, int frames);
    // Audio thread, before render(): the output has handed the frames from `frame` up to the next
    // render's first on, but none of them is heard yet and it can still replace them. A Play that
    // the next render takes for a frame before its block (one with no moment to honour, or handled
    // late) then starts on its frame or, if that is earlier, on `frame`, rather than in the
    // render's own block, and rewrite() gives the frames it changed. Holds for that render only;
    // kNever: none can be replaced (the default).
    void setRewritableFrom(int64_t frame) { rewritableFrom_ = frame; }
    // Audio thread, before render(): the next render leaves the commands posted where they are, for
    // a later render to take (an output whose first frames cannot carry a sound whole holds them
    // until it can place them). Holds for that render only; the voices already sounding go on.
    void holdCommands() { holding_ = true; }
    // Audio thread, after render(): the frames before its block that differ from what was handed out
    // (empty when no Play started or Release cut early). Valid until the next render.
    Rewrite rewrite() const { return rewrite_; }
    // Audio side, while no render runs: ends at once, without a fade, every sound that has begun,
    // for an output that starts anew with none of them heard on it (a stream reopened after the
    // sound server was lost). Resumed there, each would come in midway with a click, off its
    // place; the ones still waiting for their frame sound as planned.
    void endSoundsUnderWay();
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
    int64_t replaceableFrom(int64_t frame) const;
    bool startEarly(Voice& v, int64_t frame);
    void cutEarly(Voice& v, int64_t frame);
    template <typename F>
    void forHistory(int64_t from, int64_t to, F&& f);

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
    // The unclamped mix of the last kHistoryFrames frames rendered (frame f at f % kHistoryFrames),
    // what a Play that starts early is added to; and the frames it changed, clamped.
    std::vector<float> history_;
    std::vector<float> rewritten_;
    std::vector<float> uncut_, cut_;  // a voice cut early: its frames as they went out, and faded
    int64_t rewritableFrom_ = kNever;
    bool holding_ = false;
    int64_t rewriteFirst_ = 0;
    Rewrite rewrite_;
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
