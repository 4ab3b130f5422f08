// What Undo costs: the time a step click takes with its step recorded, one undo and redo, and the
// memory a full history of 1,000 steps holds when every sample list has 200 names; and the session
// write a quit makes.
#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <memory>

#include "app/program.h"
#include "test_support.h"

namespace {

std::unique_ptr<app::Program> startProgram(testsupport::RecordingMessages& messages, const QTemporaryDir& state) {
    app::Program::Options options{[] {}, testsupport::kitFolder(), {}, {}, messages.handlers()};
    options.stateFolder = state.path();
    auto program = std::make_unique<app::Program>(std::move(options));
    program->Form_Load();
    return program;
}

void BM_StepClickRecorded(benchmark::State& state) {
    testsupport::RecordingMessages messages;
    QTemporaryDir dir;
    auto program = startProgram(messages, dir);
    auto& w = program->window();
    int k = 0;
    for (auto _ : state) {
        w.Command9[k]->click();
        k = (k + 1) % 32;
    }
    state.counters["steps_kept"] = static_cast<double>(program->edits().steps().size());
}
BENCHMARK(BM_StepClickRecorded);

void BM_UndoAndRedo(benchmark::State& state) {
    testsupport::RecordingMessages messages;
    QTemporaryDir dir;
    auto program = startProgram(messages, dir);
    auto& w = program->window();
    for (int i = 0; i < 100; ++i) w.Command9[i % 32]->click();
    for (auto _ : state) {
        w.mnuUndo->trigger();
        w.mnuRedo->trigger();
    }
}
BENCHMARK(BM_UndoAndRedo);

// The write a quit makes once the window changed: the whole pattern, flushed to disk.
void BM_QuitKeep(benchmark::State& state) {
    testsupport::RecordingMessages messages;
    QTemporaryDir dir;
    auto program = startProgram(messages, dir);
    auto& w = program->window();
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.Command9[k]->click();
        k = (k + 1) % 32;
        state.ResumeTiming();
        program->session().keepNow();
    }
}
BENCHMARK(BM_QuitKeep)->Unit(benchmark::kMillisecond);

void BM_HistoryMemory(benchmark::State& state) {
    const int names = static_cast<int>(state.range(0));
    for (auto _ : state) {
        testsupport::RecordingMessages messages;
        QTemporaryDir dir;
        auto program = startProgram(messages, dir);
        auto& w = program->window();
        for (const int16_t list : ui::Matrix::ListOrder)
            for (int i = 0; i < names; ++i) w.List1[list]->AddItem(QStringLiteral("sample-number-%1.wav").arg(i));
        program->edits().start();  // the filled lists are where the history begins
        const std::size_t before = mallinfo2().uordblks;
        for (int i = 0; i < 1000; ++i) w.Command11[i % 32]->click();
        const std::size_t after = mallinfo2().uordblks;
        state.counters["bytes_per_step"] = static_cast<double>(after - before) / 1000.0;
        state.counters["total_MiB"] = static_cast<double>(after - before) / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_HistoryMemory)->Arg(4)->Arg(200)->Iterations(1);

}  // namespace
