// The sound engine used as the program uses it while SDL's own audio thread mixes: channel
// triggers that cut the sound they replace, auditions, level changes on sounding buffers, failed
// loads, and a re-sized pool that releases every buffer at once. SDL's dummy driver runs the real
// callback on its own thread with no sound card. The ThreadSanitizer build checks the races, the
// AddressSanitizer build that no buffer leaks, and the test that every sound still comes to its end.
#include <gtest/gtest.h>

#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "sound/dx7sound.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

struct SdlDummyDevice {
    SdlDummyDevice() {
        // The test needs SDL's audio thread, not a sound card: the dummy driver has the one and not
        // the other.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        DX7Sound::resetModule();
        DX7Sound::setDeviceOpener(nullptr);
    }
    ~SdlDummyDevice() { DX7Sound::resetModule(); }
};

bool waitUntilSilent(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool sounding = false;
        for (int16_t i = 0; i < static_cast<int16_t>(DX7Sound::Slots.size()); ++i)
            sounding = sounding || DX7Sound::SlotStatus(i) == audio::StatusPlaying;
        if (!sounding) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

TEST(AudioThread, TriggersAuditionsAndReleasesWhileSdlMixes) {
    SdlDummyDevice sdl;
    testsupport::RecordingMessages messages;
    testsupport::ScratchFolder folder;
    QWidget window;
    DX7Sound::StartSoundDevice(window);
    ASSERT_NE(DX7Sound::SoundDevice, nullptr) << "SDL's dummy output did not open";
    DX7Sound::SetSoundFolder(folder.path());
    DX7Sound::InitSlots(30, QStringLiteral("Beat1.wav"));
    ASSERT_TRUE(messages.texts.empty());

    const QString kit[] = {QStringLiteral("Beat1.wav"), QStringLiteral("Beat2.wav"), QStringLiteral("nowoman.wav"),
                           QStringLiteral("stab.wav")};
    const int16_t channels[] = {0, 1, 2, 3, 8, 9, 10, 11};
    int expectedMessages = 0;
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        const int16_t c = channels[i % 8];
        DX7Sound::TriggerSlot(c, kit[(i / 8) % 4], static_cast<uint8_t>(i % 101), static_cast<uint8_t>((i * 7) % 101), 0);
        DX7Sound::SetSlotVolume(channels[(i + 3) % 8], static_cast<uint8_t>((i * 3) % 101));
        DX7Sound::SetSlotPan(channels[(i + 5) % 8], static_cast<uint8_t>((i * 11) % 101));
        if (i % 5 == 0) DX7Sound::PlayOnFreeSlot(kit[i % 4], 90, 0, 0);
        if (i % 97 == 0) {
            DX7Sound::TriggerSlot(c, QStringLiteral("missing.wav"), 75, 50, 0);
            ++expectedMessages;
        }
        if (i % 401 == 400) DX7Sound::InitSlots(30, QStringLiteral("stab.wav"));  // releases every buffer
        std::this_thread::sleep_for(200us);
    }
    EXPECT_EQ(static_cast<int>(messages.texts.size()), expectedMessages);

    // SDL's thread plays on by itself: every sound comes to its end.
    EXPECT_TRUE(waitUntilSilent(10s));
    EXPECT_EQ(DX7Sound::Slots.size(), 31u);
    for (const auto& slot : DX7Sound::Slots) EXPECT_TRUE(slot.Loaded);
}

}  // namespace
