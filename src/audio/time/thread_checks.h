#pragma once
// Debug builds check which thread calls what in the engine; other builds compile the checks away.
//
// OwnerThread: the GUI side of an object (posting commands, collecting what comes back, shutting
// down) belongs to the first thread that uses it. SingleEntry: the audio side (render) may move from
// thread to thread (a reopened stream, the watchdog that keeps the mix moving, an offline test), but
// never runs on two at once.
#include <atomic>
#include <cassert>
#include <thread>

namespace audio::detail {

#ifndef NDEBUG
class OwnerThread {
public:
    void check() {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id expected{};
        if (owner_.compare_exchange_strong(expected, self, std::memory_order_relaxed)) return;
        assert(expected == self && "GUI-side engine call from a second thread");
    }

private:
    std::atomic<std::thread::id> owner_{};
};

class SingleEntry {
public:
    class Scope {
    public:
        explicit Scope(SingleEntry& e) : e_(e) {
            [[maybe_unused]] const bool busy = e_.busy_.exchange(true, std::memory_order_acquire);
            assert(!busy && "audio-side engine call on two threads at once");
        }
        ~Scope() { e_.busy_.store(false, std::memory_order_release); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        SingleEntry& e_;
    };

private:
    std::atomic<bool> busy_{false};
};
#else
class OwnerThread {
public:
    void check() {}
};

class SingleEntry {
public:
    class Scope {
    public:
        explicit Scope(SingleEntry&) {}
    };
};
#endif

}  // namespace audio::detail
