#pragma once
// Puts the sound engine on an offline device for a test's lifetime: no thread, no output; the test
// pulls the mix with device->render().
#include <memory>

#include "audio/audio_service.h"
#include "sound/dx7sound.h"

namespace testsupport {

struct OfflineSound {
    audio::OfflineDevice* device = nullptr;
    explicit OfflineSound(int rate = 48000, int period = 256) {
        DX7Sound::resetModule();
        DX7Sound::setDeviceOpener([this, rate, period] {
            auto d = std::make_unique<audio::OfflineDevice>(rate, period);
            device = d.get();
            return std::unique_ptr<audio::Device>(std::move(d));
        });
    }
    ~OfflineSound() {
        DX7Sound::resetModule();
        DX7Sound::setDeviceOpener(nullptr);
    }
    OfflineSound(const OfflineSound&) = delete;
    OfflineSound& operator=(const OfflineSound&) = delete;
};

}  // namespace testsupport
