// The real device: a stream on the sound server the backend choice names (see backend_choice.h),
// float stereo at the output's own rate, pulled by the stream's thread. Each block stamps its
// arrival for the frame clock and renders the mixer straight into the stream.
//
// A stream can be lost while the program runs (the sound server is restarted, or goes away for a
// while). A watchdog thread then closes it, keeps the mix moving in real time so that sounds end
// and the loop keeps its place, and opens a stream again on a fresh connection once the server is
// back.
//
// Where the backend sizes the server's buffer (PulseAudio), a stream that keeps running dry gets a
// buffer at least twice as long (up to kMaxBufferMs), rather than being left to run dry again (see
// kDropoutsToGrow and grownBufferMs): on the running stream, whose timeline goes on. Once it has
// long had room to spare, it shrinks again (see kShrinkAfter). The next start opens with the buffer
// it ended up with (see buffer_memory.h).
//
// While nothing sounds the output goes quiet: the watchdog closes the stream (or has the backend
// keep it, idle, see OutputBackend::pause()) once the mix has been idle and nobody has asked for
// sound for kQuietAfter, so that neither the program nor the server works for silence. The mix then
// stands still (nothing renders it). Anything posted to the mixer, or wake() (the user is doing
// something that may soon sound), opens a stream again at once on the watchdog's thread; what was
// posted meanwhile plays in its first block, or where the backend can first play it whole.
#include "audio/output/output_device.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "audio/output/backend.h"
#include "audio/output/buffer_memory.h"
#include "audio/time/thread_priority.h"

