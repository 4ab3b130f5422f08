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
    testsupport::OfflineSound sound;
    testsupport::ScratchFolder folder;
    ui::Matrix window;
    mixer::ChannelStrips strips{window};
    mixer::SampleBrowser browser{window};

    MixerFixture() {
        mixer::restartRandomSource();
        DX7Sound::StartSoundDevice(window);
        DX7Sound::SetSoundFolder(folder.path());
        DX7Sound::InitSlots(30, QStringLiteral("Beat1.wav"));
        window.File1->setPath(folder.path());
        window.File1->setPattern(QStringLiteral("*.wav"));
        for (const int16_t c : ui::Matrix::Channels) window.List1[c]->setListIndex(0);
    }
    audio::SoundBuffer& buffer(int16_t slot) { return *DX7Sound::Slots.at(slot).Buffer; }
};
