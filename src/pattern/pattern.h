#pragma once
// A pattern: everything the main window's controls hold that a user sets, as plain values. It is
// what a pattern file stores, what Open applies to the window and what an export renders.
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

#include "ui/loop_layout.h"
#include "ui/row_filter.h"

namespace pattern {

inline constexpr int Steps = ui::loop::Steps;
inline constexpr std::array<int16_t, 8> ChannelIndices = ui::loop::Channels;  // top row first

// The tempo slider's range (its value, 60 fastest to 180 slowest) and the 0..100 of every level.
inline constexpr int TempoFastest = ui::loop::TempoFastest, TempoSlowest = ui::loop::TempoSlowest;
inline constexpr int LevelMin = 0, LevelMax = 100;

// The two pan buttons form one group that starts with neither selected.
enum class PanMode { None, Random, Normal };

struct Channel {
    int16_t index = 0;    // the channel index: 0, 1, 2, 3, 8, 9, 10 or 11
    QStringList samples;  // the list's items, bare sample names
    int selected = -1;    // the selected item, -1 for none
    int volume = 75;
    int pan = 50;
    std::array<bool, Steps> steps{};  // active cells, step 0 first
    bool muted = false;               // the row's steps do not play
    bool solo = false;                // while any row is soloed, only soloed rows' steps play

    // The channel's sample: the selected item's text, or empty.
    QString sample() const { return selected >= 0 && selected < samples.size() ? samples[selected] : QString(); }

    bool operator==(const Channel&) const = default;
};

// Eight channels in row order, each with its channel index and the other values at their defaults.
inline std::array<Channel, 8> rowChannels() {
    std::array<Channel, 8> channels{};
    for (std::size_t r = 0; r < channels.size(); ++r) channels[r].index = ChannelIndices[r];
    return channels;
}

struct Pattern {
    std::array<Channel, 8> channels = rowChannels();  // in row order
    QStringList names;                                // the items of the two-column list of names
    int namesSelected = -1;
    int tempo = 100;  // the tempo slider's value
    int master = 0;   // the master slider's value
    PanMode panMode = PanMode::None;

    // Whether row r's active steps play: not muted, and soloed if any row is ("T" always plays).
    bool rowPlays(std::size_t r) const {
        std::array<bool, 8> muted{}, solo{};
        for (std::size_t i = 0; i < channels.size(); ++i) {
            muted[i] = channels[i].muted;
            solo[i] = channels[i].solo;
        }
        return ui::rowPlays(r, muted, solo);
    }

    // The step clock's interval in milliseconds, as the tempo slider sets it.
    int intervalMs() const { return ui::loop::intervalMs(tempo); }

    bool operator==(const Pattern&) const = default;
};

}  // namespace pattern
