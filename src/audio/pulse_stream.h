#pragma once
// The PulseAudio stream under SDL's PulseAudio driver. SDL makes and feeds the stream itself, asks
// for a server buffer of a single period and tells the program nothing of the stream. The program
// wants three things of it that SDL does not ask for:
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
//
// SDL's driver reaches PulseAudio through the client library linked into SDL, so the program's own
// pa_stream_connect_playback, found first, sees every stream it connects, gives it the buffer
// asked for with setNextPulseBuffer() and passes the call on. Where SDL reaches the library
// otherwise, no stream is seen (takeConnectedPulseStream() gives null) and the buffer has to be
// given through PULSE_LATENCY_MSEC instead, which the client library reads at every connect and
// every later change of the buffer (and which then overrides all of the above).

#include <atomic>

struct pa_stream;

namespace audio::detail {

// The buffer, in milliseconds, that the next playback stream connected on the calling thread is
// given (0: what the caller asks for). SDL connects a device's stream on the thread that opens the
// device, before SDL_OpenAudioDevice returns.
void setNextPulseBuffer(int bufferMs);

// The playback stream connected last on the calling thread, once (then null again).
pa_stream* takeConnectedPulseStream();

// What serves a stream, once the server has said (see askPulseServer).
enum class PulseServer { Unknown, PulseAudio, Other };

// Asks the server behind `stream` for its name: `answer` becomes PulseAudio or Other as the reply
// comes (in the stream's main loop), Other at once when the question cannot be sent. The calls
// below and this one only on the thread that runs the stream's main loop: for SDL's PulseAudio
// driver, its audio thread, as in the audio callback. `answer` must outlive the stream.
void askPulseServer(pa_stream* stream, std::atomic<PulseServer>* answer);

// Asks the server for a buffer of `bufferMs` on `stream`, with prebuffering after an underrun or,
// with `playOn`, without. False when the request could not be sent.
bool askPulseBuffer(pa_stream* stream, int bufferMs, bool playOn);

}  // namespace audio::detail
