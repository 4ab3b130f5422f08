#pragma once
// The device that plays to a sound server, and the holder the sound engine keeps while it uses one.
#include <memory>

#include "audio/device.h"

namespace audio {

// What the sound engine holds for as long as it uses a device. The output keeps no process-wide
// state of its own any more (each device has its own connection to its server); the holder stays
// so that the sound engine's start and end stay as they are.
class AudioRoot {
public:
    AudioRoot();
    ~AudioRoot();
    AudioRoot(const AudioRoot&) = delete;
    AudioRoot& operator=(const AudioRoot&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// Opens the output on the sound server chosen at start: JACK when a JACK server runs, else PipeWire
// when the session runs it, else PulseAudio, else ALSA's default device; setAudioBackend() or the environment variable
// QUILLORA_AUDIO names one instead. nullptr when the server does not answer or refuses a
// stream. The period asked for is 64 frames on PulseAudio (its server buffer is asked for apart)
// and a quantum of 256 on PipeWire; JACK's is the server's own. The environment variable QUILLORA_AUDIO_PERIOD names
// another (a knob for measuring timing at other periods); a period of 0 or less asks for the default.
std::unique_ptr<Device> openDefaultDevice();
std::unique_ptr<Device> openDefaultDevice(int periodFrames);

}  // namespace audio