namespace audio {

AudioRoot::AudioRoot() : ok_(true) {}
AudioRoot::~AudioRoot() = default;

namespace detail {
namespace {

constexpr int kAudioPriority = 20;
constexpr int kAudioNice = -11;

// The stream's thread (a new one with each connection) asks once for real-time scheduling; the
// first one says what it got. Where it cannot take it itself, the watchdog asks the real-time kit.
std::atomic<bool> toldAudioPriority{false};

}  // namespace

int64_t StreamFeed::begin(Clock::time_point now, int frames, bool ownPriority, int64_t serverFrame) {
    thread_local bool raised = false;
    if (!raised && !ownPriority) {
        raised = true;
        const ThreadPriority own = raiseOwnThread(kAudioPriority, kAudioNice);
        if (own.realTime) {
            if (!toldAudioPriority.exchange(true)) reportPriority("audio", own);
        } else {
            askKitFor.store(currentThreadId(), std::memory_order_release);
        }
    }
    gaps.onCallback(now, frames);
    const int64_t first = engine->mixer.framesRendered();
    clock->onCallback(now, first, frames, serverFrame);
    // The server plays the block's first frame its latency after `now`; the clock placed events
    // on that frame as if it came at its line's moment.
    const int64_t server = serverLatencyNs.load(std::memory_order_relaxed);
    heardAfterNs.store(
        server < 0 ? -1 : server + std::chrono::duration_cast<std::chrono::nanoseconds>(clock->arrivalLead()).count(),
        std::memory_order_relaxed);
    if (audio::BlockListener* hear = listener.load(std::memory_order_acquire))
        hear->onBlock(first, frames, now, serverFrame);
    return first;
}

void StreamFeed::render(float* out, int frames, int64_t replaceable, bool holdCommands) {
    clock->setReplaceableFrom(replaceable);
    engine->mixer.setRewritableFrom(replaceable);
    if (holdCommands) engine->mixer.holdCommands();
    engine->mixer.render(out, frames);
}

void StreamFeed::pull(float* out, int frames, Clock::time_point now, bool ownPriority, int64_t serverFrame) {
    begin(now, frames, ownPriority, serverFrame);
    render(out, frames, FrameClock::kNothingReplaceable);
}

}  // namespace detail

namespace {

using detail::OutputBackend;
using detail::StreamFeed;
using detail::StreamFormat;

constexpr int kPreferredRate = 48000;
constexpr auto kWatchEvery = std::chrono::milliseconds(100);
// A stream is tried again this often while there is none: a server or a sink that returns is heard
// again within about that much.
constexpr auto kRetryEvery = std::chrono::milliseconds(100);
// Some servers never say that a stream's server died: its blocks just stop coming. A stream that
// has run for a while and falls silent for kSilenceLimit is taken for lost; a new stream may wait up
// to about 2 s for its first blocks, so in its first seconds only a longer silence counts.
constexpr auto kSilenceLimit = std::chrono::milliseconds(500);
constexpr auto kNewStreamSilenceLimit = std::chrono::milliseconds(2500);
constexpr auto kNewStreamSeconds = std::chrono::seconds(3);
// The server buffer asked for at the start (unless the user has set one) and at most after growing.
// Four milliseconds put a click's sound about 4 ms after it on PulseAudio; a machine that cannot
// keep so short a buffer fed makes it grow (see kDropoutsToGrow).
constexpr int kDefaultBufferMs = 4;
constexpr int kMaxBufferMs = 80;
// A single hiccup is let go, a second one on the same stream makes the buffer grow (see
// CallbackGaps). While nothing has sounded on the stream yet, a growth costs nothing anyone hears
// and moves no sound: there the first dropout makes it grow, on a new stream, so that a machine that
// cannot keep the buffer fed has usually found its size before the first sound.
constexpr uint64_t kDropoutsToGrow = 2;
constexpr uint64_t kSilentDropoutsToGrow = 1;
// A grown buffer halves again (down to the one it started with) once the output has kept fed with
// room to spare, no wait that half the buffer would not have covered, for this long in all, and
// after each shrink for twice as long as before (see CleanRun). It shrinks only as a stream closes
// for quiet: the next stream is a new timeline anyway, and nothing is sounding.
constexpr auto kShrinkAfter = std::chrono::seconds(30);
// How long the mix must have been idle, and nobody have asked for sound, before the stream closes.
// Long enough that the pauses between a user's actions (clicks in a row, auditioning one sample
// after another, Stop and Play again) keep the stream, and that closing and opening (a few
// milliseconds of work) stay rare; short enough that an idle program soon costs nothing. The user's
// own activity over the window holds the stream too, so a click usually finds it running.
constexpr auto kQuietAfter = std::chrono::milliseconds(1500);
// Only a stream whose blocks come is closed for quiet, one heard within this or three periods.
constexpr auto kQuietHeardWithin = std::chrono::milliseconds(100);

// `bufferMs` is the server buffer the stream is to have. PulseAudio keeps part of it in the sink, so
// the stream's own share, which a late block drains, is about half of it: a wait longer than that
// and a block counts as a dropout (see CallbackGaps).
void setGapLimits(detail::CallbackGaps& gaps, int rate, int period, int bufferMs) {
    const int64_t blockUs = int64_t(1000000) * period / rate;
    gaps.setLimit(std::chrono::microseconds(500 * bufferMs + blockUs));
    gaps.setCeiling(std::chrono::microseconds(500 * kMaxBufferMs + blockUs));
    gaps.setSpareLimit(std::chrono::microseconds(250 * bufferMs + blockUs));
}

// The buffer after dropouts whose telling wait between blocks was `wait`: twice as long, or longer
// still (doubling on) until the stream's half of it outlasts that wait by half as much again, at
// most kMaxBufferMs. The few waits seen before a growth seldom include the machine's longest: one
// step to a size it can keep fed costs one move of the sound, not several.
int grownBufferMs(int bufferMs, Clock::duration wait) {
    const double waitMs = std::chrono::duration<double, std::milli>(wait).count();
    int grown = 2 * std::max(bufferMs, 1);
    while (grown < kMaxBufferMs && grown < 3 * waitMs) grown *= 2;
    return std::min(grown, kMaxBufferMs);
}

// The server buffer in milliseconds the user has set for PulseAudio's client library (which then
// applies it to every stream itself); 0 when none.
int userPulseBufferMs() {
    const char* text = std::getenv("PULSE_LATENCY_MSEC");
    const int ms = text ? std::atoi(text) : 0;
    return ms > 0 ? ms : 0;
}

// The period the environment asks for; 0 when it names none.
int periodFromEnvironment() {
    const char* text = std::getenv("QUILLORA_AUDIO_PERIOD");
    const int asked = text ? std::atoi(text) : 0;
    return asked > 0 ? std::clamp(asked, 16, 8192) : 0;
}

class OutputDevice : public Device {
public:
    // The stream is open (not started) on `backend` with `format`; `lowestBufferMs` is the least a
    // grown buffer shrinks back to; a growth or a shrink is remembered at `memoryPath` (none: not
    // remembered). `growable`: the buffer is the program's to size.
    OutputDevice(std::unique_ptr<Impl> impl, std::unique_ptr<OutputBackend> backend, std::unique_ptr<StreamFeed> feed,
                 StreamFormat format, bool growable, int lowestBufferMs, std::string memoryPath)
        : Device(std::move(impl)),
          backend_(std::move(backend)),
          feed_(std::move(feed)),
          format_(format),
          startBufferMs_(lowestBufferMs),
          memoryPath_(std::move(memoryPath)),
          bufferMs_(format.bufferMs),
          growable_(growable) {
        lastAskedNs_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        impl_->engine->mixer.setPostHook([this] { wake(); });
        open_ = true;
        backend_->start();
        watchdog_ = std::thread([this] { watch(); });
    }

