// The GUI thread's operations while another thread renders, as the audio thread does: creating,
// playing, changing levels, cutting and destroying buffers must neither race nor lose a buffer. A
// ThreadSanitizer build checks the races; LeakSanitizer and the counts here check the buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "audio/audio_service.h"
#include "sound_test_util.h"
#include "test_support.h"

using namespace soundtest;

namespace {

TEST(MixerThreads, GuiOperationsWhileAnotherThreadRendersStayConsistent) {
    testsupport::ScratchFolder folder(false);
    audio::OfflineDevice device(kRate, 64);
    const auto shortPath =
        writeFixture(folder.path(), "short.wav", 22050, 2, testsupport::sine(22050, 2, 500, 0.3, 300));
    const auto longPath =
        writeFixture(folder.path(), "long.wav", kRate, 1, testsupport::sine(kRate, 1, 300, 0.3, 9600));

    std::atomic<bool> stop{false};
    std::atomic<int64_t> framesOut{0};
    std::atomic<bool> badSample{false};
    std::thread audioThread([&] {
        while (!stop.load()) {
            for (float v : device.render(64))
                if (!(v >= -1.0f && v <= 1.0f)) badSample = true;
            framesOut += 64;
        }
    });

    std::vector<std::unique_ptr<audio::SoundBuffer>> held(31);
    int ended = 0;
    for (int i = 0; i < 3000; ++i) {
        auto& slot = held[i % held.size()];
        if (slot && slot->GetStatus() != audio::StatusPlaying) ++ended;
        slot = device.CreateSoundBufferFromFile(i % 3 ? shortPath : longPath);  // cuts what it held
        ASSERT_NE(slot, nullptr);
        slot->SetVolume(-(i % 7) * 300);
        slot->SetPan((i % 11) * 1000 - 5000);
        slot->Play(0);
        if (i % 5 == 0) held[(i * 7) % held.size()].reset();
        if (i % 31 == 30) {  // after each round, let the short sounds (653 output frames) end
            const int64_t until = framesOut.load() + 1400;
            while (framesOut.load() < until) std::this_thread::yield();
        }
    }
    // Let every sound end, then all statuses must have come back to "not playing".
    const int64_t until = framesOut.load() + 2 * 9600;
    while (framesOut.load() < until) std::this_thread::yield();
    stop = true;
    audioThread.join();

    EXPECT_FALSE(badSample.load());
    EXPECT_GT(ended, 0);
    for (const auto& slot : held) {
        if (slot) {
            EXPECT_NE(slot->GetStatus(), audio::StatusPlaying);
        }
    }
}

}  // namespace
