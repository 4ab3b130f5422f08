// The output on PipeWire, through its own API: a pw_stream named "Quillora" that the session
// manager links to the default sink, float stereo at the mix's rate (PipeWire converts to the
// graph's), asking for a quantum of the period. The graph's real-time thread fills the stream's
// buffers straight from the mix (PW_STREAM_FLAG_RT_PROCESS): nothing is allocated or locked there.
//
// Each block is timed by the graph's own report (pw_stream_get_time_n()): when the cycle began and
// where the driver's clock stands, rather than when the thread got round to it. A cycle that comes
// late then shows as late to the frame clock, which keeps the loop on its grid, where the time the
// thread woke would have blurred it.
//
// Closing for quiet deactivates the stream: the graph no longer runs it, so neither the server nor
// the program works for it, but it stays linked with its format agreed, and the next sound takes it
// up again within a cycle of the graph (a new stream takes several milliseconds to be made, linked
// by the session manager and agreed on). The connection to the server stays throughout. The server
// going away is seen on the connection, and the output opens a new one once it is back.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "audio/output/backend.h"

namespace audio::detail {
namespace {

// How long a new stream may take to be linked and to agree on its format.
constexpr int kOpenWaitSeconds = 3;

void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

class PipeWireBackend : public OutputBackend {
public:
    PipeWireBackend() { initOnce(); }
    ~PipeWireBackend() override { disconnect(); }
    const char* name() const override { return "pipewire"; }

    bool connect() override {
        disconnect();
        loop_ = pw_thread_loop_new("quillora-pipewire", nullptr);
        if (!loop_) return false;
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_ || pw_thread_loop_start(loop_) < 0) {
            disconnect();
            return false;
        }
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_) {
            lost_.store(false, std::memory_order_relaxed);
            coreEvents_.version = PW_VERSION_CORE_EVENTS;
            coreEvents_.error = &PipeWireBackend::coreError;
            pw_core_add_listener(core_, &coreListener_, &coreEvents_, this);
        }
        pw_thread_loop_unlock(loop_);
        if (!core_) {
            disconnect();
            return false;
        }
        return true;
    }