    ~OutputDevice() override {
        impl_->engine->mixer.setPostHook({});
        stopWatchdog();
        if (open_) backend_->close();  // returns once no block can be pulled any more
        impl_->engine->detach();
        backend_.reset();  // a client kept for its MIDI port reads the feed until it is gone
    }

    // The watchdog goes first: nothing opens a stream again behind the backend's back.
    void leaveServer() override {
        stopWatchdog();
        backend_->leave();
    }

    // Any thread; cheap while the stream runs. A quiet output opens a stream again.
    void wake() override {
        lastAskedNs_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        asked_.fetch_add(1, std::memory_order_seq_cst);
        // Paired with awaitAsking(): either it sees the new count, or this sees it waiting.
        if (!waiting_.load(std::memory_order_seq_cst)) return;
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }

    // Where the server says when it plays what it is handed, the moment each block's first frame
    // is heard; elsewhere the clock's own estimate of when the block is handed over.
    Clock::duration outputLatency() const override {
        const int64_t heard = feed_->heardAfterNs.load(std::memory_order_relaxed);
        if (heard < 0) return Device::outputLatency();
        return std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double>(static_cast<double>(outputDelayFrames()) / sampleRate())) +
               std::chrono::nanoseconds(heard);
    }
    void setBlockListener(BlockListener* listener) override {
        feed_->listener.store(listener, std::memory_order_release);
    }
    // Once this returns the old listener is told nothing more.
    bool setMidiListener(MidiListener* listener) override {
        feed_->midi.store(listener, std::memory_order_seq_cst);
        while (feed_->tellingMidi.load(std::memory_order_seq_cst))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return backend_->takesMidi();
    }
    bool setMidiSource(MidiSource* source) override {
        feed_->midiOut.store(source, std::memory_order_seq_cst);
        while (feed_->askingMidi.load(std::memory_order_seq_cst))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return backend_->takesMidi();
    }

private:
    void stopWatchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
    }

    // True when the device is being destroyed; otherwise waits until `until` first.
    bool stopping(Clock::time_point until) {
        std::unique_lock lock(mutex_);
        return wake_.wait_until(lock, until, [this] { return stop_; });
    }

    void closeStream() {
        backend_->close();
        open_ = false;
    }

