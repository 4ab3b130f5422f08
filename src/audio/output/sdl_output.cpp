// The real device: SDL2's default output, float stereo at the output's own rate, pulled by SDL's
// audio thread. The callback stamps its arrival for the frame clock and renders the mixer straight
// into SDL's buffer.
//
// A stream can be lost while the program runs (the sound server is restarted, or goes away for a
// while). A watchdog thread then closes it, keeps the mix moving in real time so that sounds end
// and the loop keeps its place, and reopens the stream on the same driver until the server is back.
//
// ALSA's JACK plugin never notices that its server has gone: SDL's audio thread then waits inside
// the plugin for good, and closing that stream, or SDL's audio, would wait with it. Such a stream is
// left behind unclosed, its callback retired to silence, and the output goes on with a new one.
//
// On PulseAudio, a stream that keeps running dry gets a server buffer at least twice as long (up to
// kMaxBufferMs), rather than being left to run dry again (see kDropoutsToGrow and grownBufferMs):
// on the running stream where the program sees SDL's stream (see pulse_stream.h and
// kPulseStepMs), otherwise on a new stream on the same connection. Once it has long had room to
// spare, it shrinks again (see kShrinkAfter). The next start opens with the buffer it ended up
// with (see buffer_memory.h).
//
// While nothing sounds the output goes quiet: SDL streams silence even while a device is paused,
// which keeps its audio thread and the sound server busy, so the watchdog closes the stream once
// the mix has been idle and nobody has asked for sound for kQuietAfter. The mix then stands still
// (nothing renders it). Anything posted to the mixer, or wake() (the user is doing something that
// may soon sound), opens a stream again at once on the watchdog's thread; what was posted
// meanwhile plays in its first block.
#include <SDL.h>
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

#include "audio/output/buffer_memory.h"
#include "audio/output/callback_gaps.h"
#include "audio/engine.h"
#include "audio/output/pulse_stream.h"
#include "audio/time/thread_priority.h"

