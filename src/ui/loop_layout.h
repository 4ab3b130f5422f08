#pragma once
// The loop's shape, shared by the window, the step clock, the channel strips, pattern files and the
// export: eight rows, top row first, each playing one channel index; 32 steps a row; and the tempo
// slider's value turned into the step interval and the read-out.
#include <array>
#include <cstdint>

namespace ui::loop {

// The channel index each row plays, top row first.
inline constexpr std::array<int16_t, 8> Channels{0, 1, 2, 3, 8, 9, 10, 11};
inline constexpr int Rows = static_cast<int>(Channels.size());
inline constexpr int Steps = 32;

// The tempo slider's range: its value runs from 60 (fastest) to 180 (slowest).
inline constexpr int TempoFastest = 60, TempoSlowest = 180;

// The step interval in milliseconds for a tempo slider value.
constexpr int intervalMs(int tempoValue) { return tempoValue - 59; }
// The tempo slider value whose step interval is `ms` milliseconds.
constexpr int tempoValueForInterval(int ms) { return ms + 59; }
// The number "Tempo : " shows for a slider value, given the slider's minimum.
constexpr int tempoReadout(int sliderMin, int tempoValue) { return sliderMin - tempoValue + 60; }

}  // namespace ui::loop
