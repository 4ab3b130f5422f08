#pragma once
// The whole program offscreen for fault tests: splash skipped, an offline sound device, a scratch
// sample folder (a copy of the bundled kit unless told otherwise), every message recorded.
#include <gtest/gtest.h>

#include <QFile>
#include <memory>

#include "app/program.h"
#include "offline_sound.h"
#include "test_support.h"

namespace robustness {

struct ProgramHarness {
    testsupport::RecordingMessages messages;
    testsupport::OfflineSound sound{messages.desktop};
    testsupport::ScratchFolder folder;
    std::unique_ptr<app::Program> program;

    explicit ProgramHarness(bool withKit = true) : folder(withKit) {}

    void start() {
        program = std::make_unique<app::Program>(
            app::Program::Options{[] {}, folder.path(), {}, sound.opener(), messages.handlers()});
        program->Form_Load();
    }
    ui::Matrix& window() { return program->window(); }

    // The index of the one visible playhead marker, or -1.
    int playhead() {
        for (int k = 0; k < 32; ++k)
            if (window().Line1[k]->Visible()) return k;
        return -1;
    }

    // Clears the grid and makes every cell of the given rows active, through the buttons.
    void activateRows(std::initializer_list<int> rows) {
        window().Command15->click();
        const auto all = window().rows();
        for (int r : rows)
            for (auto* cell : *all[r]) cell->click();
    }

    bool writeFile(const QString& name, const QByteArray& bytes) {
        QFile f(folder.file(name));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }
};

}  // namespace robustness
