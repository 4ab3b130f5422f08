#pragma once
// The window built offscreen with the channel strips and the browser wired to it, on an offline
// sound device, with the bundled kit as sample folder and every message recorded.
#include <gtest/gtest.h>

#include "mixer/channel_strips.h"
#include "mixer/random_source.h"
#include "mixer/sample_browser.h"
#include "offline_sound.h"
#include "test_support.h"

struct MixerFixture : ::testing::Test {
    testsupport::RecordingMessages messages;
    testsupport::OfflineSound sound{messages.desktop};
    testsupport::ScratchFolder folder;
    ui::Matrix window;
    mixer::RandomSource random;
    mixer::ChannelStrips strips{window, sound.dx7, random};
    mixer::SampleBrowser browser{window, sound.dx7};

    MixerFixture() {
        sound.dx7.StartSoundDevice(window);
        sound.dx7.SetSoundFolder(folder.path());
        sound.dx7.InitSlots(30, QStringLiteral("Beat1.wav"));
        window.File1->setPath(folder.path());
        window.File1->setPattern(QStringLiteral("*.wav"));
        for (const int16_t c : ui::Matrix::Channels) window.List1[c]->setListIndex(0);
    }
    audio::SoundBuffer& buffer(int16_t slot) { return *sound.dx7.Slots.at(slot).Buffer; }
};
