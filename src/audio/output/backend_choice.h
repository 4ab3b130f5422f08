#pragma once
// Which sound server the output opens on.
#include <string>
#include <vector>

namespace audio {

// The backends the user may name, for --audio and QUILLORA_AUDIO: "jack", "pipewire", "pulse",
// "alsa", and "dummy"
// (no server: a timer pulls the mix in real time, for tests).
std::vector<std::string> audioBackendNames();
// Chooses the backend by name for every device opened from now on, over QUILLORA_AUDIO; an empty
// name goes back to the environment's choice. False (and nothing changed) for an unknown name.
bool setAudioBackend(const std::string& name);

}  // namespace audio
