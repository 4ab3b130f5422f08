#pragma once
// An offline device for a test's lifetime: no thread, no output; the test pulls the mix with
// device->render(). `dx7` plays on it and reports on the desktop it is given; a program is given
// `opener()` to open one of its own.
#include <QWidget>
#include <memory>

#include "audio/audio_service.h"
#include "sound/dx7sound.h"
#include "test_support.h"

namespace testsupport {

struct OfflineSound {
    audio::OfflineDevice* device = nullptr;  // the last device opened
    explicit OfflineSound(platform::Desktop& desktop, int rate = 48000, int period = 256)
        : rate_(rate), period_(period), dx7(desktop, opener()) {}
    OfflineSound(const OfflineSound&) = delete;
    OfflineSound& operator=(const OfflineSound&) = delete;

    DX7Sound::DeviceOpener opener() {
        return [this] {
            auto d = std::make_unique<audio::OfflineDevice>(rate_, period_);
            device = d.get();
            return std::unique_ptr<audio::Device>(std::move(d));
        };
    }

private:
    int rate_;
    int period_;

public:
    DX7Sound dx7;
};

// A DX7Sound on an offline device over a scratch Sound folder without the kit, with the window it
// is started on and the messages it gives recorded: the base of the sound fixtures.
struct OfflineSoundFolder {
    explicit OfflineSoundFolder(int rate) : sound{messages.desktop, rate} {}

    // The start sequence's three set-up steps.
    void start(int16_t upper = 30, const QString& file = "Beat1.wav") {
        dx7.StartSoundDevice(window);
        dx7.SetSoundFolder(folder.path());
        dx7.InitSlots(upper, file);
    }

    QWidget window;
    ScratchFolder folder{false};
    RecordingMessages messages;
    OfflineSound sound;
    audio::OfflineDevice*& device = sound.device;
    DX7Sound& dx7 = sound.dx7;
};

}  // namespace testsupport
