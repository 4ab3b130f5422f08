// An output with no sound server: a thread of its own pulls a block every period of wall time and
// throws it away. The tests use it to run the real output (its thread, its quiet closing, its clock)
// on a machine with no sound at all.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/output/backend.h"

namespace audio::detail {
namespace {

class DummyBackend : public OutputBackend {
public:
    ~DummyBackend() override { close(); }
    const char* name() const override { return "dummy"; }
    bool connect() override { return true; }

    bool open(const StreamFormat& want, StreamFeed* feed, StreamFormat* got) override {
        close();
        format_ = want;
        feed_ = feed;
        scratch_.assign(2 * static_cast<std::size_t>(want.period), 0.0f);
        *got = want;
        return true;
    }

    void start() override {
        running_.store(true, std::memory_order_relaxed);
        thread_ = std::thread([this] { run(); });
    }

    void close() override {
        running_.store(false, std::memory_order_relaxed);
        if (thread_.joinable()) thread_.join();
    }

    bool lost() const override { return false; }

private:
    void run() {
        const auto block = std::chrono::nanoseconds(int64_t(1'000'000'000) * format_.period / format_.rate);
        auto next = Clock::now();
        while (running_.load(std::memory_order_relaxed)) {
            feed_->pull(scratch_.data(), format_.period, Clock::now());
            next += block;
            // A thread held up for longer than a block does not make up for it in a burst.
            if (next < Clock::now()) next = Clock::now();
            std::this_thread::sleep_until(next);
        }
    }

    StreamFormat format_;
    StreamFeed* feed_ = nullptr;
    std::vector<float> scratch_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<OutputBackend> makeDummyBackend() { return std::make_unique<DummyBackend>(); }

}  // namespace audio::detail
