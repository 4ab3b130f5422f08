#pragma once
// The PulseAudio stream under SDL's PulseAudio driver. SDL makes and feeds the stream itself and
// tells the program nothing of it; two things the program wants of it SDL does not ask for:
//
// - No prebuffering after an underrun. By default a stream that ran dry waits until its buffer is
//   full again before it plays on, so that every later frame sounds later by the silence: the loop
//   moves. Without it the stream plays on on the server's clock, and what came too late is
//   skipped: the loop keeps its place and loses only what could not be heard in time.
// - A longer buffer on the running stream. Reopening the stream makes a new timeline, a later one
//   by the larger buffer, and that moves the loop; asking the running stream for the longer buffer
//   keeps its timeline.
//
// SDL's driver reaches PulseAudio through the client library linked into SDL, so the program's own
// pa_stream_connect_playback, found first, sees every stream it connects (and passes the call on).
// Where SDL reaches the library otherwise, or another driver runs, no stream is seen, and the
// output does without (reopening to grow, as before).

struct pa_stream;

namespace audio::detail {

// The playback stream connected last on the calling thread, once (then null again). SDL connects a
// device's stream on the thread that opens the device, before SDL_OpenAudioDevice returns.
pa_stream* takeConnectedPulseStream();

// Asks the server for a buffer of `bufferMs` on `stream`, played on without prebuffering. Only on
// the thread that runs the stream's main loop: for SDL's PulseAudio driver, its audio thread, as
// in the audio callback. False when the request could not be sent.
bool askPulseBuffer(pa_stream* stream, int bufferMs);

}  // namespace audio::detail
