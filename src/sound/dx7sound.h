#pragma once
// DX7Sound: the program's one link to the audio service. The device, the sample folder, the pool of
// sound slots, loading a sample into a slot, the level mappings and the two ways of playing a slot.
// Everything here runs on the GUI thread.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio/audio_service.h"

namespace DX7Sound {

struct SoundSlot {
    bool Loaded = false;
    std::unique_ptr<audio::SoundBuffer> Buffer;
};

// Module state, for the whole run.
extern std::unique_ptr<audio::AudioRoot> DirectXRoot;  // the audio subsystem, once started
extern std::unique_ptr<audio::Device> SoundDevice;
extern QString SoundFolder;                      // the sample folder followed by one separator
extern std::vector<SoundSlot> Slots;
extern int16_t NextSlot;

void StartSoundDevice(QWidget& window);
void SetSoundFolder(const QString& folder);
void InitSlots(int16_t upper, const QString& file);
void LoadSlot(int16_t index, const QString& file);
void SetSlotVolume(int16_t index, uint8_t level);
void SetSlotPan(int16_t index, uint8_t pan);
int32_t SlotStatus(int16_t index);
void TriggerSlot(int16_t index, const QString& file, uint8_t level, uint8_t pan, uint8_t flags);
void PlayOnFreeSlot(const QString& file, uint8_t level, uint8_t pan, uint8_t flags);

// The level mappings: level 0..100 to hundredths of a decibel.
int32_t VolumeForLevel(uint8_t level);
int32_t PanForLevel(uint8_t pan);

// Test seams: how the device is opened (default, and after an empty opener: SDL2's default output),
// and a return to the state before the start sequence (the opener stays as it was set).
void setDeviceOpener(std::function<std::unique_ptr<audio::Device>()> opener);
void resetModule();

}  // namespace DX7Sound
