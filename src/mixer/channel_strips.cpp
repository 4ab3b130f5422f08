/*
 * Connects the mixer controls to the sound. A trigger gathers a channel's settings from the window
 * and hands them to ChannelTrigger, while the slider handlers act on the channel's slot directly.
 * Normal Pan and the master only move the channel sliders, whose own handlers then pass on the
 * values.
 */
#include "channel_strips.h"

#include "sound/dx7sound.h"

namespace mixer {

// The window is the QObject parent and so deletes this object; the sound and the random source are
// only referred to and must outlive it.
ChannelStrips::ChannelStrips(ui::Matrix& window, DX7Sound& sound, RandomSource& random)
    : QObject(&window), m_(window), sound_(sound), trigger_(sound, random) {
    for (const int16_t c : ui::Matrix::Channels) {
        connect(m_.cmdBuffer[c], &QPushButton::clicked, this, [this, c] { cmdBuffer_Click(c); });
        connect(m_.hsbVolume[c], &ui::ScrollBar::Change, this, [this, c] { hsbVolume_Change(c); });
        connect(m_.hsbPan[c], &ui::ScrollBar::Change, this, [this, c] { hsbPan_Change(c); });
    }
    connect(m_.Option2, &QPushButton::clicked, this, &ChannelStrips::Option2_Click);
    connect(m_.VScroll1, &ui::ScrollBar::Change, this, &ChannelStrips::VScroll1_Change);
    connect(m_.VScroll1, &ui::ScrollBar::Scroll, this, &ChannelStrips::VScroll1_Scroll);
}

void ChannelStrips::cmdBuffer_Click(int16_t index, const audio::EventTime& due, int volume) {
    // A volume of 0 counts as given and plays at level 0; only a negative one reads the slider.
    // The pan read here is the one before any draw, so fire() passes a drawn pan on itself.
    const ChannelSettings settings{m_.List1[index]->Text(),
                                   static_cast<uint8_t>(volume >= 0 ? volume : m_.hsbVolume[index]->Value()),
                                   static_cast<uint8_t>(m_.hsbPan[index]->Value()), m_.Option1->Value()};
    // A drawn pan moves the slider, which runs hsbPan_Change at once.
    trigger_.fire(
        index, settings, [this, index](uint8_t pan) { m_.hsbPan[index]->setValue(pan); }, due);
}

void ChannelStrips::hsbVolume_Change(int16_t index) {
    sound_.SetSlotVolume(index, static_cast<uint8_t>(m_.hsbVolume[index]->Value()));
}

void ChannelStrips::hsbPan_Change(int16_t index) {
    sound_.SetSlotPan(index, static_cast<uint8_t>(m_.hsbPan[index]->Value()));
}

void ChannelStrips::Option2_Click() {
    for (const int16_t c : ui::Matrix::Channels) m_.hsbPan[c]->setValue(50);  // each runs hsbPan_Change
}

void ChannelStrips::copyMasterToChannels() {
    for (const int16_t c : ui::Matrix::Channels) m_.hsbVolume[c]->setValue(m_.VScroll1->Value());
}

void ChannelStrips::VScroll1_Change() { copyMasterToChannels(); }
void ChannelStrips::VScroll1_Scroll() { copyMasterToChannels(); }

}  // namespace mixer
