/*
 * Brings SDL's audio subsystem up for an object's lifetime, remembering whether that worked.
 */
#include <SDL.h>

#include "audio_service.h"

namespace audio {

AudioRoot::AudioRoot() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    ok_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

AudioRoot::~AudioRoot() {
    if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace audio