namespace audio {
namespace {

// A live event (a click on "T", an audition) goes out in the next block: waiting for that block
// and the server's buffer ahead of it make up the delay from a click to its sound. Through
// PulseAudio's client library the period is only the size of the program's blocks (the server's
// buffer is asked for apart, see kDefaultBufferMs): 64 frames (1.3 ms at 48 kHz) keep the wait
// small, and the work per second hardly grows with it, as the server's requests come as often
// whatever the period. SDL's other drivers make the period the server's or the device's own (a
// PipeWire client's period sets the quantum of the whole graph, every other client's included):
// there 256 frames. Through SDL's PipeWire driver a late block moves the stream's timeline by whole
// quanta, later or earlier, and nothing in the callbacks' timing tells which: 512 frames keep the
// loop steady on a machine whose threads now and then wake late, and a click is still heard about
// 12 ms after it (256 frames: about 10 ms, but the loop moved by a quantum or more in most runs of
// its first 40 hits on such a machine).
constexpr int kPulseDefaultPeriod = 64;
constexpr int kPipeWireDefaultPeriod = 512;
constexpr int kDefaultPeriod = 256;
constexpr int kPreferredRate = 48000;
constexpr auto kWatchEvery = std::chrono::milliseconds(100);
constexpr auto kRetryEvery = std::chrono::milliseconds(250);
// Some drivers never mark a stream whose server died: its callbacks just stop. A stream that has
// run for a while and falls silent for kSilenceLimit is taken for lost; a new stream may wait up to
// about 2 s for its first blocks, so in its first seconds only a longer silence counts.
constexpr auto kSilenceLimit = std::chrono::milliseconds(500);
constexpr auto kNewStreamSilenceLimit = std::chrono::milliseconds(2500);
constexpr auto kNewStreamSeconds = std::chrono::seconds(3);
// The server buffer asked for at the start (unless the user has set one) and at most after growing.
// Four milliseconds put a click's sound about 4 ms after it on PulseAudio; a machine that cannot
// keep so short a buffer fed makes it grow (see kDropoutsToGrow).
constexpr int kDefaultBufferMs = 4;
constexpr int kMaxBufferMs = 80;
// Reopening costs a short gap and a new stream's start, more than one dropout: a single hiccup is
// let go, a second one on the same stream makes the buffer grow (see CallbackGaps). While nothing
// has sounded on the stream yet, a growth costs nothing anyone hears and moves no sound: there the
// first dropout makes it grow, so that a machine that cannot keep the buffer fed has usually found
// its size before the first sound.
constexpr uint64_t kDropoutsToGrow = 2;
constexpr uint64_t kSilentDropoutsToGrow = 1;
// Where the program sees SDL's PulseAudio stream (see pulse_stream.h), a buffer grows on the running
// stream and its timeline goes on: the callbacks then render further ahead of what is heard, so
// that every callback comes earlier by as much as the buffer grew. Steps already handed over keep
// their frames as long as that is a few milliseconds (see the frame clock's early room), and the
// grid's lag then moves the ticks after them earlier: so the buffer grows by kPulseStepMs at a
// time, kPulseStepEvery apart, a step of the loop or more in between. While nothing has sounded on
// the stream a new stream costs nothing anyone hears, and it is made anew (PipeWire's PulseAudio
// server may move a running stream by a whole cycle as its latency changes).
constexpr int kPulseStepMs = 4;
constexpr auto kPulseStepEvery = std::chrono::milliseconds(200);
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
// Only a stream whose callbacks come is closed for quiet, one heard within this or three periods:
// closing a stream whose thread waits in the driver would wait with it (see mayHangInDriver_).
constexpr auto kQuietHeardWithin = std::chrono::milliseconds(100);

struct CallbackTarget {
    detail::Engine* engine = nullptr;
    detail::FrameClock* clock = nullptr;
    detail::CallbackGaps gaps;
    // The callback's thread, when it could not take real-time scheduling itself: the watchdog asks
    // the real-time kit for it (a round trip on the system bus has no place in a callback).
    std::atomic<pid_t> askKitFor{0};
    // Set once the stream is left behind: should its thread ever come back, it plays silence
    // and leaves the mixer and the clock to the stream that replaced it.
    std::atomic<bool> retired{false};
    // SDL's PulseAudio stream, where the program sees it: set while no callback runs, used only by
    // the callbacks (the thread that runs the stream's main loop).
    pa_stream* pulse = nullptr;
    // The buffer the stream is to have, in ms: the watchdog sets it and clears `pulseSettled`, the
    // callbacks move the stream's buffer there (see kPulseStepMs) and set it again.
    std::atomic<int> pulseWantedMs{0};
    std::atomic<bool> pulseSettled{true};
    // What serves the stream (the callbacks ask at the first one), and whether the stream plays on
    // through an underrun (see pulse_stream.h).
    std::atomic<detail::PulseServer> pulseServer{detail::PulseServer::Unknown};
    bool pulseAsked = false;
    bool pulsePlaysOn = false;
    // The callbacks' own: the buffer last asked of the stream, and when the next step may be asked.
    int pulseMs = 0;
    Clock::time_point pulseNextStep{};
    // Whether live sounds may start on frames written but not yet played (see pulse_stream.h), and
    // the stream's first frame on the mix's count (none before it belongs to this stream).
    bool pulseRewrites = false;
    bool pulseStarted = false;
    std::atomic<detail::PulseRewrite> pulseSink{detail::PulseRewrite::Unknown};
    detail::PulseTiming pulseTiming;
    // Since when the stream has not run dry (or the callbacks began), and its dropouts counted then.
    Clock::time_point pulseFedSince{};
    uint64_t pulseDropouts = 0;
    int64_t pulseFirstFrame = 0;
};

constexpr int kAudioPriority = 20;
constexpr int kAudioNice = -11;

// The audio callback's thread (a new one with each stream) asks once for real-time scheduling; the
// first one says what it got. Where it cannot take it itself, the watchdog asks the real-time kit.
std::atomic<bool> toldAudioPriority{false};

void raiseCallbackThread(CallbackTarget* target) {
    thread_local bool raised = false;
    if (raised) return;
    raised = true;
    const audio::ThreadPriority own = audio::raiseOwnThread(kAudioPriority, kAudioNice);
    if (own.realTime) {
        if (!toldAudioPriority.exchange(true)) audio::reportPriority("audio", own);
        return;
    }
    target->askKitFor.store(audio::currentThreadId(), std::memory_order_release);
}

// The callbacks move the stream's buffer towards the one wanted, a step at a time; once there, the
// dropouts are counted afresh. Asking allocates in the client library: at a stream's first
// callbacks, and a few times as its buffer grows.
void arrangePulseBuffer(CallbackTarget* target, Clock::time_point now) {
    if (!target->pulseAsked) {
        target->pulseAsked = true;
        detail::askPulseServer(target->pulse, &target->pulseServer);
        detail::askPulseRewrite(target->pulse, &target->pulseSink);
    }
    if (!target->pulsePlaysOn && target->pulseServer.load(std::memory_order_relaxed) == detail::PulseServer::PulseAudio)
        target->pulsePlaysOn = detail::askPulseBuffer(target->pulse, target->pulseMs, true);
    const int wanted = target->pulseWantedMs.load(std::memory_order_acquire);
    if (target->pulseMs == wanted || now < target->pulseNextStep) return;
    const int next = std::min(wanted, target->pulseMs + kPulseStepMs);
    detail::askPulseBuffer(target->pulse, next, target->pulsePlaysOn);
    target->pulseMs = next;
    target->pulseNextStep = now + kPulseStepEvery;
    if (next != wanted) return;
    target->gaps.restart();
    target->pulseSettled.store(true, std::memory_order_release);
}

// A live sound (see pulse_stream.h), or a step handled too late for its frame, starts at the
// earliest this far after the first frame not yet played: the rewritten frames must reach the
// server before it plays them, and its report of what it has played is carried on from its last
// one.
constexpr double kRewriteMarginSeconds = 0.0015;
// Where PulseAudio takes back what its sink has mixed ahead (see pulse_stream.h), the sink's thread
// must also get round to it before it plays those frames: a margin for a late thread on top.
constexpr double kRewindMarginSeconds = 0.004;
// How long the stream must have kept fed before frames handed out are written anew: longer than a
// new stream's first callbacks, whose waits are not looked at (see CallbackGaps).
constexpr auto kRewriteFedFor = std::chrono::milliseconds(400);

// The first frame of the stream not yet played, plus the margin, that a sound may still start on
// (kNothingReplaceable: none).
int64_t replaceableFrom(CallbackTarget* target, int64_t first, Clock::time_point now) {
    constexpr int64_t none = detail::FrameClock::kNothingReplaceable;
    if (!target->pulse) return none;
    if (!target->pulseStarted) {
        target->pulseStarted = true;
        target->pulseFirstFrame = first;
        target->pulseFedSince = now;
        target->pulseDropouts = target->gaps.count();
        target->pulseRewrites = detail::pulseCarriesFloatStereo(target->pulse, target->engine->rate);
    }
    if (!target->pulseRewrites) return none;
    detail::refreshPulseTiming(target->pulse, &target->pulseTiming);
    // A report is carried on as if the stream had played on since it was made; one made before
    // the stream last ran dry would put what was played too early, and the sound would lose its
    // start. So only once the stream has kept fed for a while (which a new one has yet to show,
    // and the count of dropouts starts afresh too), and only by a report asked for since.
    const uint64_t dropouts = target->gaps.count();
    if (dropouts != target->pulseDropouts) {
        target->pulseDropouts = dropouts;
        target->pulseFedSince = now;
    }
    if (now - target->pulseFedSince < kRewriteFedFor || target->pulseTiming.reportAskedAt <= target->pulseFedSince)
        return none;
    using detail::PulseRewrite;
    using detail::PulseServer;
    const PulseServer server = target->pulseServer.load(std::memory_order_relaxed);
    const PulseRewrite how = server == PulseServer::Unknown   ? PulseRewrite::Unknown
                             : server == PulseServer::Other ? PulseRewrite::QueueOnly
                                                            : target->pulseSink.load(std::memory_order_relaxed);
    const int64_t unplayed = detail::pulseUnplayedFrames(target->pulse, how);
    if (unplayed <= 0) return none;
    const double marginSeconds = how == PulseRewrite::UpToPlayed ? kRewindMarginSeconds : kRewriteMarginSeconds;
    const int64_t margin = static_cast<int64_t>(marginSeconds * target->engine->rate);
    const int64_t from = std::max(first - unplayed + margin, target->pulseFirstFrame);
    return from < first ? from : none;
}

void SDLCALL audioCallback(void* user, Uint8* stream, int len) {
    auto* target = static_cast<CallbackTarget*>(user);
    if (target->retired.load(std::memory_order_acquire)) {
        std::fill_n(stream, len, Uint8{0});
        return;
    }
    raiseCallbackThread(target);
    const int frames = len / static_cast<int>(2 * sizeof(float));
    const auto now = Clock::now();
    if (target->pulse) arrangePulseBuffer(target, now);
    target->gaps.onCallback(now, frames);
    const int64_t first = target->engine->mixer.framesRendered();
    target->clock->onCallback(now, first, frames);
    const int64_t replaceable = replaceableFrom(target, first, now);
    target->clock->setReplaceableFrom(replaceable);
    target->engine->mixer.setRewritableFrom(replaceable);
    target->engine->mixer.render(reinterpret_cast<float*>(stream), frames);
    const detail::Rewrite rewrite = target->engine->mixer.rewrite();
    if (rewrite.frames > 0) detail::rewritePulseFrames(target->pulse, rewrite.data, rewrite.frames);
}

// `bufferMs` is the server buffer the stream is to have. PulseAudio keeps part of it in the sink, so
// the stream's own share, which a late callback drains, is about half of it: a wait longer than that
// and a block counts as a dropout (see CallbackGaps). With `giveBuffer` the program gives SDL's
// PulseAudio stream its buffer itself as SDL connects it (see pulse_stream.h); `target->pulse` is
// then the stream, if the program saw it. Otherwise the client library reads the buffer from
// PULSE_LATENCY_MSEC.
void setGapLimits(CallbackTarget* target, int rate, int period, int bufferMs) {
    const int64_t blockUs = int64_t(1000000) * period / rate;
    target->gaps.setLimit(std::chrono::microseconds(500 * bufferMs + blockUs));
    target->gaps.setCeiling(std::chrono::microseconds(500 * kMaxBufferMs + blockUs));
    target->gaps.setSpareLimit(std::chrono::microseconds(250 * bufferMs + blockUs));
}

SDL_AudioDeviceID openStream(int rate, int period, int bufferMs, bool giveBuffer, CallbackTarget* target,
                             int allowed, SDL_AudioSpec* have) {
    target->gaps.restart();
    setGapLimits(target, rate, period, bufferMs);
    target->gaps.setRate(rate);
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(period);
    want.callback = audioCallback;
    want.userdata = target;
    (void)detail::takeConnectedPulseStream();  // only a stream SDL connects now counts
    detail::setNextPulseBuffer(giveBuffer ? bufferMs : 0);
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, have, allowed);
    detail::setNextPulseBuffer(0);
    pa_stream* pulse = detail::takeConnectedPulseStream();
    target->pulse = id != 0 && giveBuffer ? pulse : nullptr;
    target->pulseMs = bufferMs;
    target->pulseNextStep = {};
    target->pulseServer.store(detail::PulseServer::Unknown, std::memory_order_relaxed);
    target->pulseAsked = false;
    target->pulsePlaysOn = false;
    target->pulseRewrites = false;
    target->pulseStarted = false;
    target->pulseSink.store(detail::PulseRewrite::Unknown, std::memory_order_relaxed);
    target->pulseTiming = {};
    target->pulseWantedMs.store(bufferMs, std::memory_order_relaxed);
    target->pulseSettled.store(true, std::memory_order_relaxed);
    return id;
}

// The buffer after dropouts whose telling wait between callbacks was `wait`: twice as long, or
// longer still (doubling on) until the stream's half of it outlasts that wait by half as much
// again, at most kMaxBufferMs. The few waits seen before a growth seldom include the machine's
// longest: one step to a size it can keep fed costs one new stream, and one move of the sound
// (the larger buffer is a later output), not several.
int grownBufferMs(int bufferMs, Clock::duration wait) {
    const double waitMs = std::chrono::duration<double, std::milli>(wait).count();
    int grown = 2 * std::max(bufferMs, 1);
    while (grown < kMaxBufferMs && grown < 3 * waitMs) grown *= 2;
    return std::min(grown, kMaxBufferMs);
}

// The server buffer in milliseconds that the user asks the PulseAudio client library for.
int bufferMsFromEnvironment() {
    const char* text = std::getenv("PULSE_LATENCY_MSEC");
    const int ms = text ? std::atoi(text) : 0;
    return ms > 0 ? ms : kDefaultBufferMs;
}

// The buffer for the next stream where the client library takes it from the environment (the user
// has set one, or the program does not see SDL's stream): PulseAudio's client library (SDL's
// PulseAudio driver, and PipeWire's PulseAudio server through it) reads PULSE_LATENCY_MSEC when a
// stream is made. It is set only when the buffer grows or shrinks, so the user's own value holds
// until then.
void setBufferEnvironment(int ms) {
    setenv("PULSE_LATENCY_MSEC", std::to_string(ms).c_str(), 1);
}

class SdlDevice : public Device {
public:
    // The stream `id` has a buffer of `bufferMs`, given by the program or (`byEnvironment`) through
    // the environment; `lowestBufferMs` is the least a grown buffer shrinks back to; a growth or a
    // shrink is remembered at `memoryPath` (none: not remembered).
    SdlDevice(std::unique_ptr<Impl> impl, std::unique_ptr<AudioRoot> root, SDL_AudioDeviceID id,
              std::unique_ptr<CallbackTarget> target, int bufferMs, bool byEnvironment, int lowestBufferMs,
              std::string memoryPath)
        : Device(std::move(impl)), root_(std::move(root)), id_(id), target_(std::move(target)),
          driver_(SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : ""), startBufferMs_(lowestBufferMs),
          memoryPath_(std::move(memoryPath)), bufferByEnvironment_(byEnvironment), bufferMs_(bufferMs) {
        lastAskedNs_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        impl_->engine->mixer.setPostHook([this] { wake(); });
        watchdog_ = std::thread([this] { watch(); });
    }

