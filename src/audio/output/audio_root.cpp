#include <SDL.h>

#include "audio/audio_service.h"

namespace audio {

AudioRoot::AudioRoot() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The name a desktop's sound settings show for the program's stream, whichever driver SDL
    // uses (its PipeWire driver would say "SDL Application").
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "quillora");
    ok_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

AudioRoot::~AudioRoot() {
    if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace audio