    void watch() {
        // The watchdog stands in for the stream while it is reopened: it keeps time as the stream
        // does.
        raiseThreadPriority("sound watchdog", detail::kAudioPriority, detail::kAudioNice, false);
        auto opened = Clock::now();
        while (!stopping(Clock::now() + kWatchEvery)) {
            const auto now = Clock::now();
            if (const pid_t tid = feed_->askKitFor.exchange(0, std::memory_order_acquire)) {
                // What the thread took itself is read back for the report, should the kit refuse.
                ThreadPriority own{false, getpriority(PRIO_PROCESS, static_cast<id_t>(tid))};
                askRealtimeKitLater("audio", tid, detail::kAudioPriority, own,
                                    !detail::toldAudioPriority.exchange(true));
            }
            // Read before the mix is looked at: a request from here on opens the stream again.
            const uint64_t asked = asked_.load(std::memory_order_seq_cst);
            const bool silentSoFar = silentSinceOpened();
            if (growable_ && bufferMs_ < kMaxBufferMs && backend_->settled() &&
                feed_->gaps.count() >= (silentSoFar ? kSilentDropoutsToGrow : kDropoutsToGrow)) {
                if (!silentSoFar) {
                    growInPlace();
                    continue;
                }
                // Nothing has sounded on the stream: a new stream with the larger buffer costs
                // nothing anyone hears, and starts with it (a server may move a running stream by
                // a whole cycle as its latency changes).
                closeStream();
                bufferMs_ = grownBufferMs(bufferMs_, tellingWait());
                tellGrowth();
                feed_->clock->newTimeline();
                if (!openAgain() && !bridgeUntilReopened()) return;
                opened = Clock::now();
                continue;
            }
            const auto heard = std::max(opened, feed_->clock->lastCallback());
            const auto limit = now - opened < kNewStreamSeconds ? kNewStreamSilenceLimit : kSilenceLimit;
            const bool playing = !backend_->lost();
            if (playing && now - heard < limit) {
                const auto periods = std::chrono::nanoseconds(int64_t(3e9) * format_.period / format_.rate);
                if (now - heard >= std::max<Clock::duration>(kQuietHeardWithin, periods) || !idle(now)) continue;
                backend_->pause();
                open_ = false;
                shrinkWhenRoomToSpare(now);
                if (!quietUntilAsked(asked)) return;
                opened = Clock::now();
                continue;
            }
            closeStream();
            std::fprintf(stderr, "quillora: the sound output was lost; reopening it\n");
            const auto lost = Clock::now();
            if (!bridgeUntilReopened()) return;
            opened = Clock::now();
            const double seconds = std::chrono::duration<double>(opened - lost).count();
            std::fprintf(stderr, "quillora: the sound output is back after %.1f s\n", seconds);
        }
    }

    // The stream's buffer grows while it runs; its timeline, and so the loop, goes on.
    void growInPlace() {
        bufferMs_ = grownBufferMs(bufferMs_, tellingWait());
        tellGrowth();
        setGapLimits(feed_->gaps, format_.rate, format_.period, bufferMs_);
        backend_->setBufferMs(bufferMs_);
    }

    // The wait that came more than once tells what the machine keeps doing; a single long stall (a
    // server starting, a machine swapping) would size the buffer for good.
    Clock::duration tellingWait() const {
        return feed_->gaps.count() >= 2 ? feed_->gaps.secondLongest() : feed_->gaps.longest();
    }

    // Says so, and keeps the new size for the next stream and the next start.
    void tellGrowth() {
        cleanRun_.reset();
        remember();
        std::fprintf(stderr,
                     "quillora: the sound output ran dry (%llu time(s), blocks up to %.1f ms apart); its "
                     "buffer grows to %d ms\n",
                     static_cast<unsigned long long>(feed_->gaps.count()),
                     std::chrono::duration<double, std::milli>(feed_->gaps.longest()).count(), bufferMs_);
    }

    // The stream has closed for quiet: a grown buffer that has had room to spare for long enough
    // (see kShrinkAfter) is halved for the next stream.
    void shrinkWhenRoomToSpare(Clock::time_point now) {
        const auto cleanSince = feed_->gaps.cleanSince();
        if (!growable_ || bufferMs_ <= startBufferMs_ || cleanSince == Clock::time_point{}) return;
        cleanRun_.add(now - cleanSince, feed_->gaps.spareMissed());
        if (!cleanRun_.shrinkDue()) return;
        bufferMs_ = std::max(startBufferMs_, bufferMs_ / 2);
        remember();
        std::fprintf(stderr,
                     "quillora: the sound output has kept fed with room to spare; its buffer shrinks to %d ms\n",
                     bufferMs_);
    }

    // The next start opens with the buffer as it is now.
    void remember() {
        if (!memoryPath_.empty() && !rememberBufferMs(memoryPath_, bufferMs_))
            std::fprintf(stderr, "quillora: cannot keep the sound output's buffer size in %s\n", memoryPath_.c_str());
    }

    // Whether the mix has had nothing to do (no voice, no command) since the stream opened.
    bool silentSinceOpened() const {
        const detail::RealtimeMixer& mixer = impl_->engine->mixer;
        return mixer.idleFrames() >= mixer.framesRendered() - openedAtFrame_;
    }