    ~SdlDevice() override {
        impl_->engine->mixer.setPostHook({});
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        watchdog_.join();
        if (id_ != 0) SDL_CloseAudioDevice(id_);  // returns once the callback can no longer run
        impl_->engine->detach();
        // Quitting SDL's audio would close the streams left behind and wait for them for good; their
        // threads keep their callback targets until the process ends.
        if (!leftBehind_.empty()) {
            (void)root_.release();
            for (auto& target : leftBehind_) (void)target.release();
        }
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

private:
    // True when the device is being destroyed; otherwise waits until `until` first.
    bool stopping(Clock::time_point until) {
        std::unique_lock lock(mutex_);
        return wake_.wait_until(lock, until, [this] { return stop_; });
    }

    void watch() {
        // The watchdog stands in for the stream while it is reopened: it keeps time as the
        // callback does.
        audio::raiseThreadPriority("sound watchdog", kAudioPriority, kAudioNice, false);
        auto opened = Clock::now();
        while (!stopping(Clock::now() + kWatchEvery)) {
            const auto now = Clock::now();
            if (const pid_t tid = target_->askKitFor.exchange(0, std::memory_order_acquire)) {
                // What the thread took itself is read back for the report, should the kit refuse.
                audio::ThreadPriority own{false, getpriority(PRIO_PROCESS, static_cast<id_t>(tid))};
                audio::askRealtimeKitLater("audio", tid, kAudioPriority, own, !toldAudioPriority.exchange(true));
            }
            // Read before the mix is looked at: a request from here on opens the stream again.
            const uint64_t asked = asked_.load(std::memory_order_seq_cst);
            const bool silentSoFar = silentSinceOpened();
            if (growable_ && bufferMs_ < kMaxBufferMs && target_->pulseSettled.load(std::memory_order_acquire) &&
                target_->gaps.count() >= (silentSoFar ? kSilentDropoutsToGrow : kDropoutsToGrow)) {
                if (target_->pulse && !silentSoFar) {
                    growInPlace();
                    continue;
                }
                // Paused, the stream plays out what the mix has rendered into its buffer and then
                // silence: closing it at once would cut the sounds in it. A stream that has not
                // sounded has nothing to play out.
                SDL_PauseAudioDevice(id_, 1);
                if (!silentSoFar && stopping(Clock::now() + std::chrono::milliseconds(bufferMs_ + 2))) return;
                SDL_CloseAudioDevice(id_);
                id_ = 0;
                bufferMs_ = grownBufferMs(bufferMs_, tellingWait());
                tellGrowth();
                // The server is there: a new stream on the same connection takes a few
                // milliseconds, where starting the driver afresh may take a good part of a second
                // on a busy machine. The new stream is a timeline of its own.
                target_->clock->newTimeline();
                if (!openAgain() && !bridgeUntilReopened()) return;
                opened = Clock::now();
                continue;
            }
            // SDL marks a stream whose server went away as stopped and then only fakes its
            // callbacks; close it and stand in for it until a new one runs.
            const auto heard = std::max(opened, target_->clock->lastCallback());
            const auto limit = now - opened < kNewStreamSeconds ? kNewStreamSilenceLimit : kSilenceLimit;
            const bool playing = SDL_GetAudioDeviceStatus(id_) != SDL_AUDIO_STOPPED;
            if (playing && now - heard < limit) {
                const auto periods = std::chrono::nanoseconds(int64_t(3e9) * impl_->engine->period / impl_->engine->rate);
                if (now - heard >= std::max<Clock::duration>(kQuietHeardWithin, periods) || !idle(now)) continue;
                SDL_CloseAudioDevice(id_);
                id_ = 0;
                shrinkWhenRoomToSpare(now);
                if (!quietUntilAsked(asked)) return;
                opened = Clock::now();
                continue;
            }
            if (playing && mayHangInDriver_) {
                leaveBehind();
            } else {
                SDL_CloseAudioDevice(id_);
                id_ = 0;
            }
            std::fprintf(stderr, "quillora: the sound output was lost; reopening it\n");
            const auto lost = Clock::now();
            if (!bridgeUntilReopened()) return;
            opened = Clock::now();
            const double seconds = std::chrono::duration<double>(opened - lost).count();
            std::fprintf(stderr, "quillora: the sound output is back after %.1f s\n", seconds);
        }
    }

    // The stream's buffer grows while it runs (see kPulseStepMs); its timeline, and so the loop,
    // goes on.
    void growInPlace() {
        bufferMs_ = grownBufferMs(bufferMs_, tellingWait());
        tellGrowth();
        const detail::Engine& engine = *impl_->engine;
        setGapLimits(target_.get(), engine.rate, engine.period, bufferMs_);
        target_->pulseSettled.store(false, std::memory_order_relaxed);
        target_->pulseWantedMs.store(bufferMs_, std::memory_order_release);
    }

    // The wait that came more than once tells what the machine keeps doing; a single long stall (a
    // server starting, a machine swapping) would size the buffer for good.
    Clock::duration tellingWait() const {
        return target_->gaps.count() >= 2 ? target_->gaps.secondLongest() : target_->gaps.longest();
    }

    // Says so, and keeps the new size for the next stream and the next start.
    void tellGrowth() {
        cleanRun_.reset();
        if (bufferByEnvironment_) setBufferEnvironment(bufferMs_);
        remember();
        std::fprintf(stderr,
                     "quillora: the sound output ran dry (%llu time(s), blocks up to %.1f ms apart); its "
                     "buffer grows to %d ms\n",
                     static_cast<unsigned long long>(target_->gaps.count()),
                     std::chrono::duration<double, std::milli>(target_->gaps.longest()).count(), bufferMs_);
    }

    // The stream has closed for quiet: a grown buffer that has had room to spare for long enough
    // (see kShrinkAfter) is halved for the next stream.
    void shrinkWhenRoomToSpare(Clock::time_point now) {
        const auto cleanSince = target_->gaps.cleanSince();
        if (!growable_ || bufferMs_ <= startBufferMs_ || cleanSince == Clock::time_point{}) return;
        cleanRun_.add(now - cleanSince, target_->gaps.spareMissed());
        if (!cleanRun_.shrinkDue()) return;
        bufferMs_ = std::max(startBufferMs_, bufferMs_ / 2);
        if (bufferByEnvironment_) setBufferEnvironment(bufferMs_);
        remember();
        std::fprintf(stderr, "quillora: the sound output has kept fed with room to spare; its buffer shrinks to %d ms\n",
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
    // driver. Should that fail (the server went away meanwhile), it goes on as for a lost stream.
    // False when the device is destroyed meanwhile.
    bool quietUntilAsked(uint64_t asked) {
        target_->clock->newTimeline();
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
                target_->clock->onCallback(nextBlock, engine.mixer.framesRendered(), engine.period);
                engine.mixer.render(scratch.data(), engine.period);
            }
            const uint64_t asked = asked_.load(std::memory_order_seq_cst);
            if (idle(Clock::now())) {
                target_->clock->newTimeline();
                if (!awaitAsking(asked)) return false;
                nextBlock = Clock::now();  // the mix goes on from here, not from where it stopped
                continue;
            }
            if (stopping(std::min(nextBlock, nextTry))) return false;
        }
    }

    // A fresh start of the driver the program began with (its connection to the old server is
    // dead), then a stream with the same rate and period, so that the mixer and the clock go on.
    bool reopen() {
        // A fresh start would close the streams left behind; ALSA opens each stream anew anyway.
        if (leftBehind_.empty() && SDL_AudioInit(driver_.empty() ? nullptr : driver_.c_str()) != 0) return false;
        if (SDL_GetNumAudioDevices(0) == 0) return false;
        return openAgain(true);
    }

    // A stream with the same rate and period on the driver as it is. After a stretch without one
    // (`afterGap`), the sounds that began meanwhile are not taken up midway (see
    // RealtimeMixer::endSoundsUnderWay()): the new stream comes in with the next one, on its frame.
    bool openAgain(bool afterGap = false) {
        detail::Engine& engine = *impl_->engine;
        SDL_AudioSpec have{};
        const SDL_AudioDeviceID id =
            openStream(engine.rate, engine.period, bufferMs_, givesBuffer(), target_.get(), 0, &have);
        if (id == 0) return false;
        if (afterGap) engine.mixer.endSoundsUnderWay();  // no callback runs until the stream is unpaused
        id_ = id;
        openedAtFrame_ = engine.mixer.framesRendered();
        SDL_PauseAudioDevice(id_, 0);
        return true;
    }

    // Leaves the current stream open and its thread where it waits, retires its callback, and
    // gives the next stream a callback target of its own.
    void leaveBehind() {
        auto next = std::make_unique<CallbackTarget>();
        next->engine = target_->engine;
        next->clock = target_->clock;
        target_->retired.store(true, std::memory_order_release);
        leftBehind_.push_back(std::move(target_));
        target_ = std::move(next);
        std::fprintf(stderr, "quillora: the sound output's thread does not come back from the sound library; "
                             "its stream is left behind\n");
        id_ = 0;
    }

    std::unique_ptr<AudioRoot> root_;  // first, so that SDL's audio outlives everything below
    SDL_AudioDeviceID id_;  // the watchdog's, and the destructor's once the watchdog has ended
    std::unique_ptr<CallbackTarget> target_;
    // The callback targets of streams left behind, kept for as long as their threads may run.
    std::vector<std::unique_ptr<CallbackTarget>> leftBehind_;
    const std::string driver_;
    const int startBufferMs_;  // the least it shrinks back to: the default buffer or the user's
    const std::string memoryPath_;
    const bool bufferByEnvironment_;
    int bufferMs_;  // the watchdog's, as is cleanRun_
    detail::CleanRun cleanRun_{kShrinkAfter};
    int64_t openedAtFrame_ = 0;  // the mix's frame when the current stream opened; the watchdog's
    // Only PulseAudio's client library takes a buffer length from the environment; SDL's other
    // drivers size the server buffer from the period alone, so reopening would gain nothing.
    const bool growable_ = driver_ == "pulseaudio";
    // SDL's ALSA driver waits in blocking writes, which ALSA's JACK plugin may never end.
    const bool mayHangInDriver_ = driver_ == "alsa";
    bool givesBuffer() const { return growable_ && !bufferByEnvironment_; }
    // Requests for sound (posts to the mixer and wake()), and when the last one came.
    std::atomic<uint64_t> asked_{0};
    std::atomic<Clock::rep> lastAskedNs_{0};
    std::atomic<bool> waiting_{false};  // the watchdog waits for a request
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread watchdog_;
};

// The period the environment asks for; 0 when it names none.
int periodFromEnvironment() {
    const char* text = std::getenv("QUILLORA_AUDIO_PERIOD");
    const int asked = text ? std::atoi(text) : 0;
    return asked > 0 ? std::clamp(asked, 16, 8192) : 0;
}

// The period asked of `driver` (SDL's name for it) unless the user asks for another.
int defaultPeriodFor(const std::string& driver) {
    if (driver == "pulseaudio") return kPulseDefaultPeriod;
    return driver == "pipewire" ? kPipeWireDefaultPeriod : kDefaultPeriod;
}

}  // namespace

std::unique_ptr<Device> openDefaultDevice() { return openDefaultDevice(periodFromEnvironment()); }

std::unique_ptr<Device> openDefaultDevice(int periodFrames) {
    // SDL asks PulseAudio for a buffer of a single period, which runs dry at the slightest delay
    // and clicks. kDefaultBufferMs keeps the stream fed; the mixer's own period, and so the wait
    // for the next block, stays as it is. A value the user has set is kept.
    const bool userBuffer = std::getenv("PULSE_LATENCY_MSEC") != nullptr;
    const int lowestBufferMs = bufferMsFromEnvironment();
    auto root = std::make_unique<AudioRoot>();
    if (!root->ok() || SDL_GetNumAudioDevices(0) == 0) return nullptr;
    const std::string driver = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "";
    if (periodFrames <= 0) periodFrames = defaultPeriodFor(driver);
    // SDL's other drivers may reach PulseAudio too (ALSA's default device may be its plugin), and
    // their client library reads the buffer from the environment.
    if (driver != "pulseaudio") setenv("PULSE_LATENCY_MSEC", std::to_string(kDefaultBufferMs).c_str(), 0);
    // A buffer the user has set holds at every start; otherwise the one this machine last needed.
    const std::string memoryPath = userBuffer || driver != "pulseaudio" ? std::string() : bufferMemoryPath();
    int bufferMs = lowestBufferMs;
    if (const auto remembered = rememberedBufferMs(memoryPath, kDefaultBufferMs + 1, kMaxBufferMs)) {
        bufferMs = *remembered;
        std::fprintf(stderr, "quillora: the sound output starts with the %d ms buffer it needed last time\n",
                     *remembered);
    }
    auto target = std::make_unique<CallbackTarget>();
    SDL_AudioSpec have{};
    constexpr int kAllowed = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE;
    bool byEnvironment = userBuffer || driver != "pulseaudio";
    SDL_AudioDeviceID id = openStream(kPreferredRate, periodFrames, bufferMs, !byEnvironment, target.get(), kAllowed, &have);
    if (id != 0 && !byEnvironment && !target->pulse) {
        // SDL reached PulseAudio without the program seeing its stream, which has SDL's single
        // period of buffer: a stream with the buffer through the environment instead.
        SDL_CloseAudioDevice(id);
        setBufferEnvironment(bufferMs);
        byEnvironment = true;
        id = openStream(kPreferredRate, periodFrames, bufferMs, false, target.get(), kAllowed, &have);
    }
    if (id == 0) return nullptr;
    target->gaps.setRate(have.freq);  // the stream is still paused: no callback runs yet
    auto clock = std::make_unique<detail::FrameClock>(have.freq, have.samples);
    target->clock = clock.get();
    auto impl = std::make_unique<Device::Impl>();
    impl->engine = std::make_shared<detail::Engine>(have.freq, have.samples, std::move(clock));
    target->engine = impl->engine.get();
    auto device = std::make_unique<SdlDevice>(std::move(impl), std::move(root), id, std::move(target), bufferMs,
                                              byEnvironment, lowestBufferMs, memoryPath);
    SDL_PauseAudioDevice(id, 0);
    return device;
}

}  // namespace audio
