// The sound engine used as the program uses it while the output's own thread mixes: channel
// triggers that cut the sound they replace, auditions, level changes on sounding buffers, failed
// loads, and a re-sized pool that releases every buffer at once. The dummy output runs the real
// output's thread with no sound card. The ThreadSanitizer build checks the races, the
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

struct DummyOutput {
    DummyOutput() {
        // The test needs the output's thread, not a sound card: the dummy output has the one and
        // not the other.
        setenv("QUILLORA_AUDIO", "dummy", 1);
    }
};

bool waitUntilSilent(DX7Sound& dx7, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool sounding = false;
        for (int16_t i = 0; i < static_cast<int16_t>(dx7.Slots.size()); ++i)
            sounding = sounding || dx7.SlotStatus(i) == audio::StatusPlaying;
        if (!sounding) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

TEST(AudioThread, TriggersAuditionsAndReleasesWhileTheOutputMixes) {
    DummyOutput dummy;
    testsupport::RecordingMessages messages;
    testsupport::ScratchFolder folder;
    QWidget window;
    DX7Sound dx7{messages.desktop};  // the default output
    dx7.StartSoundDevice(window);
    ASSERT_NE(dx7.SoundDevice, nullptr) << "the dummy output did not open";
    dx7.SetSoundFolder(folder.path());
    dx7.InitSlots(30, QStringLiteral("Beat1.wav"));
    ASSERT_TRUE(messages.texts.empty());

    const QString kit[] = {QStringLiteral("Beat1.wav"), QStringLiteral("Beat2.wav"), QStringLiteral("nowoman.wav"),
                           QStringLiteral("stab.wav")};
    const int16_t channels[] = {0, 1, 2, 3, 8, 9, 10, 11};
    int expectedMessages = 0;
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        const int16_t c = channels[i % 8];
        dx7.TriggerSlot(c, kit[(i / 8) % 4], static_cast<uint8_t>(i % 101), static_cast<uint8_t>((i * 7) % 101), 0);
        dx7.SetSlotVolume(channels[(i + 3) % 8], static_cast<uint8_t>((i * 3) % 101));
        dx7.SetSlotPan(channels[(i + 5) % 8], static_cast<uint8_t>((i * 11) % 101));
        if (i % 5 == 0) dx7.PlayOnFreeSlot(kit[i % 4], 90, 0, 0);
        if (i % 97 == 0) {
            dx7.TriggerSlot(c, QStringLiteral("missing.wav"), 75, 50, 0);
            ++expectedMessages;
        }
        if (i % 401 == 400) dx7.InitSlots(30, QStringLiteral("stab.wav"));  // releases every buffer
        std::this_thread::sleep_for(200us);
    }
    EXPECT_EQ(static_cast<int>(messages.texts.size()), expectedMessages);

    // The output's thread plays on by itself: every sound comes to its end.
    EXPECT_TRUE(waitUntilSilent(dx7, 10s));
    EXPECT_EQ(dx7.Slots.size(), 31u);
    for (const auto& slot : dx7.Slots) EXPECT_TRUE(slot.Loaded);
}

}  // namespace