    // Whether the mix has been idle, and nobody has asked for sound, for kQuietAfter.
    bool idle(Clock::time_point now) const {
        const detail::Engine& engine = *impl_->engine;
        const auto asked = Clock::time_point(Clock::duration(lastAskedNs_.load(std::memory_order_relaxed)));
        const int64_t quietFrames =
            std::chrono::duration_cast<std::chrono::milliseconds>(kQuietAfter).count() * engine.rate / 1000;
        return now - asked >= kQuietAfter && engine.mixer.idleFrames() >= quietFrames;
    }

    // Waits until the count of requests differs from `asked`; false when the device is destroyed.
    bool awaitAsking(uint64_t asked) {
        waiting_.store(true, std::memory_order_seq_cst);
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || asked_.load(std::memory_order_seq_cst) != asked; });
        waiting_.store(false, std::memory_order_relaxed);
        return !stop_;
    }

    // The stream is closed: the output stays quiet until asked, then opens a stream on the same
    // connection. Should that fail (the server went away meanwhile), it goes on as for a lost
    // stream. False when the device is destroyed meanwhile.
    bool quietUntilAsked(uint64_t asked) {
        feed_->clock->newTimeline();
        if (!awaitAsking(asked)) return false;
        if (openAgain()) return true;
        std::fprintf(stderr, "quillora: the sound output was lost; reopening it\n");
        const auto lost = Clock::now();
        if (!bridgeUntilReopened()) return false;
        const double seconds = std::chrono::duration<double>(Clock::now() - lost).count();
        std::fprintf(stderr, "quillora: the sound output is back after %.1f s\n", seconds);
        return true;
    }

    // Renders the mix in real time, as the stream would, while trying to open a new stream every
    // kRetryEvery. While the mix is idle and nobody asks for sound, it neither renders nor tries:
    // it waits for a request. False when the device is destroyed meanwhile.
    bool bridgeUntilReopened() {
        detail::Engine& engine = *impl_->engine;
        std::vector<float> scratch(2 * static_cast<std::size_t>(engine.period));
        const auto block = std::chrono::nanoseconds(int64_t(1e9) * engine.period / engine.rate);
        auto nextBlock = Clock::now();
        auto nextTry = nextBlock;
        for (;;) {
            const auto now = Clock::now();
            if (now >= nextTry) {
                if (reopen()) return true;
                nextTry = Clock::now() + kRetryEvery;
            }
            for (; nextBlock <= Clock::now(); nextBlock += block) {
                feed_->clock->onCallback(nextBlock, engine.mixer.framesRendered(), engine.period);
                engine.mixer.render(scratch.data(), engine.period);
            }
            const uint64_t asked = asked_.load(std::memory_order_seq_cst);
            if (idle(Clock::now())) {
                feed_->clock->newTimeline();
                if (!awaitAsking(asked)) return false;
                nextBlock = Clock::now();  // the mix goes on from here, not from where it stopped
                continue;
            }
            if (stopping(std::min(nextBlock, nextTry))) return false;
        }
    }

    // A fresh connection where the one to the old server is dead, then a stream with the same rate
    // and period, so that the mixer and the clock go on.
    bool reopen() { return (backend_->connected() || backend_->connect()) && openAgain(true); }

    // A stream with the same rate and period on the connection as it is. After a stretch without
    // one (`afterGap`), the sounds that began meanwhile are not taken up midway (see
    // RealtimeMixer::endSoundsUnderWay()): the new stream comes in with the next one, on its frame.
    bool openAgain(bool afterGap = false) {
        detail::Engine& engine = *impl_->engine;
        feed_->gaps.restart();
        setGapLimits(feed_->gaps, engine.rate, engine.period, bufferMs_);
        StreamFormat want{engine.rate, engine.period, bufferMs_};
        StreamFormat got;
        if (!backend_->open(want, feed_.get(), &got)) return false;
        if (got.rate != engine.rate) {
            backend_->close();
            if (!toldRate_) {
                toldRate_ = true;
                std::fprintf(stderr,
                             "quillora: the sound server now runs at %d Hz, not %d Hz; the sound stays off "
                             "until it runs at %d Hz again or the program is started again\n",
                             got.rate, engine.rate, engine.rate);
            }
            return false;
        }
        if (afterGap) engine.mixer.endSoundsUnderWay();  // no block is pulled until the stream starts
        openedAtFrame_ = engine.mixer.framesRendered();
        open_ = true;
        backend_->start();
        return true;
    }

    std::unique_ptr<OutputBackend> backend_;
    std::unique_ptr<StreamFeed> feed_;
    const StreamFormat format_;
    const int startBufferMs_;  // the least it shrinks back to: the default buffer
    const std::string memoryPath_;
    int bufferMs_;  // the watchdog's, as are cleanRun_, open_ and toldRate_
    const bool growable_;
    detail::CleanRun cleanRun_{kShrinkAfter};
    bool open_ = false;
    bool toldRate_ = false;
    int64_t openedAtFrame_ = 0;  // the mix's frame when the current stream opened; the watchdog's
    // Requests for sound (posts to the mixer and wake()), and when the last one came.
    std::atomic<uint64_t> asked_{0};
    std::atomic<Clock::rep> lastAskedNs_{0};
    std::atomic<bool> waiting_{false};  // the watchdog waits for a request
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread watchdog_;
};

