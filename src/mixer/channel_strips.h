#pragma once
// The channel strips and the mixer controls: each strip's "T" plays its selected sample at its
// volume and pan, the sliders act on the sounding slot, the master moves all volumes, "Normal Pan"
// centres all pans and "Random Pan" gives a channel a new pan at each trigger.
#include <QObject>
#include <cstdint>

#include "audio/audio_service.h"
#include "channel_trigger.h"
#include "random_source.h"
#include "sound/dx7sound.h"
#include "ui/matrix.h"

namespace mixer {

class ChannelStrips : public QObject {
    Q_OBJECT
public:
    // Random Pan draws from `random`.
    ChannelStrips(ui::Matrix& window, DX7Sound& sound, RandomSource& random);

    // The channel's trigger; a step of the loop passes the moment it was due, a click none.
    // `volume` 0..100 plays at that level instead of the slider's (a MIDI note's velocity).
    void cmdBuffer_Click(int16_t index, const audio::EventTime& due = {}, int volume = -1);
    void hsbVolume_Change(int16_t index);
    void hsbPan_Change(int16_t index);
    void Option2_Click();
    void VScroll1_Change();
    void VScroll1_Scroll();

private:
    void copyMasterToChannels();
    ui::Matrix& m_;
    DX7Sound& sound_;
    ChannelTrigger trigger_;
};

}  // namespace mixer
