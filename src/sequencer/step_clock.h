#pragma once
// The step clock and transport: the timer walks the playhead (the one visible marker line) over the
// 32 steps and plays the column it leaves; Play and Stop run and halt it; the tempo slider sets the
// interval and the read-out.
#include <QObject>
#include <QHash>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>

#include "audio/audio_service.h"
#include "column_player.h"
#include "platform/platform.h"
#include "step_timer.h"
#include "ui/matrix.h"

namespace sequencer {

class StepClock : public QObject {
    Q_OBJECT
public:
    // The channel trigger that a "T" click runs, given the moment the step was due.
    using Trigger = std::function<void(int16_t channel, const audio::EventTime& due)>;
    // trigger: called once for each active cell of a column. The desktop's message box is the one
    // the triggers report through.
    StepClock(ui::Matrix& window, platform::Desktop& desktop, Trigger trigger);

    // A tick: the marker moves on and the column it leaves plays, its sounds placed at `due`, the
    // moment the tick was due (none: as soon as they can).
    void Timer1_Timer(const audio::EventTime& due = {});
    // A tick of an outside timeline that names its column: the marker moves past column k, which
    // plays, its sounds placed at `due`.
    void playColumn(int16_t k, const audio::EventTime& due);
    // Plays column k, its sounds placed at `due`.
    void highlight(int16_t k, const audio::EventTime& due = {});
    // The walk over a column; a row filter set on it passes rows over.
    ColumnPlayer& columnPlayer() { return player_; }
    // The thread that keeps the window's Timer control's time.
    StepTimer& stepTimer() { return timer_; }
    void Command12_Click();
    void Command13_Click();
    void HScroll1_Change();
    void HScroll1_Scroll();

private:
    void showTempo();
    // Whether a tick's trigger of channel c may show this message: never while another box is
    // open, and each message (it names the failing file) once until the next Play, or until a
    // channel that met it selects anew in its list.
    bool mayReport(int16_t channel, const QString& text);

    ui::Matrix& m_;
    platform::Desktop& desktop_;
    Trigger cmdBuffer_Click;
    ColumnPlayer player_;
    StepTimer timer_;
    QHash<QString, QSet<int16_t>> reported_;  // message shown -> channels whose triggers met it
};

}  // namespace sequencer
