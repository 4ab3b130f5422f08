#pragma once
// The whole program built offscreen: splash skipped, an offline sound device, a scratch copy of the
// bundled kit as sample folder, every message recorded.
#include <gtest/gtest.h>
#include <memory>

#include "app/program.h"
#include "offline_sound.h"
#include "test_support.h"

struct ProgramFixture : ::testing::Test {
    testsupport::RecordingMessages messages;
    testsupport::OfflineSound sound{messages.desktop};
    testsupport::ScratchFolder folder;
    int splashShown = 0;
    std::unique_ptr<app::Program> program;

    void makeProgram(const QString& sampleFolder) {
        app::Program::Options options{[this] { ++splashShown; }, sampleFolder};
        options.deviceOpener = sound.opener();
        options.desktop = messages.handlers();
        program = std::make_unique<app::Program>(std::move(options));
    }
    void startProgram() {
        makeProgram(folder.path());
        program->Form_Load();
    }
    ui::Matrix& window() { return program->window(); }
};
