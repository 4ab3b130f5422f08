#include "loop_export.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "atomic_file.h"
#include "mixer/channel_trigger.h"
#include "sequencer/column_player.h"
#include "pattern_file.h"
#include "audio/audio_service.h"
#include "sound/dx7sound.h"
#include "platform/file_names.h"
#include "platform/platform.h"

namespace pattern {
namespace {

constexpr int FramesPerMs = ExportRate / 1000;
constexpr int BlockFrames = 4096;     // the loops are rendered in blocks up to the next step ...
constexpr int TailBlockFrames = 256;  // ... the tail in small ones, so it ends close to the sound

// Every channel index has a slot of its own in the export's sound.
constexpr int16_t SlotCount = 12;

class LoopRender {
public:
    LoopRender(const ExportRequest& request, const ExportSink& sink, const ExportProgress& progress)
        : request_(request), sink_(sink), progress_(progress), random_(request.random) {
        auto device = std::make_unique<audio::OfflineDevice>(ExportRate, TailBlockFrames);
        device_ = device.get();
        device_->setClockOrigin(origin_);
        // Each trigger's new buffer holds the sample read when the export began: the whole export
        // plays one reading of each file.
        sound_.UseDevice(std::move(device), SlotCount,
                         [this](audio::Device& d, const QString& name) -> std::unique_ptr<audio::SoundBuffer> {
                             const auto it = samples_.find(name);
                             return it == samples_.end() ? nullptr : d.CreateSoundBufferLike(*it->second);
                         });
    }

    ExportResult run() {
        const Pattern& p = request_.pattern;
        if (request_.loops < 1 || request_.loops > MaxExportLoops)
            return fail(QStringLiteral("the number of loops must be 1 to %1").arg(MaxExportLoops));
        if (const QString missing = findSamples(); !missing.isEmpty()) return fail(missing);
        const int interval = p.intervalMs();
        const int64_t steps = int64_t{request_.loops} * Steps;
        total_ = loopFrames(p, request_.loops);
        // A muted row, or one outside a solo, stays silent, as in the loop.
        player_.setRowFilter([&p](int r) { return p.rowPlays(static_cast<std::size_t>(r)); });
        for (int64_t k = 0; k < steps; ++k) {
            const auto offset = sequencer::ColumnPlayer::offsetOfStep(k, interval);
            if (!renderTo(offset.count() * FramesPerMs, BlockFrames)) return result_;
            // The sounds of step k are placed at the moment the step was due: its frame exactly.
            const audio::EventTime due{origin_ + offset};
            player_.play(
                sequencer::ColumnPlayer::columnOfStep(k),
                [&p](int r, int step) {
                    return p.channels[static_cast<std::size_t>(r)].steps[static_cast<std::size_t>(step)];
                },
                [this, &due](int r, int16_t channel) { trigger(r, channel, due); });
        }
        if (!renderTo(total_, BlockFrames)) return result_;
        renderTail();
        return result_;
    }

private:
    ExportResult fail(const QString& problem) {
        result_.problem = problem;
        return result_;
    }

    // Every channel that plays takes its sample from the folder; names that cannot be read there
    // stop the export before anything is rendered.
    QString findSamples() {
        QStringList unreadable;
        for (std::size_t r = 0; r < request_.pattern.channels.size(); ++r) {
            const Channel& c = request_.pattern.channels[r];
            const QString name = c.sample();
            if (name.isEmpty() || samples_.count(name) || !request_.pattern.rowPlays(r) ||
                std::none_of(c.steps.begin(), c.steps.end(), [](bool on) { return on; }))
                continue;
            const QString path = request_.sampleFolder + QLatin1Char('/') + name;
            std::unique_ptr<audio::SoundBuffer> sample;
            if (isBareName(name)) sample = device_->CreateSoundBufferFromFile(platform::encodeFileName(path));
            if (sample) {
                samples_.emplace(name, std::move(sample));
            } else if (!unreadable.contains(name)) {
                unreadable.append(name);
            }
        }
        if (unreadable.isEmpty()) return QString();
        return QStringLiteral("the Sound folder %1 has no readable sample named %2")
            .arg(request_.sampleFolder, unreadable.join(QStringLiteral(", ")));
    }

