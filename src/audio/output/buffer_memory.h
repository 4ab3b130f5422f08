#pragma once
// The output buffer a machine needed last time. A buffer that had to grow (the machine could not
// keep a shorter one fed) is remembered in the user's state folder, so that the next start opens
// with it: the dropouts that make a buffer grow then come in a program's first session on a
// machine rather than in every one. A buffer that shrank again is remembered too.
#include <optional>
#include <string>

namespace audio {

// $XDG_STATE_HOME/quillora/output-buffer-ms, or ~/.local/state/quillora/output-buffer-ms; empty
// when neither can be told (no HOME).
std::string bufferMemoryPath();

// The buffer in milliseconds stored at `path`: a whole number from `lowest` to `highest`, or none
// (no file, or anything else in it).
std::optional<int> rememberedBufferMs(const std::string& path, int lowest, int highest);

// Stores `ms` at `path`, making its folder as needed, whole or not at all (a new file renamed over
// the old). False when it could not.
bool rememberBufferMs(const std::string& path, int ms);

}  // namespace audio
