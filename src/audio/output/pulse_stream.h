#pragma once
// The program's PulseAudio stream, and what it wants of it beyond a plain stream:
//
// - The buffer the program chooses (a few milliseconds, or what the machine needed last time).
// - No prebuffering after an underrun, on PulseAudio itself. By default a stream that ran dry
//   waits until its buffer is full again before it plays on, and everything after it sounds later;
//   without it the stream plays on in its place. (PipeWire's PulseAudio server does the opposite:
//   there a stream without prebuffering may move by a whole cycle after an underrun, and one with
//   it keeps its place.)
// - A longer buffer on the running stream. Reopening the stream makes a new timeline, a later one
//   by the larger buffer, and that moves the loop; asking the running stream for the longer buffer
//   keeps its timeline.
// - Live sounds that do not wait for that buffer (see pulseUnplayedFrames()).
//
// A user's PULSE_LATENCY_MSEC is applied by the client library itself, to the connect and to every
// later change of the buffer, over what the program asks for.

#include <atomic>
#include <chrono>
#include <cstdint>

struct pa_context;
struct pa_stream;

namespace audio::detail {

// Connects `stream` for playback on the server's default sink with a buffer of `bufferMs` in all
// (the server splits it between the sink and the stream), with prebuffering, and with the timing
// updates that tell how much of what was written is not yet played (see pulseUnplayedFrames()).
// The caller holds the stream's main loop. False when the request could not be sent.
bool connectPulsePlayback(pa_stream* stream, int bufferMs);

// What serves a stream, once the server has said (see askPulseServer).
enum class PulseServer { Unknown, PulseAudio, Other };

struct PulseServerAnswer {
    std::atomic<PulseServer> kind{PulseServer::Unknown};
    // Called with `user` once `kind` is set, in the context's main loop (or at once, in the
    // caller, when the question cannot be sent).
    void (*heard)(void* user) = nullptr;
    void* user = nullptr;
};

// Asks the server `context` is connected to for its name: `answer->kind` becomes PulseAudio or
// Other as the reply comes (in the context's main loop), Other at once when the question cannot be
// sent. The calls below and this one only on the thread that runs the main loop, or with its lock
// held. `answer` must outlive the context.
void askPulseServer(pa_context* context, PulseServerAnswer* answer);

// Asks the server for a buffer of `bufferMs` on `stream`, with prebuffering after an underrun or,
// with `playOn`, without. False when the request could not be sent.
bool askPulseBuffer(pa_stream* stream, int bufferMs, bool playOn);

// Live sounds on a longer buffer. A sound that has no moment to honour (a click on "T") would wait
// for the whole buffer ahead of it; the frames written to the stream that the server has not played
// yet can still be written anew, and the sound starts among them instead (see
// RealtimeMixer::setRewritableFrom()). The stream is connected with timing updates for this.

// How far back frames written to a stream can be written anew: PulseAudio takes back what a sink
// of dynamic latency (one that mixes ahead on a timer, as for sound cards and the null sink) has
// already mixed, by rewinding it; elsewhere (PipeWire's server, a sink of fixed latency such as a
// Bluetooth one) only what is still in the stream's own queue can be.
enum class PulseRewrite { Unknown, UpToPlayed, QueueOnly };

// Asks the server of `stream` what kind of sink plays it: `answer` becomes UpToPlayed (a sink of
// dynamic latency) or QueueOnly as the reply comes, QueueOnly at once when the question cannot be
// sent. Calls as for askPulseServer(). Only PulseAudio itself rewinds a sink for a client's write:
// on another server the answer does not count.
void askPulseRewrite(pa_stream* stream, std::atomic<PulseRewrite>* answer);

// What the program knows of a stream's timing reports (the thread that runs its main loop only).
struct PulseTiming {
    bool asked = false;                               // a report is on its way ...
    std::chrono::steady_clock::time_point askedAt{};  // ... asked for then
    // When the latest report that came was asked for: the server made it after that.
    std::chrono::steady_clock::time_point reportAskedAt{};
    // How long the reports take to come, from the question to the answer: the longest of the recent
    // ones, forgotten a little with each answer (after some 64 answers, about a second of play, a
    // slow one counts for a third). A write takes about as long to reach the sink's thread (through
    // the same two threads of the server), and a sink whose thread runs that late has played up to
    // that much more than its report says. Zero before the first answer.
    std::chrono::steady_clock::duration slowest{};
    // Called with `user` as each report asked for comes, once the fields above say so.
    void (*answered)(void* user) = nullptr;
    void* user = nullptr;
};

// Asks the server of `stream` for a new timing report when the last is getting old and none is on
// its way. Calls as for askPulseServer(); `timing` must outlive the stream.
void refreshPulseTiming(pa_stream* stream, PulseTiming* timing);
// The same, however new the last report is: for a stream that waits for the first report to say
// it plays.
void askPulseTiming(pa_stream* stream, PulseTiming* timing);

// Frames written to `stream` that are not yet played and can still be written anew, by the server's
// latest timing report carried on to now; -1 when that is not known (no recent report, one made
// while the stream did not play, one the writes since have spoilt, or `how` still Unknown).
int64_t pulseUnplayedFrames(pa_stream* stream, PulseRewrite how);

// Whether `stream` carries float stereo at `rate`, just as the mix is rendered: then every frame the
// program renders is one frame written, in order.
bool pulseCarriesFloatStereo(pa_stream* stream, int rate);

// Writes `frames` frames of float stereo over the last ones written to `stream`, which must carry
// the mix as it is rendered (see pulseCarriesFloatStereo()). False when the write failed.
bool rewritePulseFrames(pa_stream* stream, const float* data, int frames);

}  // namespace audio::detail