    // The channel trigger the loop runs, on the export's own slots: a pan drawn for Random Pan
    // goes to the channel's sounding buffer at once, as the pan slider's handler does live.
    void trigger(int r, int16_t channel, const audio::EventTime& due) {
        const Channel& c = request_.pattern.channels[static_cast<std::size_t>(r)];
        const mixer::ChannelSettings settings{c.sample(), static_cast<uint8_t>(c.volume), static_cast<uint8_t>(c.pan),
                                              request_.pattern.panMode == PanMode::Random};
        trigger_.fire(
            channel, settings, [this, channel](uint8_t pan) { sound_.SetSlotPan(channel, pan); }, due);
    }

    bool sounding() {
        for (int16_t i = 0; i < SlotCount; ++i)
            if (sound_.SlotStatus(i) == audio::StatusPlaying) return true;
        return false;
    }

    bool deliver(const float* frames, int count) {
        if (count > 0 && !sink_(frames, count)) {
            result_.problem = QStringLiteral("the recording could not be written");
            return false;
        }
        result_.frames += count;
        if (progress_ && !progress_(std::min(1.0, static_cast<double>(rendered_) /
                                                      static_cast<double>(std::max<int64_t>(1, total_))))) {
            result_.cancelled = true;
            return false;
        }
        return true;
    }

    bool renderTo(int64_t end, int block) {
        while (rendered_ < end) {
            const int n = static_cast<int>(std::min<int64_t>(block, end - rendered_));
            device_->render(block_.data(), n);
            rendered_ += n;
            if (!deliver(block_.data(), n)) return false;
        }
        return true;
    }

    // The sounds still ringing when the last loop ends play out; the file ends with the last of
    // them, not with the block that holds it.
    void renderTail() {
        const int64_t limit = total_ + int64_t{MaxTailSeconds} * ExportRate;
        while (sounding() && rendered_ < limit) {
            const int n = static_cast<int>(std::min<int64_t>(TailBlockFrames, limit - rendered_));
            device_->render(block_.data(), n);
            rendered_ += n;
            int keep = n;
            if (!sounding())
                while (keep > 0 && block_[2 * (keep - 1)] == 0.0f && block_[2 * (keep - 1) + 1] == 0.0f) --keep;
            if (!deliver(block_.data(), keep)) return;
        }
    }

    const ExportRequest& request_;
    const ExportSink& sink_;
    const ExportProgress& progress_;
    mixer::RandomSource random_;
    const audio::Clock::time_point origin_ = audio::Clock::time_point{} + std::chrono::hours(1);
    // The export reports nothing through its sound: every sample it plays was read before.
    platform::Desktop quiet_{{[](const QString&) {}, {}}};
    DX7Sound sound_{quiet_, {}, [](const QString&) {}};
    audio::OfflineDevice* device_ = nullptr;                          // sound_'s
    std::map<QString, std::unique_ptr<audio::SoundBuffer>> samples_;  // never played: each sample read
    mixer::ChannelTrigger trigger_{sound_, random_};
    sequencer::ColumnPlayer player_;
    std::vector<float> block_ =
        std::vector<float>(2 * static_cast<std::size_t>(std::max(BlockFrames, TailBlockFrames)));
    int64_t rendered_ = 0;
    int64_t total_ = 0;
    ExportResult result_;
};

// Rounds each value of the mix (within -1..1) to its 24-bit step, to nearest, ties to even (as
// lrintf does in the default rounding mode, and the processor's conversion does), and stores it as
// the WAV file holds it: three bytes, little-endian. `out` has room for one byte more than the
// 3 x n it fills.
void storePcm24(const float* in, unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint32_t>(static_cast<int32_t>(std::lrintf(in[i] * 8388607.0f)));
        std::memcpy(out + 3 * i, &v, 4);  // little-endian: the fourth byte is overwritten by the next value
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four values at a time: converted together, their low three bytes gathered into 12 by one shuffle.
__attribute__((target("ssse3"))) void storePcm24Ssse3(const float* in, unsigned char* out, std::size_t n) {
    const __m128 full = _mm_set1_ps(8388607.0f);
    const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::size_t i = 0;
    // Each store writes 16 bytes for 12: the last four are rewritten by the next store or lie in
    // the byte of room and the values the tail writes.
    for (; i + 4 <= n && 3 * i + 16 <= 3 * n + 1; i += 4) {
        const __m128i v = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + i), full));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm_shuffle_epi8(v, gather));
    }
    storePcm24(in + i, out + 3 * i, n - i);
}
#endif

