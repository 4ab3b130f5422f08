// The export and the live loop play one way: the window's step clock, channel strips and sound
// slots, ticked offline with each step's due time, render exactly the frames the export renders
// for the same pattern.
#include <gtest/gtest.h>

#include "mixer/channel_strips.h"
#include "mixer/random_source.h"
#include "offline_sound.h"
#include "pattern/loop_export.h"
#include "pattern/window_pattern.h"
#include "sequencer/pattern_grid.h"
#include "sequencer/step_clock.h"
#include "test_support.h"

namespace {

// A pattern of the kit's samples with a retrigger of a long sample, a channel at full volume and
// one panned fully left, at 41 ms a step.
pattern::Pattern kitPattern(pattern::PanMode panMode) {
    pattern::Pattern p;
    const QStringList kit{QStringLiteral("kick.wav"), QStringLiteral("snare.wav"), QStringLiteral("hat_closed.wav"),
                          QStringLiteral("bass.wav"), QStringLiteral("stab.wav"),  QStringLiteral("hat_open.wav"),
                          QStringLiteral("clap.wav"), QStringLiteral("Beat1.wav")};
    for (std::size_t r = 0; r < p.channels.size(); ++r) {
        pattern::Channel& c = p.channels[r];
        c.samples = kit;
        c.selected = static_cast<int>(r);
        c.volume = 40 + 8 * static_cast<int>(r);
        c.pan = 10 + 11 * static_cast<int>(r);
        for (std::size_t k = r % 3; k < c.steps.size(); k += 3 + r) c.steps[k] = true;
    }
    p.channels[3].steps.fill(false);
    p.channels[3].steps[0] = p.channels[3].steps[2] = true;  // the long bass cut two steps in
    p.channels[4].volume = 100;
    p.channels[5].pan = 0;
    p.channels[6].pan = 50;
    p.tempo = 100;
    p.panMode = panMode;
    return p;
}

// The live path: the program's window and handlers over an offline device whose frame 0 is due at
// the origin. Each tick is handed the moment its step was due, as the step timer hands it. The
// device renders in the blocks the export renders in: up to 4096 frames to each step's frame and to
// the end of the loops, 256 in the tail.
std::vector<float> renderLive(const pattern::Pattern& p, const QString& folder, mixer::RandomSource& random, int loops,
                              int64_t frames) {
    testsupport::RecordingMessages messages;
    testsupport::OfflineSound sound{messages.desktop};
    ui::Matrix window;
    mixer::ChannelStrips strips{window, sound.dx7, random};
    sequencer::PatternGrid grid{window};
    sequencer::StepClock clock{window, messages.desktop,
                               [&](int16_t c, const audio::EventTime& due) { strips.cmdBuffer_Click(c, due); }};
    sound.dx7.StartSoundDevice(window);
    sound.dx7.SetSoundFolder(folder);
    sound.dx7.InitSlots(30, QStringLiteral("Beat1.wav"));
    pattern::applyToWindow(p, window);
    const auto origin = audio::Clock::time_point{} + std::chrono::hours(2);
    sound.device->setClockOrigin(origin);

    std::vector<float> out;
    const auto renderTo = [&](int64_t end, int block = 4096) {
        while (static_cast<int64_t>(out.size() / 2) < end) {
            const int n = static_cast<int>(std::min<int64_t>(block, end - static_cast<int64_t>(out.size() / 2)));
            const auto block = sound.device->render(n);
            out.insert(out.end(), block.begin(), block.end());
        }
    };
    const int interval = p.intervalMs();
    for (int64_t k = 0; k < int64_t{loops} * pattern::Steps; ++k) {
        const auto offset = std::chrono::milliseconds(k * interval);
        renderTo(offset.count() * 48);
        clock.Timer1_Timer(audio::EventTime{origin + offset});
    }
    renderTo(pattern::loopFrames(p, loops));
    renderTo(frames, 256);
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front().toStdString();
    return out;
}

std::vector<float> renderExport(const pattern::Pattern& p, const QString& folder, const mixer::RandomSource& random,
                                int loops) {
    std::vector<float> out;
    const pattern::ExportRequest request{p, folder, loops, random.copy()};
    const pattern::ExportResult result = pattern::renderLoop(request, [&](const float* frames, int count) {
        out.insert(out.end(), frames, frames + 2 * count);
        return true;
    });
    EXPECT_TRUE(result.ok()) << result.problem.toStdString();
    EXPECT_EQ(static_cast<int64_t>(out.size() / 2), result.frames);
    return out;
}

TEST(LiveAndExport, TheLiveLoopRendersExactlyTheExportsFrames) {
    testsupport::ScratchFolder folder;
    for (const pattern::PanMode mode : {pattern::PanMode::None, pattern::PanMode::Random}) {
        SCOPED_TRACE(mode == pattern::PanMode::Random ? "Random Pan" : "fixed pans");
        const pattern::Pattern p = kitPattern(mode);
        constexpr int loops = 2;
        mixer::RandomSource random;
        const std::vector<float> exported = renderExport(p, folder.path(), random, loops);
        const auto frames = static_cast<int64_t>(exported.size() / 2);
        ASSERT_GT(frames, pattern::loopFrames(p, loops)) << "the bass rings past the loops";
        const std::vector<float> live = renderLive(p, folder.path(), random, loops, frames);
        ASSERT_EQ(live.size(), exported.size());
        std::size_t firstDifference = live.size();
        for (std::size_t i = 0; i < live.size() && firstDifference == live.size(); ++i)
            if (live[i] != exported[i]) firstDifference = i;
        EXPECT_EQ(firstDifference, live.size()) << "first differing frame " << firstDifference / 2;
        // Sound, not silence, was compared.
        EXPECT_GT(*std::max_element(exported.begin(), exported.end()), 0.05f);
    }
}

}  // namespace
