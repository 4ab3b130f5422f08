// MIDI clock out: six clocks a step at exact frames of the loop's grid, Start, Song Position and
// Continue, and Stop, whatever the blocks the output renders them in.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "sync/midi_clock.h"

namespace {

using timesync::MidiClockOut;

// What the output's thread wrote, on the mix's frames.
struct Recorder : audio::MidiWriter {
    int64_t first = 0;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> messages;
    void write(int offset, const uint8_t* bytes, std::size_t size) override {
        messages.emplace_back(first + offset, std::vector<uint8_t>(bytes, bytes + size));
    }
    std::vector<int64_t> clocks() const {
        std::vector<int64_t> frames;
        for (const auto& [frame, bytes] : messages)
            if (bytes == std::vector<uint8_t>{0xF8}) frames.push_back(frame);
        return frames;
    }
};

void render(MidiClockOut& clock, Recorder& out, int64_t& at, int64_t until, int block) {
    for (; at < until; at += block) {
        out.first = at;
        clock.fill(at, block, out);
    }
}

TEST(MidiClock, ClockFramesSplitAStepIntoSixths) {
    struct Case {
        double spacing;
        int index;
        int64_t expected;
    };
    const Case cases[] = {
        {1968.0, 0, 1000}, {1968.0, 1, 1328}, {1968.0, 5, 2640},  // 41 ms at 48 kHz: whole frames
        {1000.0, 1, 1167}, {1000.0, 2, 1333}, {1000.0, 3, 1500},  // sixths that are not: rounded
        {5512.5, 1, 1919}, {5512.5, 5, 5594},                     // a fractional step (a linked tempo)
    };
    for (const auto& c : cases)
        EXPECT_EQ(MidiClockOut::clockFrame(1000, c.spacing, c.index), c.expected) << c.spacing << " #" << c.index;
}

TEST(MidiClock, SixClocksAStepOnTheirFramesInAnyBlocks) {
    for (const int block : {64, 128, 256, 1000}) {
        MidiClockOut clock;
        Recorder out;
        int64_t at = 0;
        const double spacing = 1968;  // 41 ms at 48 kHz
        clock.step(0, 500, spacing, true);
        render(clock, out, at, 300, block);  // the GUI thread tells each step a little ahead
        for (int k = 1; k < 4; ++k) {
            clock.step(k, 500 + static_cast<int64_t>(k * spacing), spacing, false);
            render(clock, out, at, 300 + static_cast<int64_t>(k * spacing), block);
        }
        render(clock, out, at, 500 + 4 * 1968, block);
        std::vector<int64_t> expected;
        for (int i = 0; i < 24; ++i) expected.push_back(500 + i * 328);
        EXPECT_EQ(out.clocks(), expected) << "blocks of " << block;
        ASSERT_FALSE(out.messages.empty());
        EXPECT_EQ(out.messages.front(), (std::pair<int64_t, std::vector<uint8_t>>{500, {0xFA}}))
            << "Start comes before the first clock, on its frame";
    }
}

TEST(MidiClock, PlayFromMidLoopSendsTheSongPositionAndContinue) {
    MidiClockOut clock;
    Recorder out;
    int64_t at = 0;
    clock.step(20, 256, 1000, true);
    render(clock, out, at, 1024, 256);
    ASSERT_GE(out.messages.size(), 3u);
    EXPECT_EQ(out.messages[0], (std::pair<int64_t, std::vector<uint8_t>>{256, {0xF2, 20, 0}}));
    EXPECT_EQ(out.messages[1], (std::pair<int64_t, std::vector<uint8_t>>{256, {0xFB}}));
    EXPECT_EQ(out.messages[2], (std::pair<int64_t, std::vector<uint8_t>>{256, {0xF8}}));
}

TEST(MidiClock, StopEndsTheClocksAndAStepAfterPlayStartsAgain) {
    MidiClockOut clock;
    Recorder out;
    int64_t at = 0;
    clock.step(0, 0, 1200, true);
    render(clock, out, at, 512, 256);  // clocks at 0, 200 and 400
    clock.stop();
    render(clock, out, at, 4096, 256);
    EXPECT_EQ(out.clocks(), (std::vector<int64_t>{0, 200, 400}));
    EXPECT_EQ(out.messages.back(), (std::pair<int64_t, std::vector<uint8_t>>{512, {0xFC}}));
    clock.stop();  // a second Stop says nothing more
    render(clock, out, at, 8192, 256);
    EXPECT_EQ(out.messages.back().first, 512);
    clock.step(0, 8192 + 100, 1200, true);
    render(clock, out, at, 8192 + 1024, 256);
    EXPECT_EQ(out.messages[5], (std::pair<int64_t, std::vector<uint8_t>>{8292, {0xFA}}));
}

TEST(MidiClock, AStepThatComesLateSoundsItsClocksAtOnceInOrder) {
    MidiClockOut clock;
    Recorder out;
    int64_t at = 0;
    render(clock, out, at, 1024, 256);
    EXPECT_TRUE(out.messages.empty());  // nothing before Play
    clock.step(0, 900, 600, true);      // told after its frame was rendered
    render(clock, out, at, 1280, 256);
    const auto clocks = out.clocks();
    // 900 and 1000 have passed: both go out first in the block from 1024, then 1100 and 1200.
    EXPECT_EQ(clocks, (std::vector<int64_t>{1024, 1024, 1100, 1200}));
}

}  // namespace
