/*
 * Settles the pan of a trigger, then starts the sample on the channel's slot.
 */
#include "channel_trigger.h"

#include <cmath>

namespace mixer {

uint8_t drawPan(RandomSource& random) { return static_cast<uint8_t>(std::nearbyint(random.Rnd() * 100.0)); }

void ChannelTrigger::fire(int16_t channel, const ChannelSettings& settings,
                          const std::function<void(uint8_t pan)>& showPan, const audio::EventTime& at) {
    uint8_t pan = settings.pan;
    if (settings.randomPan) {
        // Drawn only with Random Pan on, so other triggers leave the random sequence where it is.
        pan = drawPan(random_);
        showPan(pan);
    }
    sound_.TriggerSlot(channel, settings.sample, settings.volume, pan, 0, at);
}

}  // namespace mixer
