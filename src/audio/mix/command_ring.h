#pragma once
// A bounded single-producer single-consumer ring. One thread pushes, one other thread pops; neither
// ever blocks, locks or allocates. The audio service uses one ring for GUI -> audio commands and one
// for the buffers that the audio thread hands back to be freed.
#include <array>
#include <atomic>
#include <cstddef>

namespace audio::detail {

template <typename T, std::size_t Capacity>
class CommandRing {
    static_assert(std::atomic<std::size_t>::is_always_lock_free, "the ring's indices must be lock-free");
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    // Producer side. False when the ring is full; the item is then not taken.
    bool push(const T& item) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) == Capacity) return false;
        items_[head & (Capacity - 1)] = item;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Consumer side. False when the ring is empty.
    bool pop(T& item) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) return false;
        item = items_[tail & (Capacity - 1)];
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    static constexpr std::size_t capacity() { return Capacity; }

private:
    std::array<T, Capacity> items_{};
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace audio::detail
