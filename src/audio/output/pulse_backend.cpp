// The output on PulseAudio (or PipeWire's PulseAudio server), through the client library's
// threaded main loop: one connection (a context) for as long as the server is there, and a stream
// on it while the output plays. The main loop's thread fills the stream a block at a time as the
// server asks for more, and stands for the audio thread.
//
// On the stream the program also asks for (see pulse_stream.h): its own buffer, growing a step at a
// time on the running stream; no prebuffering after an underrun on PulseAudio itself; and live
// sounds (and steps handled late) written in among the frames the server has not played yet.
//
// A sink suspended under the stream (by the user, or by a server that gives the device away) asks
// for nothing until it is resumed: the stream is taken for lost at once, so that the output keeps
// the loop's place without it, and a new stream is only taken once its sink plays (see
// kSuspendedWait), so that the sound comes back as soon as the sink does.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "audio/output/backend.h"
#include "audio/output/pulse_stream.h"

namespace audio::detail {
namespace {

// A buffer grows on the running stream and its timeline goes on: the blocks are then rendered
// further ahead of what is heard, so that every block comes earlier by as much as the buffer grew.
// Steps already handed over keep their frames as long as that is a few milliseconds (see the frame
// clock's early room), and the grid's lag then moves the ticks after them earlier: so the buffer
// grows by kStepMs at a time, kStepEvery apart, a step of the loop or more in between.
constexpr int kStepMs = 4;
constexpr auto kStepEvery = std::chrono::milliseconds(200);
// A live sound, or a step handled too late for its frame, starts at the earliest this far after
// the first frame not yet played: the rewritten frames must reach the server before it plays them,
// and its report of what it has played is carried on from its last one.
constexpr double kRewriteMarginSeconds = 0.0015;
// Where PulseAudio takes back what its sink has mixed ahead (see pulse_stream.h), the sink's thread
// must also get round to it before it plays those frames: a margin for a late thread on top.
constexpr double kRewindMarginSeconds = 0.004;
// How long the stream must have kept fed before frames handed out are written anew: longer than a
// new stream's first blocks, whose waits are not looked at (see CallbackGaps).
constexpr auto kRewriteFedFor = std::chrono::milliseconds(400);
// A new stream's first frames cannot carry a sound whole on PulseAudio: it starts the stream by
// taking back what its sink has mixed ahead, so that it is heard at once, and the sink's monitor
// (what a recording of the desktop hears) misses every frame of the stream that went into that
// span, up to a few milliseconds of it. So what is posted as a stream opens (the click that opened
// it after quiet) waits in the mixer until a timing report made since the stream's first block
// shows it playing, and then starts among the frames not yet played, as on a stream that has long
// played; after kHoldAtMost it plays in the next block, as it would have done. PipeWire's server
// plays a new stream's queue from its first frame: there it plays in the next block as soon as the
// server has said what it is.
constexpr auto kHoldAtMost = std::chrono::milliseconds(100);
// How long a new stream on a suspended sink may take to find it resumed: a sink suspended for being
// idle resumes as a stream comes; one the user suspended stays so, and the stream is refused.
constexpr auto kSuspendedWait = std::chrono::milliseconds(100);
// How long a new connection waits for the server to say what it is.
constexpr auto kServerAnswerWait = std::chrono::milliseconds(500);

class PulseBackend : public OutputBackend {
public:
    ~PulseBackend() override { disconnect(); }
    const char* name() const override { return "pulse"; }
    bool sizesBuffer() const override { return true; }

