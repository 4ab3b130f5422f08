// MIDI input through the ALSA sequencer: on a machine without one, opening it fails soft with one
// line on stderr; where there is one, the client opens.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "sync/alsa_seq_input.h"

namespace {

struct Nobody : audio::MidiListener {
    void onMidi(const uint8_t*, std::size_t, audio::Clock::time_point, int64_t) override {}
};

TEST(AlsaSeqInput, OpensWhereTheSequencerIsAndSaysOneLineWhereNot) {
    struct stat info {};
    const bool present = stat("/dev/snd/seq", &info) == 0;
    Nobody nobody;
    timesync::AlsaSeqInput input(nobody);
    testing::internal::CaptureStderr();
    const bool opened = input.open();
    const std::string said = testing::internal::GetCapturedStderr();
    if (present) {
        EXPECT_TRUE(opened) << said;
    } else {
        EXPECT_FALSE(opened);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("no MIDI input"), std::string::npos) << said;
    }
}

}  // namespace
