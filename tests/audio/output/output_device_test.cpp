// The real output, opened on the dummy backend (the tests run with QUILLORA_AUDIO=dummy): its
// thread pulls the mixer, so a sound plays to its end and its status follows. While
// nothing sounds the output goes quiet (its stream closed, the mix standing still) and comes back
// when a buffer plays or the device is woken.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "audio/audio_service.h"
#include "audio/engine.h"
#include "sound_test_util.h"
#include "test_support.h"

using namespace soundtest;

namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

bool onDummyDriver() {
    const char* driver = std::getenv("QUILLORA_AUDIO");
    return driver && std::string(driver) == "dummy";
}

TEST(OutputDevice, PlaysASoundToItsEndOnItsOwnThread) {
    if (!onDummyDriver()) GTEST_SKIP() << "needs the dummy output (QUILLORA_AUDIO=dummy)";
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

// The mix of a real device, watched from outside: it stands still while the output is quiet.
class WatchedOutput {
public:
    explicit WatchedOutput(audio::Device& device) : mixer_(device.impl().engine->mixer) {}
    int64_t frames() const { return mixer_.framesRendered(); }

    // Waits until the mix stands still (no frame for 400 ms; the dummy output renders a block
    // every 5 ms) and returns when it last moved; nullopt if it still moves after `limit`.
    std::optional<steady_clock::time_point> quietWithin(steady_clock::duration limit) const {
        const auto deadline = steady_clock::now() + limit;
        int64_t seen = frames();
        auto moved = steady_clock::now();
        while (steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            const int64_t now = frames();
            if (now != seen) {
                seen = now;
                moved = steady_clock::now();
            } else if (steady_clock::now() - moved >= 400ms) {
                return moved;
            }
        }
        return std::nullopt;
    }
    // Whether the mix moves within `limit`.
    bool movesWithin(steady_clock::duration limit) const {
        const int64_t from = frames();
        const auto deadline = steady_clock::now() + limit;
        while (steady_clock::now() < deadline) {
            if (frames() != from) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

private:
    const audio::detail::RealtimeMixer& mixer_;
};

TEST(OutputDevice, GoesQuietWhenIdleAndComesBackWhenAskedWithoutCountingADropout) {
    if (!onDummyDriver()) GTEST_SKIP() << "needs the dummy output (QUILLORA_AUDIO=dummy)";
    const auto opened = steady_clock::now();
    auto device = audio::openDefaultDevice(256);
    ASSERT_NE(device, nullptr);
    const WatchedOutput out(*device);
    const int rate = device->sampleRate();

    // Quiet only after 1.5 s of an idle mix, and 1.5 s after the device was asked for last. The
    // mix is seen to move last up to a block and a look before the stream closes.
    const auto slack = 100ms;
    auto quiet = out.quietWithin(10s);
    ASSERT_TRUE(quiet) << "the output keeps running with nothing sounding";
    EXPECT_GE(*quiet - opened, 1500ms - slack);
    EXPECT_GE(out.frames(), rate * 3 / 2) << "closed before 1.5 s of idle output";
    EXPECT_FALSE(out.movesWithin(300ms)) << "a quiet output's mix stands still";

    testsupport::ScratchFolder folder(false);
    const auto path = writeFixture(folder.path(), "blip.wav", 22050, 1, testsupport::sine(22050, 1, 440, 0.5, 2205));
    auto buffer = device->CreateSoundBufferFromFile(path);
    ASSERT_NE(buffer, nullptr);
    EXPECT_FALSE(out.movesWithin(100ms)) << "making a buffer asks for no sound";

    // Each way of asking: a buffer played (the sound plays to its end) and wake().
    struct Ask {
        const char* what;
        bool plays;
    };
    for (const Ask& ask : {Ask{"a buffer played", true}, Ask{"wake()", false}, Ask{"a buffer played again", true}}) {
        SCOPED_TRACE(ask.what);
        const int64_t before = out.frames();
        const auto asked = steady_clock::now();
        if (ask.plays) {
            buffer->Play(0);
        } else {
            device->wake();
        }
        EXPECT_TRUE(out.movesWithin(5s)) << "the output does not come back";
        if (ask.plays) {
            const auto deadline = steady_clock::now() + 10s;
            while (buffer->GetStatus() == audio::StatusPlaying && steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            EXPECT_NE(buffer->GetStatus(), audio::StatusPlaying) << "the sound does not end";
        }
        quiet = out.quietWithin(10s);
        ASSERT_TRUE(quiet) << "the output does not go quiet again";
        EXPECT_GE(*quiet - asked, 1500ms - slack);
        // A woken output keeps running for 1.5 s of wall time; one that played a 0.1 s sound,
        // until its mix has been idle for 1.5 s of output.
        if (ask.plays) {
            EXPECT_GE(out.frames() - before, rate * 16 / 10);
        }
        EXPECT_EQ(device->underruns(), 0u) << "a quiet spell is no dropout";
    }
}

TEST(OutputDevice, StaysRunningWhileWokenOrPlaying) {
    if (!onDummyDriver()) GTEST_SKIP() << "needs the dummy output (QUILLORA_AUDIO=dummy)";
    auto device = audio::openDefaultDevice(256);
    ASSERT_NE(device, nullptr);
    const WatchedOutput out(*device);
    ASSERT_TRUE(out.quietWithin(10s));

    // Woken every 200 ms for 3 s (user activity, the step clock's ticks): it never stops in
    // between, though its mix is idle all along.
    device->wake();
    ASSERT_TRUE(out.movesWithin(5s));
    // A running output renders a block every few milliseconds; one that closed stands still until
    // asked again, which nothing does while it is watched. The limit is for a machine that holds the
    // output's thread back, and a closed stream never reaches it.
    for (int i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(out.movesWithin(2s)) << "stopped " << (i + 1) * 200 << " ms in";
        device->wake();
    }
    // A sound longer than the quiet delay keeps it running to its end without any request.
    testsupport::ScratchFolder folder(false);
    const auto path =
        writeFixture(folder.path(), "long.wav", 22050, 1, testsupport::sine(22050, 1, 440, 0.5, 22050 * 5 / 2));
    auto buffer = device->CreateSoundBufferFromFile(path);
    ASSERT_NE(buffer, nullptr);
    buffer->Play(0);
    const auto started = steady_clock::now();
    while (buffer->GetStatus() == audio::StatusPlaying && steady_clock::now() - started < 10s) {
        EXPECT_TRUE(out.movesWithin(2s)) << "stopped while a sound plays";
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(buffer->GetStatus(), audio::StatusPlaying);
}

// The output is chosen by name: setAudioBackend() (the command line's --audio) over QUILLORA_AUDIO.
// A name nobody knows opens nothing and says so in one line; it never falls back to another server.
TEST(OutputChoice, ANameChoosesTheOutputAndAnUnknownOneOpensNothing) {
    if (!onDummyDriver()) GTEST_SKIP() << "needs the dummy output (QUILLORA_AUDIO=dummy)";
    struct Restore {
        ~Restore() {
            setenv("QUILLORA_AUDIO", "dummy", 1);
            audio::setAudioBackend({});
        }
    } restore;
    setenv("QUILLORA_AUDIO", "oss", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(audio::openDefaultDevice(256), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("\"oss\""), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

    EXPECT_FALSE(audio::setAudioBackend("oss"));
    EXPECT_TRUE(audio::setAudioBackend("dummy"));
    EXPECT_NE(audio::openDefaultDevice(256), nullptr) << "the chosen name wins over the environment's";
    EXPECT_FALSE(audio::setAudioBackend("bogus"));
    EXPECT_NE(audio::openDefaultDevice(256), nullptr) << "an unknown name leaves the choice as it was";
    EXPECT_TRUE(audio::setAudioBackend({}));
    EXPECT_EQ(audio::openDefaultDevice(256), nullptr) << "an empty name goes back to the environment's";
    for (const char* name : {"jack", "pipewire", "pulse", "alsa", "dummy"}) {
        const auto names = audio::audioBackendNames();
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
}

}  // namespace
