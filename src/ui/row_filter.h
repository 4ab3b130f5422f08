#pragma once
// Which rows' steps play: a muted row's do not, and while any row is soloed only the soloed rows'
// do. The step clock and the export both ask this; a row's "T" always plays.
#include <algorithm>
#include <array>

namespace ui {

inline bool rowPlays(std::size_t row, const std::array<bool, 8>& muted, const std::array<bool, 8>& solo) {
    const bool anySolo = std::any_of(solo.begin(), solo.end(), [](bool s) { return s; });
    return !muted[row] && (!anySolo || solo[row]);
}

}  // namespace ui
