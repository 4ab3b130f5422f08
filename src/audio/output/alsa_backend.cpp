// The output straight to ALSA, for machines with no sound server: ALSA's default device (a sound
// card's, or whatever the system's ALSA configuration makes the default), float stereo where the
// device takes it (ALSA's plug layer converts otherwise), a period of the program's and a buffer of
// three. A thread of the output's own waits on the device without blocking in it (poll with a
// limit, the device opened non-blocking), so a device that stops answering is seen as lost rather
// than holding the thread for good; it renders a period whenever one fits.
//
// A write that finds the device run dry (an underrun) starts it again at once; one that finds it
// suspended (the machine slept) resumes it. Any other failure, or a device that has not asked for
// anything within kStallLimit, ends the stream, and the output opens the device again.
#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "audio/output/backend.h"

namespace audio::detail {
namespace {

constexpr unsigned kPeriods = 3;
constexpr int kPollLimitMs = 100;
constexpr auto kStallLimit = std::chrono::milliseconds(1000);
// The device, unless the environment names another (a card's "hw:1", a plugin's name).
constexpr const char* kDefaultDevice = "default";

const char* deviceName() {
    const char* named = std::getenv("QUILLORA_ALSA_DEVICE");
    return named && *named ? named : kDefaultDevice;
}

class AlsaBackend : public OutputBackend {
public:
    ~AlsaBackend() override { close(); }
    const char* name() const override { return "alsa"; }

    // ALSA has no server to connect to: the device itself is tried.
    bool connect() override {
        snd_pcm_t* probe = nullptr;
        if (snd_pcm_open(&probe, deviceName(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
        snd_pcm_close(probe);
        return true;
    }

    bool open(const StreamFormat& want, StreamFeed* feed, StreamFormat* got) override {
        close();
        if (snd_pcm_open(&pcm_, deviceName(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
            pcm_ = nullptr;
            return false;
        }
        unsigned rate = static_cast<unsigned>(want.rate);
        snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(want.period);
        if (!configure(&rate, &period)) {
            close();
            return false;
        }
        feed_ = feed;
        format_ = StreamFormat{static_cast<int>(rate), static_cast<int>(period), 0};
        block_.assign(2 * period, 0.0f);
        lost_.store(false, std::memory_order_relaxed);
        *got = format_;
        return true;
    }

    void start() override {
        if (!pcm_) return;
        running_.store(true, std::memory_order_release);
        thread_ = std::thread([this] { run(); });
    }

    void close() override {
        running_.store(false, std::memory_order_release);
        if (thread_.joinable()) thread_.join();
        if (pcm_) {
            // Not drained: whatever is left in the device is dropped rather than waited for.
            snd_pcm_drop(pcm_);
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
        }
    }

    bool lost() const override { return lost_.load(std::memory_order_acquire); }

private:
    // Float stereo, interleaved, at `rate` and `period` or the nearest the device has (both given
    // back), with a buffer of kPeriods periods; the device starts once that buffer is full.
    bool configure(unsigned* rate, snd_pcm_uframes_t* period) {
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        if (snd_pcm_hw_params_any(pcm_, hw) < 0) return false;
        if (snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
        if (snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_FLOAT) < 0) return false;
        if (snd_pcm_hw_params_set_channels(pcm_, hw, 2) < 0) return false;
        if (snd_pcm_hw_params_set_rate_near(pcm_, hw, rate, nullptr) < 0) return false;
        if (snd_pcm_hw_params_set_period_size_near(pcm_, hw, period, nullptr) < 0) return false;
        snd_pcm_uframes_t buffer = *period * kPeriods;
        if (snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer) < 0) return false;
        if (snd_pcm_hw_params(pcm_, hw) < 0) return false;
        snd_pcm_hw_params_get_period_size(hw, period, nullptr);
        snd_pcm_hw_params_get_buffer_size(hw, &buffer);
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        if (snd_pcm_sw_params_current(pcm_, sw) < 0) return false;
        snd_pcm_sw_params_set_avail_min(pcm_, sw, *period);
        snd_pcm_sw_params_set_start_threshold(pcm_, sw, buffer - *period + 1);
        if (snd_pcm_sw_params(pcm_, sw) < 0) return false;
        const int count = snd_pcm_poll_descriptors_count(pcm_);
        if (count <= 0) return false;
        polls_.resize(static_cast<std::size_t>(count));
        return snd_pcm_poll_descriptors(pcm_, polls_.data(), static_cast<unsigned>(count)) == count;
    }

    void run() {
        auto asked = Clock::now();
        while (running_.load(std::memory_order_acquire)) {
            const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
            if (room < 0) {
                if (!recover(static_cast<int>(room))) return;
                continue;
            }
            if (room >= format_.period) {
                asked = Clock::now();
                feed_->pull(block_.data(), format_.period, asked);
                const snd_pcm_sframes_t wrote =
                    snd_pcm_writei(pcm_, block_.data(), static_cast<snd_pcm_uframes_t>(format_.period));
                if (wrote < 0 && !recover(static_cast<int>(wrote))) return;
                continue;
            }
            if (Clock::now() - asked > kStallLimit) {
                lose("the ALSA device has stopped taking sound");
                return;
            }
            if (poll(polls_.data(), static_cast<nfds_t>(polls_.size()), kPollLimitMs) < 0 && errno != EINTR) {
                lose("cannot wait for the ALSA device");
                return;
            }
        }
    }

    // An underrun starts the device again, a suspended device is resumed; false (the stream is
    // lost) for anything else.
    bool recover(int error) {
        if (error == -EAGAIN) return true;
        if (error == -ESTRPIPE) {
            int resumed;
            while ((resumed = snd_pcm_resume(pcm_)) == -EAGAIN && running_.load(std::memory_order_acquire))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (resumed == 0) return true;
            error = -EPIPE;  // a device that cannot resume is prepared afresh
        }
        if (error == -EPIPE && snd_pcm_prepare(pcm_) == 0) return true;
        lose(snd_strerror(error));
        return false;
    }

    void lose(const char* why) {
        std::fprintf(stderr, "quillora: the ALSA output stops: %s\n", why);
        lost_.store(true, std::memory_order_release);
    }

    snd_pcm_t* pcm_ = nullptr;
    std::vector<pollfd> polls_;
    StreamFeed* feed_ = nullptr;
    StreamFormat format_;
    std::vector<float> block_;
    std::atomic<bool> running_{false};
    std::atomic<bool> lost_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<OutputBackend> makeAlsaBackend() { return std::make_unique<AlsaBackend>(); }

}  // namespace audio::detail
