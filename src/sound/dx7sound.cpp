// DX7Sound: the device, the sample folder and the slots over the audio service. Every operation runs
// on the GUI thread.
#include "dx7sound.h"

#include <QFileInfo>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/file_names.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t kInitialLevel = 75;
constexpr uint8_t kCentre = 50;
constexpr uint8_t kFull = 100;

}  // namespace

DX7Sound::DX7Sound(platform::Desktop& desktop, DeviceOpener opener, MessageSink messages)
    : desktop_(desktop), opener_(std::move(opener)), messages_(std::move(messages)) {}

void DX7Sound::report(const QString& text) const {
    if (messages_) {
        messages_(text);
    } else {
        desktop_.MsgBox(text);
    }
}

DX7Sound::SoundSlot* DX7Sound::slotAt(int16_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= Slots.size()) return nullptr;
    return &Slots[static_cast<std::size_t>(index)];
}

audio::SoundBuffer* DX7Sound::bufferAt(int16_t index) {
    SoundSlot* slot = slotAt(index);
    return slot ? slot->Buffer.get() : nullptr;
}

void DX7Sound::advanceNextSlot() {
    ++NextSlot;
    if (NextSlot > static_cast<int16_t>(Slots.size()) - 1) NextSlot = 0;
}

// The sample folder as SetSoundFolder was given it, without the separator it appended.
QString DX7Sound::folderWithoutSeparator() const {
    QString folder = SoundFolder;
    if (folder.endsWith(platform::PathSeparator)) folder.chop(1);
    return folder;
}

void DX7Sound::StartSoundDevice(QWidget& window) {
    // The sound output is not bound to a window; the window is taken for the sake of the interface.
    (void)window;
    if (!DirectXRoot) DirectXRoot = std::make_unique<audio::AudioRoot>();
    SoundDevice = opener_ ? opener_() : audio::openDefaultDevice();
    if (!SoundDevice) {
        report("Unable to start DirectSound. Check to see that your sound card is properly installed");
        desktop_.End();
    }
}

void DX7Sound::UseDevice(std::unique_ptr<audio::Device> device, int16_t count, SampleSource source) {
    SoundDevice = std::move(device);
    source_ = std::move(source);
    Slots.clear();
    Slots.resize(count < 0 ? 0 : static_cast<std::size_t>(count));
}

void DX7Sound::SetSoundFolder(const QString& folder) { SoundFolder = folder + platform::PathSeparator; }

// A missing folder or default sample is reported once, and the slots stay empty.
void DX7Sound::InitSlots(int16_t upper, const QString& file) {
    Slots.clear();
    Slots.resize(upper < 0 ? 0 : static_cast<std::size_t>(upper) + 1);
    const QString folder = folderWithoutSeparator();
    if (!QFileInfo(folder).isDir()) {
        report("Error can't find folder: " + folder);
        return;
    }
    for (int16_t i = 0; i <= upper; ++i) {
        LoadSlot(i, file);
        if (i == 0 && !Slots[0].Loaded) return;
        SetSlotVolume(i, kInitialLevel);
    }
}

void DX7Sound::LoadSlot(int16_t index, const QString& file, const audio::EventTime& at) {
    SoundSlot* slot = slotAt(index);
    if (!slot) return;
    const QString path = SoundFolder + file;
    std::unique_ptr<audio::SoundBuffer> buffer;
    std::string problem;
    if (SoundDevice) {
        buffer = source_ ? source_(*SoundDevice, file)
                         : SoundDevice->CreateSoundBufferFromFile(platform::encodeFileName(path), &problem);
    }
    if (!buffer) {
        // The message names the file only; why it cannot be played goes to stderr.
        if (!problem.empty())
            std::fprintf(stderr, "quillora: cannot play %s: %s\n", path.toLocal8Bit().constData(), problem.c_str());
        report("Error can't find file: " + path);
        return;
    }
    audio::SoundBuffer::ReleaseAt(std::exchange(slot->Buffer, std::move(buffer)), at);
    slot->Loaded = true;
}

int32_t DX7Sound::VolumeForLevel(uint8_t level) {
    if (level == 0) return -6000;
    return level * 60 - 6000;
}

int32_t DX7Sound::PanForLevel(uint8_t pan) {
    if (pan == 0) return -10000;
    if (pan == 100) return 10000;
    return pan * 100 - 5000;
}

void DX7Sound::SetSlotVolume(int16_t index, uint8_t level) {
    if (audio::SoundBuffer* b = bufferAt(index)) b->SetVolume(VolumeForLevel(level));
}

void DX7Sound::SetSlotPan(int16_t index, uint8_t pan) {
    if (audio::SoundBuffer* b = bufferAt(index)) b->SetPan(PanForLevel(pan));
}

int32_t DX7Sound::SlotStatus(int16_t index) {
    audio::SoundBuffer* b = bufferAt(index);
    return b ? b->GetStatus() : 0;
}

// A play of either kind: a new buffer from the file, then the levels, then play once. The fresh
// buffer starts centred at full volume, so pan 50 and level 100 need not be set. Pan 100 is set, so
// a channel panned fully right sounds fully right. After a failed load the slot's previous buffer
// gets the levels and plays.
void DX7Sound::loadAndPlay(int16_t index, const QString& file, uint8_t level, uint8_t pan, uint8_t flags,
                           const audio::EventTime& at) {
    LoadSlot(index, file, at);
    if (pan != kCentre) SetSlotPan(index, pan);
    if (level < kFull) SetSlotVolume(index, level);
    SoundSlot* slot = slotAt(index);
    if (slot && slot->Loaded) slot->Buffer->Play(flags, at);
}

void DX7Sound::TriggerSlot(int16_t index, const QString& file, uint8_t level, uint8_t pan, uint8_t flags,
                           const audio::EventTime& at) {
    loadAndPlay(index, file, level, pan, flags, at);
}

// The audition voice: the first slot from NextSlot on that is not sounding. After a full round in
// which every slot sounds, the cursor is back where it began and that slot is taken (its sound is
// cut) rather than waiting for one to end. NextSlot stays on the slot used.
void DX7Sound::PlayOnFreeSlot(const QString& file, uint8_t level, uint8_t pan, uint8_t flags) {
    const int count = static_cast<int>(Slots.size());
    for (int tested = 0; tested < count && SlotStatus(NextSlot) == audio::StatusPlaying; ++tested) advanceNextSlot();
    loadAndPlay(NextSlot, file, level, pan, flags, {});
}

void DX7Sound::wake() {
    if (SoundDevice) SoundDevice->wake();
}
