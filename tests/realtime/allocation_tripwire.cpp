// Replaces the global operator new and delete of this test program. The replacements forward to
// malloc and free and only count: they must not allocate themselves.
#include "allocation_tripwire.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace tripwire {
namespace {

// Counts heap traffic on armed threads and remembers which of a list of watched blocks have been
// freed. The replaced forms of new end in allocate() or allocateAligned(), those of delete pass
// through noteFree() first. Counting follows the thread's own armedDepth, while watched blocks are
// noted whichever thread frees them, armed or not. watchedCount publishes the list: watch() fills
// it and then stores the count, and noteFree() and freed() load the count before they read.
thread_local int armedDepth = 0;
std::atomic<uint64_t> allocationCount{0};
std::atomic<uint64_t> freeCount{0};

// The watched blocks, sorted, with a flag each; written only while no other thread frees watched
// blocks (the test sets it up before it renders).
const void* watched[kMaxWatched];
std::atomic<bool> watchedFreed[kMaxWatched];
std::atomic<std::size_t> watchedCount{0};

// Only the address is looked up, so p may be any block. The acquire load pairs with the release
// store in watch(): a count other than zero means the sorted list is there to search.
void noteFree(void* p) {
    if (armedDepth > 0) freeCount.fetch_add(1, std::memory_order_relaxed);
    const std::size_t n = watchedCount.load(std::memory_order_acquire);
    if (n == 0 || p == nullptr) return;
    const void** end = watched + n;
    const void** at = std::lower_bound(watched, end, static_cast<const void*>(p));
    if (at != end && *at == p) watchedFreed[at - watched].store(true, std::memory_order_relaxed);
}

void* allocate(std::size_t size) {
    if (armedDepth > 0) allocationCount.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would pass for exhausted memory, so an empty request takes
    // one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
    if (armedDepth > 0) allocationCount.fetch_add(1, std::memory_order_relaxed);
    const auto a = static_cast<std::size_t>(align);
    // The size is rounded up to a multiple of the alignment: 100 bytes at 64 become (100 + 63) /
    // 64 * 64 = 128, and 0 bytes become 64.
    if (void* p = std::aligned_alloc(a, (std::max<std::size_t>(size, 1) + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}

}  // namespace

// A depth, not a flag, so that leaving an inner scope keeps the outer one armed.
Armed::Armed() { ++armedDepth; }
Armed::~Armed() { --armedDepth; }

uint64_t allocations() { return allocationCount.load(); }
uint64_t frees() { return freeCount.load(); }

void watch(const void* const* blocks, std::size_t count) {
    count = std::min(count, kMaxWatched);
    // Zero first, so that a free during the refill finds no list instead of a half-sorted one.
    watchedCount.store(0, std::memory_order_release);
    std::copy(blocks, blocks + count, watched);
    std::sort(watched, watched + count);
    for (std::size_t i = 0; i < count; ++i) watchedFreed[i].store(false, std::memory_order_relaxed);
    watchedCount.store(count, std::memory_order_release);
}

// False also for a block that is not in the list, such as one cut off by kMaxWatched, and for
// every block after unwatch().
bool freed(const void* block) {
    const std::size_t n = watchedCount.load(std::memory_order_acquire);
    const void* const* end = watched + n;
    const void* const* at = std::lower_bound(static_cast<const void* const*>(watched), end, block);
    return at != end && *at == block && watchedFreed[at - watched].load(std::memory_order_relaxed);
}

void unwatch() { watchedCount.store(0, std::memory_order_release); }

}  // namespace tripwire

void* operator new(std::size_t size) { return tripwire::allocate(size); }
void* operator new[](std::size_t size) { return tripwire::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return tripwire::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return tripwire::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a) { return tripwire::allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return tripwire::allocateAligned(size, a); }

// The free is noted while the block is still allocated; after std::free another thread could
// already own the address.
void operator delete(void* p) noexcept { tripwire::noteFree(p), std::free(p); }
void operator delete[](void* p) noexcept { tripwire::noteFree(p), std::free(p); }
void operator delete(void* p, std::size_t) noexcept { tripwire::noteFree(p), std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { tripwire::noteFree(p), std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { tripwire::noteFree(p), std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { tripwire::noteFree(p), std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { tripwire::noteFree(p), std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { tripwire::noteFree(p), std::free(p); }
