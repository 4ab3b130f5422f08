#include "step_clock.h"

#include "pattern_grid.h"
#include "audio/audio_service.h"

namespace sequencer {

StepClock::StepClock(ui::Matrix& window, platform::Desktop& desktop, Trigger trigger)
    : QObject(&window), m_(window), desktop_(desktop), cmdBuffer_Click(std::move(trigger)), timer_(*window.Timer1) {
    m_.highlightHandler = [this](int16_t k) { highlight(k); };
    // A muted row, or one outside a solo, stays silent; its "T" still plays.
    player_.setRowFilter([this](int r) { return m_.rowPlays(r); });
    connect(&timer_, &StepTimer::Tick, this, [this](const audio::EventTime& due, int column) {
        if (column < 0) Timer1_Timer(due);
        else playColumn(static_cast<int16_t>(column), due);
    });
    connect(m_.Command12, &QPushButton::clicked, this, &StepClock::Command12_Click);
    connect(m_.Command13, &QPushButton::clicked, this, &StepClock::Command13_Click);
    connect(m_.HScroll1, &ui::ScrollBar::Change, this, &StepClock::HScroll1_Change);
    connect(m_.HScroll1, &ui::ScrollBar::Scroll, this, &StepClock::HScroll1_Scroll);
    // A channel that selects another sample reports its failures afresh.
    for (const int16_t c : ui::Matrix::Channels) {
        connect(m_.List1[c], &QListWidget::itemSelectionChanged, this, [this, c] {
            for (auto it = reported_.begin(); it != reported_.end();) it = it->contains(c) ? reported_.erase(it) : ++it;
        });
    }
}

void StepClock::Timer1_Timer(const audio::EventTime& due) {
    // Ticks go on while a message box is open: the marker moves and the column plays.
    constexpr int16_t last = ui::loop::Steps - 1;
    for (int16_t k = 0; k <= last; ++k) {
        if (!m_.Line1[k]->Visible()) continue;
        m_.Line1[k]->setVisible(false);
        m_.Line1[k == last ? 0 : k + 1]->setVisible(true);
        // The tick's sounds are placed at the moment the tick was due, on its run's grid, not when
        // this ran.
        highlight(k, due);
        return;
    }
}

void StepClock::playColumn(int16_t k, const audio::EventTime& due) {
    constexpr int16_t last = ui::loop::Steps - 1;
    for (int16_t i = 0; i <= last; ++i) m_.Line1[i]->setVisible(i == (k == last ? 0 : k + 1));
    highlight(k, due);
}

void StepClock::highlight(int16_t k, const audio::EventTime& due) {
    const auto rows = m_.rows();
    player_.play(
        k, [&rows](int r, int step) { return PatternGrid::isActive(*(*rows[static_cast<std::size_t>(r)])[step]); },
        [this, &due](int, int16_t c) {
            auto outer = desktop_.exchangeMsgBoxFilter([this, c](const QString& text) { return mayReport(c, text); });
            cmdBuffer_Click(c, due);
            desktop_.exchangeMsgBoxFilter(std::move(outer));
        });
}

bool StepClock::mayReport(int16_t channel, const QString& text) {
    if (desktop_.messageBoxOpen()) return false;  // no second box; a later tick may show it
    const bool shown = reported_.contains(text);
    reported_[text].insert(channel);
    return !shown;
}

void StepClock::Command12_Click() {
    reported_.clear();  // a new Play reports every failing sample once again
    m_.Timer1->setInterval(ui::loop::intervalMs(m_.HScroll1->Value()));
    m_.Timer1->setEnabled(true);
}

void StepClock::Command13_Click() { m_.Timer1->setEnabled(false); }

void StepClock::showTempo() {
    const int16_t value = m_.HScroll1->Value();
    m_.Label1[0]->setText(QStringLiteral("Tempo : ") +
                          QString::number(int16_t(ui::loop::tempoReadout(m_.HScroll1->Min(), value))));
    m_.Timer1->setInterval(ui::loop::intervalMs(value));
}

void StepClock::HScroll1_Change() { showTempo(); }
void StepClock::HScroll1_Scroll() { showTempo(); }

}  // namespace sequencer