    bool connect() override {
        disconnect();
        timing_.slowest = {};  // a new server
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quillora");
        if (!context_) {
            disconnect();
            return false;
        }
        pa_context_set_state_callback(context_, &PulseBackend::contextChanged, this);
        lost_.store(false, std::memory_order_relaxed);
        streamLost_.store(false, std::memory_order_relaxed);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pa_threaded_mainloop_start(loop_) < 0) {
            disconnect();
            return false;
        }
        pa_threaded_mainloop_lock(loop_);
        pa_context_state_t state;
        while ((state = pa_context_get_state(context_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
            pa_threaded_mainloop_wait(loop_);
        if (state == PA_CONTEXT_READY) knowServer();
        pa_threaded_mainloop_unlock(loop_);
        if (state != PA_CONTEXT_READY) {
            disconnect();
            return false;
        }
        return true;
    }

    bool open(const StreamFormat& want, StreamFeed* feed, StreamFormat* got) override {
        close();
        if (!loop_) return false;
        pa_threaded_mainloop_lock(loop_);
        streamLost_.store(false, std::memory_order_relaxed);
        bool ok = false;
        if (pa_context_get_state(context_) == PA_CONTEXT_READY) {
            const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(want.rate), 2};
            stream_ = pa_stream_new(context_, "Quillora", &format, nullptr);
            if (stream_) {
                pa_stream_set_state_callback(stream_, &PulseBackend::streamChanged, this);
                pa_stream_set_write_callback(stream_, &PulseBackend::writable, this);
                pa_stream_set_suspended_callback(stream_, &PulseBackend::suspended, this);
                if (connectPulsePlayback(stream_, want.bufferMs)) {
                    pa_stream_state_t state;
                    while ((state = pa_stream_get_state(stream_)) == PA_STREAM_CREATING)
                        pa_threaded_mainloop_wait(loop_);
                    // The program's first stream is taken whatever its sink does, so that the
                    // program starts (and plays once the sink is resumed).
                    ok = state == PA_STREAM_READY && (!openedBefore_ || playsWithin(kSuspendedWait));
                }
            }
        }
        if (ok) {
            openedBefore_ = true;
            feed_ = feed;
            format_ = want;
            block_.assign(2 * static_cast<std::size_t>(want.period), 0.0f);
            resetStreamState(want.bufferMs);
            *got = want;
        } else {
            dropStream();
        }
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    void start() override {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        started_ = stream_ != nullptr;
        fill();
        pa_threaded_mainloop_unlock(loop_);
    }

    void close() override {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        dropStream();
        pa_threaded_mainloop_unlock(loop_);
    }

    bool lost() const override {
        return lost_.load(std::memory_order_acquire) || streamLost_.load(std::memory_order_acquire);
    }

    // The connection still serves: only the stream went (its sink was suspended).
    bool connected() const override { return loop_ && !lost_.load(std::memory_order_acquire); }

    void setBufferMs(int ms) override {
        settled_.store(false, std::memory_order_relaxed);
        wantedMs_.store(ms, std::memory_order_release);
    }
    bool settled() const override { return settled_.load(std::memory_order_acquire); }

private:
    static void contextChanged(pa_context* context, void* user) {
        auto* self = static_cast<PulseBackend*>(user);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->lost_.store(true, std::memory_order_release);
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void streamChanged(pa_stream* stream, void* user) {
        auto* self = static_cast<PulseBackend*>(user);
        if (pa_stream_get_state(stream) == PA_STREAM_FAILED) self->streamLost_.store(true, std::memory_order_release);
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void writable(pa_stream*, size_t, void* user) { static_cast<PulseBackend*>(user)->fill(); }

    static void suspended(pa_stream* stream, void* user) {
        auto* self = static_cast<PulseBackend*>(user);
        if (pa_stream_is_suspended(stream) == 1) self->streamLost_.store(true, std::memory_order_release);
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    // What serves the connection, so that a stream's first blocks are written as that server
    // takes them (see kHoldAtMost); the answer comes within a round trip. The wait ends with the
    // answer, with the connection's failure (contextChanged) or after kServerAnswerWait, each of
    // which signals the loop. With the loop's lock held.
    void knowServer() {
        server_.kind.store(PulseServer::Unknown, std::memory_order_relaxed);
        server_.heard = &PulseBackend::wake;
        server_.user = this;
        answerLate_ = false;
        const auto waitUsec = std::chrono::duration_cast<std::chrono::microseconds>(kServerAnswerWait).count();
        pa_time_event* late = pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(waitUsec),
                                                    &PulseBackend::answerLate, this);
        askPulseServer(context_, &server_);
        while (server_.kind.load(std::memory_order_relaxed) == PulseServer::Unknown && !answerLate_ && late &&
               pa_context_get_state(context_) == PA_CONTEXT_READY)
            pa_threaded_mainloop_wait(loop_);
        if (late) pa_threaded_mainloop_get_api(loop_)->time_free(late);
    }

    static void wake(void* user) { pa_threaded_mainloop_signal(static_cast<PulseBackend*>(user)->loop_, 0); }

    static void answerLate(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
        static_cast<PulseBackend*>(user)->answerLate_ = true;
        wake(user);
    }

    // Whether the new stream's sink plays, or comes to within `limit`. With the loop's lock held.
    bool playsWithin(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (pa_stream_is_suspended(stream_) == 1 && pa_stream_get_state(stream_) == PA_STREAM_READY) {
            if (Clock::now() >= until) return false;
            pa_threaded_mainloop_unlock(loop_);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pa_threaded_mainloop_lock(loop_);
        }
        return pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    // With the main loop's lock held (its thread, or start()).
    void dropStream() {
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        started_ = false;
    }

    void disconnect() {
        if (!loop_) return;
        pa_threaded_mainloop_stop(loop_);  // its thread has ended: nothing runs any callback
        dropStream();
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    void resetStreamState(int bufferMs) {
        ms_ = bufferMs;
        nextStep_ = {};
        askedSink_ = false;
        playsOn_ = false;
        rewrites_ = false;
        begun_ = false;
        holding_ = false;
        writtenAt_ = {};
        sink_.store(PulseRewrite::Unknown, std::memory_order_relaxed);
        // How late the server has answered goes on from the last stream: a stream opened after
        // quiet has had too few answers of its own to tell.
        const auto slowest = timing_.slowest;
        timing_ = {};
        timing_.slowest = slowest;
        timing_.answered = &PulseBackend::timingCame;
        timing_.user = this;
        wantedMs_.store(bufferMs, std::memory_order_relaxed);
        settled_.store(true, std::memory_order_relaxed);
    }

    // The server asks for more: one block after another, as long as a whole one fits. The main
    // loop's thread, with its lock held.
    void fill() {
        if (!started_ || !stream_) return;
        const size_t blockBytes = block_.size() * sizeof(float);
        for (;;) {
            const size_t room = pa_stream_writable_size(stream_);
            if (room == static_cast<size_t>(-1) || room < blockBytes) return;
            const auto now = Clock::now();
            arrangeBuffer(now);
            // What is written now plays after what the server holds (the client library's
            // interpolation of its timing reports: no round trip).
            pa_usec_t latency = 0;
            int negative = 0;
            const bool known = pa_stream_get_latency(stream_, &latency, &negative) == 0;
            feed_->serverLatencyNs.store(!known     ? -1
                                         : negative ? 0
                                                    : static_cast<int64_t>(latency) * 1000,
                                         std::memory_order_relaxed);
            const int64_t first = feed_->begin(now, format_.period);
            const int64_t replaceable = replaceableFrom(first, now);
            feed_->render(block_.data(), format_.period, replaceable, holding_);
            const Rewrite rewrite = feed_->engine->mixer.rewrite();
            if (rewrite.frames > 0) rewritePulseFrames(stream_, rewrite.data, rewrite.frames);
            if (pa_stream_write(stream_, block_.data(), blockBytes, nullptr, 0, PA_SEEK_RELATIVE) != 0) return;
            if (writtenAt_ == Clock::time_point{}) writtenAt_ = Clock::now();
        }
    }

    // The stream's buffer moves towards the one wanted, a step at a time; once there, the waits are
    // counted afresh. Asking allocates in the client library: at a stream's first blocks, and a few
    // times as its buffer grows.
    void arrangeBuffer(Clock::time_point now) {
        if (!askedSink_) {
            askedSink_ = true;
            if (server_.kind.load(std::memory_order_relaxed) == PulseServer::Unknown)
                askPulseServer(context_, &server_);
            askPulseRewrite(stream_, &sink_);
        }
        if (!playsOn_ && server_.kind.load(std::memory_order_relaxed) == PulseServer::PulseAudio)
            playsOn_ = askPulseBuffer(stream_, ms_, true);
        const int wanted = wantedMs_.load(std::memory_order_acquire);
        if (ms_ == wanted || now < nextStep_) return;
        const int next = std::min(wanted, ms_ + kStepMs);
        askPulseBuffer(stream_, next, playsOn_);
        ms_ = next;
        nextStep_ = now + kStepEvery;
        if (next != wanted) return;
        feed_->gaps.restart();
        settled_.store(true, std::memory_order_release);
    }

    // The first frame of the stream not yet played, plus the margin, that a sound may still start on
    // (kNothingReplaceable: none).
    int64_t replaceableFrom(int64_t first, Clock::time_point now) {
        constexpr int64_t none = FrameClock::kNothingReplaceable;
        if (!begun_) {
            begun_ = true;
            firstFrame_ = first;
            fedSince_ = now;
            dropouts_ = feed_->gaps.count();
            rewrites_ = pulseCarriesFloatStereo(stream_, feed_->engine->rate);
            holding_ = rewrites_ && server_.kind.load(std::memory_order_relaxed) != PulseServer::Other;
        }
        if (!rewrites_) return none;
        if (holding_) return placeHeld(first, now);
        refreshPulseTiming(stream_, &timing_);
        // A report is carried on as if the stream had played on since it was made; one made before
        // the stream last ran dry would put what was played too early, and the sound would lose its
        // start. So only once the stream has kept fed for a while (which a new one has yet to show,
        // and the count of dropouts starts afresh too), and only by a report asked for since.
        const uint64_t dropouts = feed_->gaps.count();
        if (dropouts != dropouts_) {
            dropouts_ = dropouts;
            fedSince_ = now;
        }
        if (now - fedSince_ < kRewriteFedFor || timing_.reportAskedAt <= fedSince_) return none;
        return unplayedFrom(first, rewriteKind());
    }

    // What serves the stream, and so how far back its frames can be written anew.
    PulseRewrite rewriteKind() const {
        const PulseServer server = server_.kind.load(std::memory_order_relaxed);
        return server == PulseServer::Unknown ? PulseRewrite::Unknown
               : server == PulseServer::Other ? PulseRewrite::QueueOnly
                                              : sink_.load(std::memory_order_relaxed);
    }

    // The first frame not yet played, plus the margin and `extraSeconds`, by the latest report (none
    // where that is not known, or lies within the block about to be rendered).
    int64_t unplayedFrom(int64_t first, PulseRewrite how, double extraSeconds = 0) {
        constexpr int64_t none = FrameClock::kNothingReplaceable;
        const int64_t unplayed = pulseUnplayedFrames(stream_, how);
        if (unplayed <= 0) return none;
        double marginSeconds = how == PulseRewrite::UpToPlayed ? kRewindMarginSeconds : kRewriteMarginSeconds;
        // On a loaded machine the server's threads run late, and the margin above is not enough:
        // the sink may have played past its report by as long as the server now takes to answer
        // one, and the rewritten frames take as long again to reach it.
        const double late = std::chrono::duration<double>(timing_.slowest).count();
        marginSeconds = std::max(marginSeconds, kRewriteMarginSeconds + 2 * late) + extraSeconds;
        const int64_t margin = static_cast<int64_t>(marginSeconds * feed_->engine->rate);
        const int64_t from = std::max(first - unplayed + margin, firstFrame_);
        return from < first ? from : none;
    }

    // A timing report has come (the main loop's thread, with its lock held). While what is posted
    // waits, the report that lets it be placed takes it at once: the next block may be a request
    // of the server's away (a quarter of the buffer), so the mix renders no frames of its own, only
    // what waits, started on frames already written, and those frames are written anew.
    static void timingCame(void* user) {
        auto* self = static_cast<PulseBackend*>(user);
        if (!self->holding_ || !self->started_ || !self->stream_) return;
        const int64_t first = self->feed_->engine->mixer.framesRendered();
        const int64_t replaceable = self->placeHeld(first, Clock::now());
        if (self->holding_) return;
        self->feed_->render(self->block_.data(), 0, replaceable);
        const Rewrite rewrite = self->feed_->engine->mixer.rewrite();
        if (rewrite.frames > 0) rewritePulseFrames(self->stream_, rewrite.data, rewrite.frames);
    }

    // The stream's first blocks, while what is posted waits (see kHoldAtMost): a report is asked
    // for whenever none is on its way, until one asked since the first block was written says the
    // stream plays. The block that takes what waits may start it on frames already written.
    int64_t placeHeld(int64_t first, Clock::time_point now) {
        constexpr int64_t none = FrameClock::kNothingReplaceable;
        if (server_.kind.load(std::memory_order_relaxed) == PulseServer::Other || now - fedSince_ >= kHoldAtMost) {
            holding_ = false;
            return none;
        }
        const PulseRewrite how = rewriteKind();
        if (writtenAt_ != Clock::time_point{} && timing_.reportAskedAt > writtenAt_ && how != PulseRewrite::Unknown &&
            pulseUnplayedFrames(stream_, how) >= 0) {
            holding_ = false;
            // The server is still at work on the new stream (its start, its buffer) and has
            // answered it only once or twice: a little more room than on a stream that has played.
            return unplayedFrom(first, how, kRewriteMarginSeconds);
        }
        askPulseTiming(stream_, &timing_);
        return none;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::atomic<bool> lost_{false};        // the connection failed
    std::atomic<bool> streamLost_{false};  // the stream failed, or its sink was suspended
    // Under the main loop's lock.
    pa_stream* stream_ = nullptr;
    bool started_ = false;
    bool openedBefore_ = false;
    StreamFeed* feed_ = nullptr;
    StreamFormat format_;
    std::vector<float> block_;
    // The buffer the stream is to have, in ms: setBufferMs() sets it and clears settled_, the
    // stream's blocks move its buffer there (see kStepMs) and set it again.
    std::atomic<int> wantedMs_{0};
    std::atomic<bool> settled_{true};
    // What serves the connection (asked as it connects), whether the stream's sink has been asked
    // what it is (at its first block), and whether the stream plays on through an underrun (see
    // pulse_stream.h).
    PulseServerAnswer server_;
    bool answerLate_ = false;  // no answer came within kServerAnswerWait
    bool askedSink_ = false;
    bool playsOn_ = false;
    // The buffer last asked of the stream, and when the next step may be asked.
    int ms_ = 0;
    Clock::time_point nextStep_{};
    // Whether live sounds may start on frames written but not yet played, and the stream's first
    // frame on the mix's count (none before it belongs to this stream).
    bool rewrites_ = false;
    bool begun_ = false;
    // Whether what is posted waits for the stream to play (see kHoldAtMost), and when the stream's
    // first block was written.
    bool holding_ = false;
    Clock::time_point writtenAt_{};
    std::atomic<PulseRewrite> sink_{PulseRewrite::Unknown};
    PulseTiming timing_;
    // Since when the stream has not run dry (or its blocks began), and its dropouts counted then.
    Clock::time_point fedSince_{};
    uint64_t dropouts_ = 0;
    int64_t firstFrame_ = 0;
};

}  // namespace

std::unique_ptr<OutputBackend> makePulseBackend() { return std::make_unique<PulseBackend>(); }

}  // namespace audio::detail
