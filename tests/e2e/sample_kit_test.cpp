// The bundled sample kit: every file the build puts into the Sound folder is a well-formed 16-bit
// PCM WAV that the player's reader accepts, short, near full scale without clipping, free of DC
// and of clicks at its ends, with one clear attack at its start, and the same bytes every build.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "recording_analysis.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> kitNames() {
    std::vector<std::string> names;
    std::istringstream in(QUILLORA_KIT_NAMES);  // ','-separated, from the build
    for (std::string name; std::getline(in, name, ',');)
        if (!name.empty()) names.push_back(name);
    return names;
}

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8) |
           (static_cast<uint8_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}
uint16_t le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

// The header fields of a canonical PCM WAV file, read straight from the bytes.
struct WavHeader {
    uint16_t format, channels, blockAlign, bits;
    uint32_t rate, byteRate, dataBytes;
};

::testing::AssertionResult parseHeader(const std::string& b, WavHeader& h) {
    if (b.size() < 44 || b.compare(0, 4, "RIFF") || b.compare(8, 8, "WAVEfmt ") || b.compare(36, 4, "data"))
        return ::testing::AssertionFailure() << "not a canonical RIFF/WAVE layout";
    if (le32(b, 4) != b.size() - 8)
        return ::testing::AssertionFailure() << "RIFF size " << le32(b, 4) << " for " << b.size() << " bytes";
    if (le32(b, 16) != 16) return ::testing::AssertionFailure() << "fmt chunk of " << le32(b, 16) << " bytes";
    h = {le16(b, 20), le16(b, 22), le16(b, 32), le16(b, 34), le32(b, 24), le32(b, 28), le32(b, 40)};
    if (h.dataBytes != b.size() - 44) return ::testing::AssertionFailure() << "data size disagrees with the file size";
    return ::testing::AssertionSuccess();
}

double dbfs(double linear) { return 20.0 * std::log10(std::max(linear, 1e-12)); }

class KitFile : public ::testing::TestWithParam<std::string> {};

TEST_P(KitFile, IsShortCleanSixteenBitPcmWithOneSharpAttack) {
    const fs::path path = fs::path(QUILLORA_KIT_DIR) / GetParam();
    ASSERT_TRUE(fs::exists(path)) << path;
    const std::string bytes = bytesOf(path);
    WavHeader h{};
    ASSERT_TRUE(parseHeader(bytes, h)) << path;
    EXPECT_EQ(h.format, 1) << "integer PCM";
    EXPECT_EQ(h.bits, 16);
    ASSERT_TRUE(h.channels == 1 || h.channels == 2) << h.channels;
    EXPECT_TRUE(h.rate == 22050 || h.rate == 44100 || h.rate == 48000) << h.rate;
    EXPECT_EQ(h.blockAlign, h.channels * 2);
    EXPECT_EQ(h.byteRate, h.rate * h.blockAlign);
    ASSERT_EQ(h.dataBytes % h.blockAlign, 0u);
    const size_t frames = h.dataBytes / h.blockAlign;
    const double seconds = static_cast<double>(frames) / h.rate;
    EXPECT_GT(seconds, 0.05);
    EXPECT_LE(seconds, 2.0);

    // The player reads samples with libsndfile: it must see the same format and length.
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, h.channels);
    EXPECT_EQ(info.samplerate, static_cast<int>(h.rate));
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(frames));
    std::vector<short> pcm(frames * h.channels);
    EXPECT_EQ(sf_readf_short(sf, pcm.data(), info.frames), info.frames);
    sf_close(sf);

    for (int c = 0; c < h.channels; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        double sum = 0.0;
        int peak = 0;
        for (size_t n = 0; n < frames; ++n) {
            const int v = pcm[n * h.channels + c];
            sum += v;
            peak = std::max(peak, std::abs(v));
        }
        EXPECT_LT(std::abs(sum / frames) / 32768.0, 0.0005) << "DC offset";
        EXPECT_LE(peak, 32000) << "too close to clipping";
        // Clicks: the first and last frames are at (or within a few steps of) zero, and the last
        // 3 ms have faded far below the peak.
        EXPECT_LE(std::abs(static_cast<int>(pcm[c])), 8);
        EXPECT_LE(std::abs(static_cast<int>(pcm[(frames - 1) * h.channels + c])), 8);
        int tail = 0;
        for (size_t n = frames - static_cast<size_t>(0.003 * h.rate); n < frames; ++n)
            tail = std::max(tail, std::abs(static_cast<int>(pcm[n * h.channels + c])));
        EXPECT_LT(dbfs(tail / 32768.0), dbfs(peak / 32768.0) - 20.0) << "end not faded";
    }
    int peak = 0, early = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
        if (i < static_cast<size_t>(0.002 * h.rate) * h.channels)
            early = std::max(early, std::abs(static_cast<int>(pcm[i])));
    }
    EXPECT_GE(dbfs(peak / 32768.0), -3.2);
    EXPECT_LE(dbfs(peak / 32768.0), -0.8);
    EXPECT_GE(dbfs(early / 32768.0), -20.0) << "no clear attack in the first 2 ms";

    // The end-to-end test times every trigger by the attack the onset detector finds: each sample
    // must give exactly one onset, right at its start.
    std::string error;
    const auto rec = quillora::analysis::readWav(path.string(), error);
    ASSERT_TRUE(rec) << error;
    const auto onsets = quillora::analysis::findOnsets(*rec, {});
    ASSERT_EQ(onsets.size(), 1u) << "second onset at " << (onsets.size() > 1 ? onsets[1].seconds : 0.0);
    EXPECT_LT(onsets[0].seconds, 0.001);
}

INSTANTIATE_TEST_SUITE_P(Kit, KitFile, ::testing::ValuesIn(kitNames()), [](const auto& info) {
    std::string name = info.param;
    std::replace_if(
        name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
});

TEST(SampleKit, HoldsTheNamesTheWindowsListsCarry) {
    const auto names = kitNames();
    for (const char* listed : {"Beat1.wav", "Beat2.wav", "nowoman.wav", "stab.wav"})
        EXPECT_NE(std::find(names.begin(), names.end(), listed), names.end()) << listed;
}

TEST(SampleKit, DefaultSampleIsShortStereoAt22050) {
    SF_INFO info{};
    SNDFILE* sf = sf_open((fs::path(QUILLORA_KIT_DIR) / "Beat1.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    sf_close(sf);
    EXPECT_EQ(info.samplerate, 22050);
    EXPECT_EQ(info.channels, 2);
    EXPECT_GE(info.frames, 0.3 * 22050);
    EXPECT_LE(info.frames, 0.6 * 22050);
}

// Two fresh runs of the generator write exactly the listed files, byte for byte the same as
// each other and as the kit in the build's Sound folder.
TEST(SampleKit, GeneratorIsDeterministicAndWritesExactlyTheListedFiles) {
    const fs::path scratch = fs::temp_directory_path() / ("quillora-kit-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    const fs::path runA = scratch / "a", runB = scratch / "b";
    for (const auto& dir : {runA, runB}) {
        const std::string command = std::string("\"") + QUILLORA_MAKE_SAMPLES + "\" \"" + dir.string() + "\"";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(runA)) written.insert(entry.path().filename().string());
    const auto names = kitNames();
    EXPECT_EQ(written, std::set<std::string>(names.begin(), names.end()));
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string a = bytesOf(runA / name);
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == bytesOf(runB / name)) << "two runs differ";
        EXPECT_TRUE(a == bytesOf(fs::path(QUILLORA_KIT_DIR) / name)) << "differs from the build's kit";
    }
    fs::remove_all(scratch);
}

}  // namespace
