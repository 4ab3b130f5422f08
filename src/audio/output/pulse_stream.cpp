#include "audio/output/pulse_stream.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstring>

namespace audio::detail {
namespace {

// `bufferMs` in all (the server keeps part of it in the sink), with the server's prebuffering or,
// with `playOn`, none.
pa_buffer_attr bufferOf(const pa_sample_spec& format, int bufferMs, bool playOn) {
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength =
        static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(bufferMs) * PA_USEC_PER_MSEC, &format));
    attr.prebuf = playOn ? 0 : static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    return attr;
}

}  // namespace

bool connectPulsePlayback(pa_stream* stream, int bufferMs) {
    const pa_sample_spec* format = stream ? pa_stream_get_sample_spec(stream) : nullptr;
    if (!format || !pa_sample_spec_valid(format) || bufferMs <= 0) return false;
    const pa_buffer_attr attr = bufferOf(*format, bufferMs, false);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING);
    return pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) == 0;
}

namespace {
void settle(PulseServerAnswer* answer, PulseServer kind) {
    answer->kind.store(kind);
    if (answer->heard) answer->heard(answer->user);
}
}  // namespace

void askPulseServer(pa_context* context, PulseServerAnswer* answer) {
    const auto heard = [](pa_context*, const pa_server_info* info, void* user) {
        // PulseAudio calls itself "pulseaudio"; PipeWire's server "PulseAudio (on PipeWire ...)".
        const bool pulse = info && info->server_name && std::strcmp(info->server_name, "pulseaudio") == 0;
        settle(static_cast<PulseServerAnswer*>(user), pulse ? PulseServer::PulseAudio : PulseServer::Other);
    };
    pa_operation* operation = context ? pa_context_get_server_info(context, heard, answer) : nullptr;
    if (!operation) {
        settle(answer, PulseServer::Other);
        return;
    }
    pa_operation_unref(operation);
}

bool askPulseBuffer(pa_stream* stream, int bufferMs, bool playOn) {
    if (!stream || bufferMs <= 0 || pa_stream_get_state(stream) != PA_STREAM_READY) return false;
    const pa_sample_spec* format = pa_stream_get_sample_spec(stream);
    if (!format || !pa_sample_spec_valid(format)) return false;
    const pa_buffer_attr attr = bufferOf(*format, bufferMs, playOn);
    pa_operation* operation = pa_stream_set_buffer_attr(stream, &attr, nullptr, nullptr);
    if (!operation) return false;
    pa_operation_unref(operation);
    return true;
}

void askPulseRewrite(pa_stream* stream, std::atomic<PulseRewrite>* answer) {
    pa_context* context = stream ? pa_stream_get_context(stream) : nullptr;
    const auto heard = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* result = static_cast<std::atomic<PulseRewrite>*>(user);
        if (info && eol == 0) {
            result->store(info->flags & PA_SINK_DYNAMIC_LATENCY ? PulseRewrite::UpToPlayed : PulseRewrite::QueueOnly);
        } else if (eol < 0) {
            result->store(PulseRewrite::QueueOnly);
        }
    };
    const uint32_t sink = stream ? pa_stream_get_device_index(stream) : PA_INVALID_INDEX;
    pa_operation* operation =
        context && sink != PA_INVALID_INDEX ? pa_context_get_sink_info_by_index(context, sink, heard, answer) : nullptr;
    if (!operation) {
        answer->store(PulseRewrite::QueueOnly);
        return;
    }
    pa_operation_unref(operation);
}

namespace {
// A timing report is carried on from when it was made as if the stream had played on since; one
// made before the stream started, or before it ran dry, would put what was played too early. So
// only a recent one counts, one that says the stream plays, and a new one is asked for well before
// the last gets too old.
constexpr pa_usec_t kTimingFreshUsec = 40 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kTimingRefreshUsec = 15 * PA_USEC_PER_MSEC;
// How much of the slowest answer each answer forgets (see PulseTiming::slowest): a loaded machine
// holds the server's threads back again and again, not once.
constexpr int kSlowestForgets = 64;

void noteRoundTrip(PulseTiming* timing, std::chrono::steady_clock::time_point now) {
    const auto took = now - timing->askedAt;
    timing->slowest = std::max(took, timing->slowest - timing->slowest / kSlowestForgets);
}
}  // namespace

void refreshPulseTiming(pa_stream* stream, PulseTiming* timing) {
    if (!stream || timing->asked) return;
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    if (info && pa_timeval_age(&info->timestamp) < kTimingRefreshUsec) return;
    askPulseTiming(stream, timing);
}

void askPulseTiming(pa_stream* stream, PulseTiming* timing) {
    if (!stream || timing->asked) return;
    const auto answered = [](pa_stream*, int success, void* user) {
        auto* t = static_cast<PulseTiming*>(user);
        t->asked = false;
        noteRoundTrip(t, std::chrono::steady_clock::now());
        if (success) t->reportAskedAt = t->askedAt;
        if (t->answered) t->answered(t->user);
    };
    pa_operation* operation = pa_stream_update_timing_info(stream, answered, timing);
    if (!operation) return;
    timing->asked = true;
    timing->askedAt = std::chrono::steady_clock::now();
    pa_operation_unref(operation);
}

int64_t pulseUnplayedFrames(pa_stream* stream, PulseRewrite how) {
    const pa_sample_spec* format = stream ? pa_stream_get_sample_spec(stream) : nullptr;
    if (!format || !pa_sample_spec_valid(format) || how == PulseRewrite::Unknown) return -1;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!timing || !timing->playing || pa_timeval_age(&timing->timestamp) >= kTimingFreshUsec) return -1;
    if (how == PulseRewrite::UpToPlayed) {
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream, &latency, &negative) != 0) return -1;
        return negative ? 0 : static_cast<int64_t>(latency * format->rate / PA_USEC_PER_SEC);
    }
    if (timing->write_index_corrupt || timing->read_index_corrupt) return -1;
    const int64_t frameBytes = static_cast<int64_t>(pa_frame_size(format));
    int64_t queued = (timing->write_index - timing->read_index) / frameBytes;
    queued -= static_cast<int64_t>(pa_timeval_age(&timing->timestamp) * format->rate / PA_USEC_PER_SEC);
    // The server takes the queue a cycle at a time, not smoothly as the report is carried on: up to
    // a cycle more may be gone. Its requests come a cycle at a time too.
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream);
    if (!attr) return -1;
    queued -= static_cast<int64_t>(attr->minreq) / frameBytes;
    return std::max<int64_t>(queued, 0);
}

bool pulseCarriesFloatStereo(pa_stream* stream, int rate) {
    const pa_sample_spec* format = stream ? pa_stream_get_sample_spec(stream) : nullptr;
    return format && format->format == PA_SAMPLE_FLOAT32NE && format->channels == 2 &&
           static_cast<int>(format->rate) == rate;
}

bool rewritePulseFrames(pa_stream* stream, const float* data, int frames) {
    const std::size_t bytes = sizeof(float) * 2 * static_cast<std::size_t>(frames);
    return pa_stream_write(stream, data, bytes, nullptr, -static_cast<int64_t>(bytes), PA_SEEK_RELATIVE) == 0;
}

}  // namespace audio::detail