    bool open(const StreamFormat& want, StreamFeed* feed, StreamFormat* got) override {
        if (paused_ && !lost() && feed == feed_ && want.rate == format_.rate && want.period == format_.period) {
            // The stream kept while quiet: start() activates it again.
            paused_ = false;
            *got = StreamFormat{want.rate, want.period, 0};
            return true;
        }
        close();
        if (!loop_ || lost()) return false;
        feed_ = feed;
        format_ = want;
        pw_thread_loop_lock(loop_);
        const std::string latency = std::to_string(want.period) + "/" + std::to_string(want.rate);
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME,
            "Quillora", PW_KEY_NODE_NAME, "Quillora", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
        stream_ = pw_stream_new(core_, "Quillora", props);
        bool ok = false;
        if (stream_) {
            streamEvents_ = {};
            streamEvents_.version = PW_VERSION_STREAM_EVENTS;
            streamEvents_.state_changed = &PipeWireBackend::stateChanged;
            streamEvents_.process = &PipeWireBackend::process;
            pw_stream_add_listener(stream_, &streamListener_, &streamEvents_, this);
            uint8_t storage[1024];
            spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
            spa_audio_info_raw info{};
            info.format = SPA_AUDIO_FORMAT_F32;
            info.rate = static_cast<uint32_t>(want.rate);
            info.channels = 2;
            info.position[0] = SPA_AUDIO_CHANNEL_FL;
            info.position[1] = SPA_AUDIO_CHANNEL_FR;
            const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
            const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                            PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE);
            if (pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kOpenWaitSeconds);
                pw_stream_state state;
                while ((state = pw_stream_get_state(stream_, nullptr)) == PW_STREAM_STATE_CONNECTING && !lost() &&
                       std::chrono::steady_clock::now() < deadline)
                    pw_thread_loop_timed_wait(loop_, 1);
                ok = (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) && !lost();
            }
        }
        if (!ok) dropStream();
        pw_thread_loop_unlock(loop_);
        if (ok) *got = StreamFormat{want.rate, want.period, 0};
        return ok;
    }

    void start() override {
        if (!loop_) return;
        pw_thread_loop_lock(loop_);
        if (stream_) {
            running_.store(true, std::memory_order_release);
            pw_stream_set_active(stream_, true);
        }
        pw_thread_loop_unlock(loop_);
    }

    void close() override {
        if (!loop_) return;
        pw_thread_loop_lock(loop_);
        dropStream();
        pw_thread_loop_unlock(loop_);
    }

    void pause() override {
        if (!loop_) return;
        pw_thread_loop_lock(loop_);
        if (stream_) {
            running_.store(false, std::memory_order_seq_cst);
            pw_stream_set_active(stream_, false);
            paused_ = true;
        }
        pw_thread_loop_unlock(loop_);
        // A cycle under way when the stream was deactivated may still be pulling a block.
        while (pulling_.load(std::memory_order_seq_cst)) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

    bool lost() const override { return lost_.load(std::memory_order_acquire); }

private:
    static void coreError(void* user, uint32_t id, int, int res, const char*) {
        // The connection itself failed: the server has gone.
        if (id == PW_ID_CORE && res == -EPIPE) static_cast<PipeWireBackend*>(user)->lost_.store(true);
        pw_thread_loop_signal(static_cast<PipeWireBackend*>(user)->loop_, false);
    }

    static void stateChanged(void* user, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<PipeWireBackend*>(user);
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) self->lost_.store(true);
        pw_thread_loop_signal(self->loop_, false);
    }

    // The graph's real-time thread, once a cycle.
    static void process(void* user) {
        auto* self = static_cast<PipeWireBackend*>(user);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
        if (!buffer) return;
        spa_data& data = buffer->buffer->datas[0];
        auto* out = static_cast<float*>(data.data);
        constexpr uint32_t stride = 2 * sizeof(float);
        uint32_t frames = out ? data.maxsize / stride : 0;
        if (buffer->requested > 0 && buffer->requested < frames) frames = static_cast<uint32_t>(buffer->requested);
        // Paired with pause(): either this sees the stream stopped, or pause() sees it pulling.
        self->pulling_.store(true, std::memory_order_seq_cst);
        if (frames > 0 && self->running_.load(std::memory_order_seq_cst)) {
            // The cycle's start by the graph's report, where it is this cycle's: the time the
            // thread woke would add its own lateness.
            auto arrived = Clock::now();
            int64_t serverFrame = -1;
            pw_time time{};
            if (pw_stream_get_time_n(self->stream_, &time, sizeof(time)) == 0 && time.now > 0) {
                const Clock::time_point cycle{std::chrono::nanoseconds(time.now)};
                const bool onCycle = cycle <= arrived && arrived - cycle < std::chrono::milliseconds(20);
                if (onCycle) arrived = cycle;
                serverFrame = static_cast<int64_t>(time.ticks);
                // The cycle's buffer reaches the device the graph's delay (in ticks of the graph's
                // rate) after the cycle began, and what the stream's resampler holds after that.
                int64_t latencyNs = -1;
                if (onCycle && time.rate.denom > 0 && time.delay >= 0) {
                    const double seconds = static_cast<double>(time.delay) * time.rate.num / time.rate.denom +
                                           static_cast<double>(time.buffered) / std::max(self->format_.rate, 1);
                    latencyNs = static_cast<int64_t>(seconds * 1e9);
                }
                self->feed_->serverLatencyNs.store(latencyNs, std::memory_order_relaxed);
            }
            self->feed_->pull(out, static_cast<int>(frames), arrived, false, serverFrame);
        } else if (out) {
            std::fill_n(out, frames * 2, 0.0f);
        }
        self->pulling_.store(false, std::memory_order_release);
        data.chunk->offset = 0;
        data.chunk->stride = stride;
        data.chunk->size = frames * stride;
        pw_stream_queue_buffer(self->stream_, buffer);
    }

    // With the loop's lock held. Once the stream is destroyed its process callback no longer runs.
    void dropStream() {
        running_.store(false, std::memory_order_release);
        paused_ = false;
        if (!stream_) return;
        spa_hook_remove(&streamListener_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }

    void disconnect() {
        if (!loop_) return;
        pw_thread_loop_lock(loop_);
        dropStream();
        if (core_) {
            spa_hook_remove(&coreListener_);
            pw_core_disconnect(core_);
            core_ = nullptr;
        }
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        if (context_) pw_context_destroy(context_);
        context_ = nullptr;
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
    }

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    spa_hook coreListener_{};
    pw_core_events coreEvents_{};
    pw_stream* stream_ = nullptr;
    spa_hook streamListener_{};
    pw_stream_events streamEvents_{};
    StreamFeed* feed_ = nullptr;
    StreamFormat format_;
    std::atomic<bool> running_{false};
    std::atomic<bool> pulling_{false};  // the graph's thread is in process()
    bool paused_ = false;               // the stream is kept, inactive, while quiet
    std::atomic<bool> lost_{false};
};

}  // namespace

std::unique_ptr<OutputBackend> makePipeWireBackend() { return std::make_unique<PipeWireBackend>(); }

}  // namespace audio::detail
