// Creating sound buffers from files: every WAV flavour libsndfile reads plays the file's samples,
// and anything that is not a playable sound is refused.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cmath>
#include <cstring>
#include <random>

#include "audio/audio_service.h"
#include "sound_test_util.h"
#include "test_support.h"

using namespace soundtest;

namespace {

// A canonical 44-byte PCM WAV header.
std::string wavHeader(int channels, uint32_t rate, int bits, uint32_t dataBytes) {
    // Multi-byte fields are built low byte first, as RIFF wants, whatever the host's byte order: a
    // chunk size of 436 (0x1B4) becomes B4 01 00 00.
    std::string h;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](uint16_t v) {
        for (int i = 0; i < 2; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    // Bytes in one frame over its channels: 2 channels of 16 bits give 4.
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    h += "RIFF";
    // The RIFF size counts what follows this field: 36 header bytes plus the data. It is 32-bit
    // unsigned arithmetic, so a data size of 0xFFFFFFF0 wraps it to 20.
    u32(36 + dataBytes);
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(rate);
    u32(rate * align);
    u16(align);
    u16(static_cast<uint16_t>(bits));
    h += "data";
    u32(dataBytes);
    return h;
}

// Interleaved 16-bit samples, 2 bytes each, so 1000 stereo frames make 4000 bytes. The sine
// advances with each sample rather than each frame, so left and right differ slightly. Values are
// copied in the host's byte order.
std::string pcm16Frames(int frames, int channels) {
    std::string d(static_cast<std::size_t>(frames) * channels * 2, '\0');
    for (int i = 0; i < frames * channels; ++i) {
        const int16_t v = static_cast<int16_t>(8000 * std::sin(i * 0.05));
        std::memcpy(&d[2 * static_cast<std::size_t>(i)], &v, 2);
    }
    return d;
}

// Renders the whole buffer once from a fresh offline device and returns the output.
std::vector<float> playAll(audio::OfflineDevice& device, audio::SoundBuffer& buffer, int frames) {
    // The output is interleaved stereo whatever the file's channel count: frame i lies at 2 * i
    // and 2 * i + 1.
    buffer.Play(0);
    return device.render(frames);
}

// Each test gets its own folder and device. Fixtures meant to play are written at the device's own
// rate, so output frame n can be compared with file frame n.
class SampleLoading : public ::testing::Test {
protected:
    testsupport::ScratchFolder folder{false};
    audio::OfflineDevice device{kRate};
};

struct Flavour {
    const char* name;
    int format;  // full libsndfile format
    int channels;
    // Largest difference allowed per sample, with full scale at 1.0. An 8-bit step is 1/128, so
    // 1/64 allows two steps; mu-law gets more room because its steps widen with level.
    double tolerance;
};

TEST_F(SampleLoading, EveryWavFlavourPlaysTheFilesSamples) {
    const Flavour flavours[] = {
        {"u8 mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 1.0 / 64},
        {"s16 stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 1.0 / 16000},
        {"s24 mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 1e-6},
        {"s32 stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 1e-6},
        {"float stereo", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 1e-7},
        {"double mono", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 1e-7},
        {"mu-law mono", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 0.02},
        {"wavex s16 stereo", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, 1.0 / 16000},
    };
    const int frames = 4800;
    for (const auto& f : flavours) {
        SCOPED_TRACE(f.name);
        // Left a 440 Hz sine, right a 1 kHz one at another level, so swapped channels show.
        std::vector<float> src(static_cast<std::size_t>(frames) * f.channels);
        for (int i = 0; i < frames; ++i) {
            src[static_cast<std::size_t>(i) * f.channels] =
                static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * i / kRate));
            if (f.channels == 2)
                src[2 * static_cast<std::size_t>(i) + 1] =
                    static_cast<float>(0.25 * std::sin(2 * M_PI * 1000 * i / kRate));
        }
        const std::string path = QDir(folder.path()).filePath(QString("%1.wav").arg(f.name)).toStdString();
        // Zeroed first, since libsndfile reads this struct when opening for writing and needs the
        // rate, channels and format filled in.
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = f.channels;
        info.format = f.format;
        SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
        sf_writef_float(out, src.data(), frames);
        // Closing completes the header and flushes the data, so it must come before the file is
        // loaded.
        sf_close(out);

        auto buffer = device.CreateSoundBufferFromFile(path);
        ASSERT_NE(buffer, nullptr);
        const auto mix = playAll(device, *buffer, frames);
        for (int i = 0; i < frames; ++i) {
            const float left = src[static_cast<std::size_t>(i) * f.channels];
            // A mono file is expected at the same level on both sides.
            const float right = f.channels == 2 ? src[2 * static_cast<std::size_t>(i) + 1] : left;
            ASSERT_NEAR(mix[2 * i], left, f.tolerance) << "frame " << i;
            ASSERT_NEAR(mix[2 * i + 1], right, f.tolerance) << "frame " << i;
        }
        // Exactly the file's length was rendered, so the sound must count as over with its last
        // frame, not one render later.
        EXPECT_NE(buffer->GetStatus(), audio::StatusPlaying);
    }
}

TEST_F(SampleLoading, NonFiniteFloatSamplesPlayAsSilenceAndLoudOnesClipAtFullScale) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> src = {0.25f, std::nanf(""), inf, -inf, 3.0f, -3.0f, 0.5f};
    // Stored as float, because integer formats could not carry NaN, infinities or values beyond
    // full scale.
    const auto path = writeFixture(folder.path(), "odd.wav", kRate, 1, src, SF_FORMAT_FLOAT);
    auto buffer = device.CreateSoundBufferFromFile(path);
    ASSERT_NE(buffer, nullptr);
    const auto left = channel(playAll(device, *buffer, 7), 0);
    // NaN and both infinities become 0, 3.0 and -3.0 are held to 1 and -1, and the rest pass
    // unchanged. The comparison is exact.
    const std::vector<float> expected = {0.25f, 0.0f, 0.0f, 0.0f, 1.0f, -1.0f, 0.5f};
    EXPECT_EQ(left, expected);
}

TEST_F(SampleLoading, AFileCutShortInItsDataPlaysTheFramesItHolds) {
    // The header promises 4800 frames (19200 bytes) but only 1000 follow.
    const std::string bytes = wavHeader(2, kRate, 16, 4800 * 4) + pcm16Frames(1000, 2);
    auto buffer = device.CreateSoundBufferFromFile(writeBytes(folder.path(), "cut.wav", bytes));
    ASSERT_NE(buffer, nullptr);
    buffer->Play(0);
    // Rendering 999 frames and then 1 pins the end to the exact frame: still playing before frame
    // 1000, over after it.
    device.render(999);
    EXPECT_EQ(buffer->GetStatus(), audio::StatusPlaying);
    device.render(1);
    EXPECT_NE(buffer->GetStatus(), audio::StatusPlaying);
}

TEST_F(SampleLoading, AHeaderClaimingGigabytesOfDataLoadsOnlyWhatTheFileHolds) {
    // The claimed size comes to 1073741820 frames of 4 bytes; the file holds 100.
    const std::string bytes = wavHeader(2, kRate, 16, 0xFFFFFFF0u) + pcm16Frames(100, 2);
    auto buffer = device.CreateSoundBufferFromFile(writeBytes(folder.path(), "huge.wav", bytes));
    ASSERT_NE(buffer, nullptr);
    buffer->Play(0);
    device.render(100);
    EXPECT_NE(buffer->GetStatus(), audio::StatusPlaying);
}

TEST_F(SampleLoading, WhatIsNotAPlayableSoundIsRefused) {
    const QString dir = folder.path();
    // A fixed seed gives the same noise in every run.
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string valid = wavHeader(2, kRate, 16, 400) + pcm16Frames(100, 2);
    QDir(dir).mkdir("folder.wav");

    // A WAV whose format tag (0x7777) names an encoding nobody reads.
    std::string unknownTag = valid;
    // The format tag sits at offset 20: "RIFF", its size, "WAVEfmt " and the chunk size take 4 + 4
    // + 8 + 4 bytes.
    unknownTag[20] = 0x77;
    unknownTag[21] = 0x77;

    struct Case {
        const char* what;
        std::string path;
        const char* problem;  // why, as the refusal says it
    };
    // 600 values over six channels make 100 frames, so the channel count is the reason for
    // refusal, not a lack of sound.
    std::vector<float> six(600, 0.1f);
    // The files are written while this array is initialised, before the first load. The bracketed
    // texts of the damaged files are libsndfile's own wording, so another release of the library
    // may change them.
    const Case cases[] = {
        {"missing file", QDir(dir).filePath("missing.wav").toStdString(), "no such file"},
        {"missing folder", QDir(dir).filePath("nowhere/missing.wav").toStdString(), "no such file"},
        {"empty file", writeBytes(dir, "empty.wav", ""), "an empty file"},
        {"header cut short", writeBytes(dir, "short-header.wav", valid.substr(0, 20)),
         "a damaged WAV file (error in WAV/W64/RF64 file. Malformed 'fmt ' chunk)"},
        {"header and no frames", writeBytes(dir, "no-frames.wav", wavHeader(2, kRate, 16, 0)), "holds no sound"},
        {"random bytes", writeBytes(dir, "noise.wav", noise), "not a WAV file"},
        {"text", writeBytes(dir, "text.wav", "these are not the samples you are looking for\n"), "not a WAV file"},
        {"unknown encoding", writeBytes(dir, "tag.wav", unknownTag), "unsupported encoding (format tag 0x7777)"},
        {"directory named .wav", QDir(dir).filePath("folder.wav").toStdString(), "a folder, not a file"},
        {"empty name: the folder itself", (dir + "/").toStdString(), "a folder, not a file"},
        {"six channels", writeFixture(dir, "six.wav", kRate, 6, six), "6 channels (mono and stereo play)"},
        {"absurd sample rate", writeBytes(dir, "rate.wav", wavHeader(2, 0x7FFFFFFFu, 16, 400) + pcm16Frames(100, 2)),
         "a sample rate of 2147483647 Hz (1000 to 384000 Hz play)"},
        {"zero sample rate", writeBytes(dir, "zero-rate.wav", wavHeader(2, 0, 16, 400) + pcm16Frames(100, 2)),
         "a damaged WAV file (internal error : SF_INFO struct incomplete)"},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so a message left by the previous refusal cannot satisfy the check.
        std::string problem;
        EXPECT_EQ(device.CreateSoundBufferFromFile(c.path, &problem), nullptr) << c.what;
        EXPECT_EQ(problem, c.problem) << c.what;
    }
}

TEST_F(SampleLoading, AFileWithoutReadPermissionIsRefused) {
    // Permission bits do not stop root from reading, so the refusal could not be seen.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const auto path = writeFixture(folder.path(), "locked.wav", kRate, 1, testsupport::sine(kRate, 1, 440, 0.5, 480));
    // This replaces the whole permission set, leaving the owner write access without read. It has
    // to follow the writing of the fixture.
    ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(path), QFileDevice::WriteOwner));
    std::string problem;
    EXPECT_EQ(device.CreateSoundBufferFromFile(path, &problem), nullptr);
    EXPECT_EQ(problem, "permission denied");
}

}  // namespace
