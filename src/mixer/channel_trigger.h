#pragma once
// The channel trigger: the one way a channel plays, whether a click on its "T", a step of the loop
// or a step of an export plays it. With Random Pan on, the channel first takes a pan drawn from the
// random source (the sound it still plays moves there at once); then a new buffer of its sample
// replaces the sounding one, takes the channel's volume and pan, and plays once.
#include <QString>
#include <cstdint>
#include <functional>

#include "audio/audio_service.h"
#include "random_source.h"
#include "sound/dx7sound.h"

namespace mixer {

// What a trigger reads of a channel.
struct ChannelSettings {
    QString sample;  // the selected sample's name; empty for none
    uint8_t volume = 75;
    uint8_t pan = 50;
    bool randomPan = false;
};

// Random Pan's draw: a pan of 0..100, the number in [0, 1) scaled and rounded half to even (the
// default rounding mode: 12.5 gives 12, 87.5 gives 88).
uint8_t drawPan(RandomSource& random);

class ChannelTrigger {
public:
    // The trigger plays on `sound`'s slots and draws Random Pan from `random`; both outlive it.
    ChannelTrigger(DX7Sound& sound, RandomSource& random) : sound_(sound), random_(random) {}

    // Plays channel `channel` with `settings`, its sound placed at `at` (none: the next block).
    // `showPan` is told a pan drawn for Random Pan before anything sounds, and must put it on the
    // channel's sounding slot at once (the window's pan slider does so through its change handler).
    void fire(int16_t channel, const ChannelSettings& settings, const std::function<void(uint8_t pan)>& showPan,
              const audio::EventTime& at = {});

private:
    DX7Sound& sound_;
    RandomSource& random_;
};

}  // namespace mixer
