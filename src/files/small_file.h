#pragma once
// Reading the small files the program keeps for itself (its state, its settings). Such a file is
// only ever a few bytes, and the program must start whatever stands at its place: a FIFO would
// block the read for ever, a device or a link to /dev/zero would feed it without end. So it is read
// only when it is a regular file, without blocking, and never past a small bound; anything else is
// ignored with one line on stderr, as if there were no file.
#include <cstddef>
#include <optional>
#include <string>

namespace files {

// The most a small file may hold.
inline constexpr std::size_t SmallFileLimit = 64 * 1024;

// The whole content of the regular file at `path` (links to one are followed), when it holds at most
// `limit` bytes. None when there is no such file (silently), or when it is anything else, cannot be
// read or is larger than `limit` (each with one line on stderr naming the path and why).
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit = SmallFileLimit);

}  // namespace files
