#pragma once
// A tripwire on the heap for this test program: while a thread has it armed, every allocation and
// every free on that thread is counted. The mixer must render without either.
#include <cstddef>
#include <cstdint>

namespace tripwire {

// Arms the tripwire on the calling thread for the scope's lifetime.
class Armed {
public:
    Armed();
    ~Armed();
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

// Allocations and frees seen on armed threads since the program began.
uint64_t allocations();
uint64_t frees();

// Watching frees of particular blocks: watch() them (at most kMaxWatched, in any order), then
// freed(p) tells whether p has been freed since.
inline constexpr std::size_t kMaxWatched = 8192;
void watch(const void* const* blocks, std::size_t count);
bool freed(const void* block);
void unwatch();

}  // namespace tripwire
