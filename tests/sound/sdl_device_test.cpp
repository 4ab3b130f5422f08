// SDL2's default output, opened on SDL's dummy driver (the tests run with SDL_AUDIODRIVER=dummy):
// its audio thread pulls the mixer, so a sound plays to its end and its status follows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio_service.h"
#include "sound_test_util.h"
#include "test_support.h"

using namespace soundtest;

namespace {

TEST(SdlDevice, PlaysASoundToItsEndOnItsOwnThread) {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (!driver || std::string(driver) != "dummy") GTEST_SKIP() << "needs SDL's dummy audio driver";
    auto device = audio::openDefaultDevice(256);
    ASSERT_NE(device, nullptr);
    EXPECT_GT(device->sampleRate(), 0);
    EXPECT_LE(device->periodFrames(), 256);
    EXPECT_GT(device->outputDelayFrames(), device->periodFrames());
    EXPECT_LE(device->outputDelayFrames(), 3 * device->periodFrames());

    testsupport::ScratchFolder folder(false);
    const auto path = writeFixture(folder.path(), "blip.wav", 22050, 1, testsupport::sine(22050, 1, 440, 0.5, 2205));
    auto buffer = device->CreateSoundBufferFromFile(path);
    ASSERT_NE(buffer, nullptr);
    buffer->Play(0);
    EXPECT_EQ(buffer->GetStatus(), audio::StatusPlaying);
    // The 0.1 s sound ends after about 0.1 s of output; allow a slow machine far more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (buffer->GetStatus() == audio::StatusPlaying && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(buffer->GetStatus(), audio::StatusPlaying);
}

}  // namespace