void toPcm24(const float* in, unsigned char* out, std::size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("ssse3")) return storePcm24Ssse3(in, out, n);
#endif
    storePcm24(in, out, n);
}

// The converted frames are gathered and handed to libsndfile in large blocks: one write to the
// file for each.
class Pcm24Writer {
public:
    Pcm24Writer(SNDFILE* wav, AtomicFile& file) : wav_(wav), file_(file), bytes_(WriteFrames * FrameBytes + 1) {}

    bool add(const float* frames, int count) {
        while (count > 0) {
            const int n = std::min(count, WriteFrames - held_);
            toPcm24(frames, bytes_.data() + held_ * FrameBytes, 2 * static_cast<std::size_t>(n));
            held_ += n;
            frames += 2 * n;
            count -= n;
            if (held_ == WriteFrames && !flush()) return false;
        }
        return true;
    }

    // Writes what is held. Every few megabytes the disk is asked to start on what has been written,
    // so that a long export's final flush waits for little more than the last of them. Not more
    // often: the file system places the blocks when they are written out, and doing that in many
    // small pieces costs a short export more than its flush saves.
    bool flush() {
        if (held_ == 0) return true;
        const sf_count_t size = sf_count_t{held_} * FrameBytes;
        if (sf_write_raw(wav_, bytes_.data(), size) != size) return false;
        held_ = 0;
        if (++writes_ % WritesPerWriteback == 0) file_.startWriteback();
        return true;
    }

private:
    static constexpr int FrameBytes = 6;  // two 24-bit values
    static constexpr int WriteFrames = 16384;
    static constexpr int WritesPerWriteback = 64;  // 6 MiB, 21.8 s of sound
    SNDFILE* wav_;
    AtomicFile& file_;
    std::vector<unsigned char> bytes_;
    int held_ = 0;
    int writes_ = 0;
};

}  // namespace

int64_t loopFrames(const Pattern& p, int loops) { return int64_t{loops} * Steps * p.intervalMs() * FramesPerMs; }

ExportResult renderLoop(const ExportRequest& request, const ExportSink& sink, const ExportProgress& progress) {
    return LoopRender(request, sink, progress).run();
}

ExportResult exportLoop(const ExportRequest& request, const QString& outPath, const ExportProgress& progress,
                        const QString& patternFile) {
    ExportResult result;
    AtomicFile file(
        outPath,
        writeProtection(request.sampleFolder).file(patternFile, QStringLiteral("it is the pattern being exported")));
    if (!file.open()) {
        result.problem = file.problem();
        return result;
    }
    SF_INFO info{};
    info.samplerate = ExportRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* wav = sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE);
    if (!wav) {
        result.problem = QStringLiteral("cannot start the WAV file (%1)").arg(QString::fromUtf8(sf_strerror(nullptr)));
        return result;
    }
    QString writeProblem;
    Pcm24Writer writer(wav, file);
    result = renderLoop(
        request,
        [&](const float* frames, int count) {
            if (writer.add(frames, count)) return true;
            writeProblem = QString::fromUtf8(sf_strerror(wav));
            return false;
        },
        progress);
    if (result.ok() && !writer.flush()) writeProblem = QString::fromUtf8(sf_strerror(wav));
    if (!writeProblem.isEmpty()) result.problem = QStringLiteral("cannot write %1 (%2)").arg(outPath, writeProblem);
    // Closing writes the header's final sizes; its failure is a failed file too.
    const int closed = sf_close(wav);
    if (result.ok() && closed != 0)
        result.problem =
            QStringLiteral("cannot finish %1 (%2)").arg(outPath, QString::fromUtf8(sf_error_number(closed)));
    if (result.ok() && !file.commit()) result.problem = file.problem();
    return result;  // anything but success leaves the temporary file to be removed
}

}  // namespace pattern