// The first backend of `kinds` that reaches its server, connected; nullptr when none does.
std::unique_ptr<OutputBackend> connectFirst(const std::vector<detail::BackendKind>& kinds) {
    for (const detail::BackendKind kind : kinds) {
        auto backend = detail::makeBackend(kind);
        if (backend && backend->connect()) return backend;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<Device> openDefaultDevice() { return openDefaultDevice(periodFromEnvironment()); }

std::unique_ptr<Device> openDefaultDevice(int periodFrames) {
    const detail::BackendChoice choice = detail::backendChoice();
    if (!choice.problem.empty()) {
        std::fprintf(stderr, "quillora: %s\n", choice.problem.c_str());
        return nullptr;
    }
    auto backend = connectFirst(choice.kinds);
    if (!backend) return nullptr;
    const bool sizes = backend->sizesBuffer();
    if (periodFrames <= 0) periodFrames = detail::defaultPeriodFor(*backend);
    // A buffer the user has set for PulseAudio's client library holds at every start (the library
    // applies it to every stream itself): it neither grows nor is kept. Otherwise the one this
    // machine last needed.
    const int userMs = sizes ? userPulseBufferMs() : 0;
    const bool growable = sizes && userMs == 0;
    const std::string memoryPath = growable ? bufferMemoryPath() : std::string();
    int bufferMs = !sizes ? 0 : userMs > 0 ? userMs : kDefaultBufferMs;
    if (const auto remembered = rememberedBufferMs(memoryPath, kDefaultBufferMs + 1, kMaxBufferMs)) {
        bufferMs = *remembered;
        std::fprintf(stderr, "quillora: the sound output starts with the %d ms buffer it needed last time\n",
                     *remembered);
    }
    auto feed = std::make_unique<StreamFeed>();
    feed->gaps.restart();
    setGapLimits(feed->gaps, kPreferredRate, periodFrames, bufferMs);
    feed->gaps.setRate(kPreferredRate);
    StreamFormat got;
    if (!backend->open(StreamFormat{kPreferredRate, periodFrames, bufferMs}, feed.get(), &got)) return nullptr;
    // The stream is not started: no block is pulled yet.
    if (got.rate != kPreferredRate || got.period != periodFrames) {
        feed->gaps.setRate(got.rate);
        setGapLimits(feed->gaps, got.rate, got.period, bufferMs);
    }
    got.bufferMs = bufferMs;
    auto clock = std::make_unique<detail::FrameClock>(got.rate, got.period);
    feed->clock = clock.get();
    auto impl = std::make_unique<Device::Impl>();
    impl->engine = std::make_shared<detail::Engine>(got.rate, got.period, std::move(clock));
    feed->engine = impl->engine.get();
    return std::make_unique<OutputDevice>(std::move(impl), std::move(backend), std::move(feed), got, growable,
                                          userMs > 0 ? userMs : kDefaultBufferMs, memoryPath);
}

}  // namespace audio
