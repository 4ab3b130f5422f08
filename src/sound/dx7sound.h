#pragma once
// DX7Sound: the program's one link to the audio service. The device, the sample folder, the pool of
// sound slots, loading a sample into a slot, the level mappings and the two ways of playing a slot.
// The program owns one and hands it to the parts that play sound. Everything here runs on the GUI
// thread.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio/audio_service.h"
#include "platform/platform.h"

class DX7Sound {
public:
    struct SoundSlot {
        bool Loaded = false;
        std::unique_ptr<audio::SoundBuffer> Buffer;
    };
    // How the device is opened; an empty opener opens the default output.
    using DeviceOpener = std::function<std::unique_ptr<audio::Device>()>;
    // Where the reports go; an empty sink shows them in the desktop's message box.
    using MessageSink = std::function<void(const QString&)>;
    // How a load makes a slot's new buffer of a sample file on the device; nullptr when it cannot.
    // An empty source reads the file from the sample folder anew at every load.
    using SampleSource = std::function<std::unique_ptr<audio::SoundBuffer>(audio::Device&, const QString& file)>;

    // The desktop shows the reports (unless a sink takes them) and ends the program when no device
    // opens; it must outlive this object.
    explicit DX7Sound(platform::Desktop& desktop, DeviceOpener opener = {}, MessageSink messages = {});
    DX7Sound(const DX7Sound&) = delete;
    DX7Sound& operator=(const DX7Sound&) = delete;

    void StartSoundDevice(QWidget& window);
    // Plays on a device made elsewhere (an offline render's) instead: no audio subsystem is
    // started, and the slots are `count` empty ones that take their buffers from `source`.
    void UseDevice(std::unique_ptr<audio::Device> device, int16_t count, SampleSource source);
    void SetSoundFolder(const QString& folder);
    void InitSlots(int16_t upper, const QString& file);
    // A new buffer of the file replaces the slot's; a sound the old one still plays ends at `at`.
    void LoadSlot(int16_t index, const QString& file, const audio::EventTime& at = {});
    void SetSlotVolume(int16_t index, uint8_t level);
    void SetSlotPan(int16_t index, uint8_t pan);
    int32_t SlotStatus(int16_t index);
    // The slot plays the file anew at the levels, from the frame of `at` (none: the next block).
    void TriggerSlot(int16_t index, const QString& file, uint8_t level, uint8_t pan, uint8_t flags,
                     const audio::EventTime& at = {});
    void PlayOnFreeSlot(const QString& file, uint8_t level, uint8_t pan, uint8_t flags);
    // The user is active: an output gone quiet while nothing sounded gets ready to play again.
    // Cheap while it runs; nothing before the device is started.
    void wake();

    // The level mappings: level 0..100 to hundredths of a decibel.
    static int32_t VolumeForLevel(uint8_t level);
    static int32_t PanForLevel(uint8_t pan);

    // State, for the object's whole life. Destroyed from the last up: the slots' buffers end before
    // the device, and the device before the audio subsystem.
    std::unique_ptr<audio::AudioRoot> DirectXRoot;  // the audio subsystem, once started
    std::unique_ptr<audio::Device> SoundDevice;
    QString SoundFolder;  // the sample folder followed by one separator
    std::vector<SoundSlot> Slots;
    int16_t NextSlot = 0;

private:
    SoundSlot* slotAt(int16_t index);
    audio::SoundBuffer* bufferAt(int16_t index);
    void advanceNextSlot();
    QString folderWithoutSeparator() const;
    void loadAndPlay(int16_t index, const QString& file, uint8_t level, uint8_t pan, uint8_t flags,
                     const audio::EventTime& at);
    void report(const QString& text) const;

    platform::Desktop& desktop_;
    DeviceOpener opener_;
    MessageSink messages_;
    SampleSource source_;
};
