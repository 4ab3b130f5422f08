#pragma once
// Which sound server the session's PulseAudio socket leads to. A desktop that runs PipeWire (as
// Debian 12's GNOME does) serves PulseAudio clients through pipewire-pulse, which keeps a quantum's
// worth of sound and more whatever buffer the client asks for: a click takes about 25 ms to be
// heard that way, against about 10 ms through SDL's own PipeWire driver. The output therefore
// prefers that driver where PipeWire answers the PulseAudio socket.
#include <string>

namespace audio {

// The local socket a PulseAudio client of this session connects to: the one PULSE_SERVER names
// ("unix:PATH" or a bare path), else PULSE_RUNTIME_PATH/native, else XDG_RUNTIME_DIR/pulse/native.
// Empty when PULSE_SERVER names anything else (a list, a host).
std::string pulseSocketPath();

// Whether the process listening on `socketPath` is PipeWire (its name begins with "pipewire").
// False when nothing listens there or its process cannot be told.
bool servedByPipeWire(const std::string& socketPath);

// The SDL audio driver to try before SDL's own choice: "pipewire" where the session's PulseAudio
// socket is PipeWire's and the user has named no driver (SDL_AUDIODRIVER); otherwise empty.
std::string preferredAudioDriver();

}  // namespace audio
