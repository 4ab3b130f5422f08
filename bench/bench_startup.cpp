// Start-up time: from building the program to its main window shown, with the splash's key pressed
// at once, the sound device opened and the default sample loaded into all 31 slots.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "app/program.h"
#include "app/splash.h"
#include "sound/dx7sound.h"
#include "test_support.h"

namespace {

void showSplashAndPressReturn() {
    app::FrmSplash splash;
    QTimer::singleShot(0, &splash, [&splash] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(&splash, &press);
    });
    splash.exec();
}

void BM_StartToMainWindowShown(benchmark::State& state) {
    testsupport::RecordingMessages messages;
    for (auto _ : state) {
        auto program = std::make_unique<app::Program>(
            app::Program::Options{showSplashAndPressReturn, testsupport::kitFolder(), {}, {}, messages.handlers()});
        program->start();
        QApplication::processEvents();
        benchmark::DoNotOptimize(program->window().isVisible());
        state.PauseTiming();
        program.reset();
        state.ResumeTiming();
    }
    state.counters["messages"] = static_cast<double>(messages.texts.size());
}
BENCHMARK(BM_StartToMainWindowShown)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
