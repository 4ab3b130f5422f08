/*
 * Loads 16-bit audio into interleaved samples and measures it: onsets, dropouts, channel peaks,
 * the last sound and the spacing of hits. The readers load the whole file into memory first and
 * report failure with an empty result plus a message in `error`. Onset search works on a copy with
 * dropouts filled in and high-passed, but takes its peak levels from the untouched recording. The
 * onsets it returns are the input for matching against reference sounds and for interval
 * statistics. No state is kept between calls, and recordings passed in are not modified.
 */
#include "recording_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>

namespace quillora::analysis {

namespace {

// Dividing by 32768 maps -32768 to exactly -1.0, while the largest positive sample, 32767, stays
// just below 1.0.
constexpr double kFullScale = 32768.0;

std::optional<std::vector<char>> slurp(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    return bytes;
}

uint32_t le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    // The top byte is widened before the shift because 0x80 or more shifted by 24 would not fit a
    // signed int.
    return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}
uint16_t le16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(u[0] | (u[1] << 8));
}

// `channels` must be positive, since it enters the divisor; the readers reject zero before
// calling. Only whole frames are kept: 11 bytes of stereo hold two 4-byte frames, so 4 samples
// come out and 3 bytes are dropped.
std::vector<int16_t> samplesFrom(const char* data, size_t bytes, int channels) {
    const size_t frameBytes = 2 * static_cast<size_t>(channels);
    const size_t count = (bytes / frameBytes) * static_cast<size_t>(channels);
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(le16(data + 2 * i));
    return out;
}

bool isWav(const std::vector<char>& b) {
    return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WAVE", 4) == 0;
}

// Walks the chunk list until the first data chunk, which ends the parse. The size field of the
// RIFF header is not consulted; the length of `b` sets the bounds.
std::optional<Recording> parseWav(const std::vector<char>& b, const std::string& path, std::string& error) {
    if (!isWav(b)) {
        error = path + ": not a RIFF/WAVE file";
        return std::nullopt;
    }
    std::optional<Recording> rec;
    bool haveFormat = false;
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const uint32_t size = le32(b.data() + pos + 4);
        const size_t body = pos + 8;
        // A chunk may declare more bytes than the file holds, as in a recording that was cut
        // short. Clamping lets the samples that are present still be read.
        const size_t available = std::min<size_t>(size, b.size() - body);
        if (std::memcmp(b.data() + pos, "fmt ", 4) == 0) {
            // The fields read below reach up to byte 15 of the chunk body, so a shorter one ends
            // the walk and is reported by the error at the end.
            if (available < 16) break;
            const uint16_t tag = le16(b.data() + body);
            const uint16_t channels = le16(b.data() + body + 2);
            const uint32_t rate = le32(b.data() + body + 4);
            const uint16_t bits = le16(b.data() + body + 14);
            // 0xFFFE (extensible) carries integer PCM too when the bit depth says 16.
            if ((tag != 1 && tag != 0xFFFE) || bits != 16 || channels == 0 || rate == 0) {
                error = path + ": only 16-bit integer PCM is supported";
                return std::nullopt;
            }
            rec.emplace();
            rec->channels = channels;
            rec->rate = static_cast<int>(rate);
            haveFormat = true;
        } else if (std::memcmp(b.data() + pos, "data", 4) == 0) {
            // `rec` is empty until a fmt chunk has been accepted, so this check must come before
            // `rec` is dereferenced.
            if (!haveFormat) {
                error = path + ": data chunk before fmt chunk";
                return std::nullopt;
            }
            rec->samples = samplesFrom(b.data() + body, available, rec->channels);
            return rec;
        }
        // Steps by the declared size, not the clamped one, so an oversized chunk ends the loop.
        // For a 5-byte chunk at 12 the body starts at 20 and the next chunk at 26.
        pos = body + size + (size & 1);  // chunks are padded to an even length
    }
    error = path + (haveFormat ? ": no data chunk" : ": no fmt chunk");
    return std::nullopt;
}

// Second-order Butterworth high-pass, run over one channel.
std::vector<double> highpassed(const Recording& rec, int channel, double hz) {
    const size_t frames = rec.frames();
    std::vector<double> out(frames);
    // The cutoff is held below half the sample rate, where the filter design stops working: at
    // 8000 Hz it can be at most 3600 Hz.
    const double w = 2.0 * std::numbers::pi * std::min(hz, 0.45 * rec.rate) / rec.rate;
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    // Dividing by a0 scales the output's own coefficient to 1. The three b values sum to zero, so
    // a constant offset is removed.
    const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0;
    const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < frames; ++n) {
        const double x = rec.samples[n * rec.channels + channel] / kFullScale;
        // A cutoff of zero or less bypasses the filter and returns the scaled samples.
        const double y = hz > 0.0 ? b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2 : x;
        // The older value must be moved before the newer one overwrites it; the comma operator
        // guarantees this left-to-right order.
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        out[n] = y;
    }
    return out;
}

double toDb(double linear) {
    return linear > 0.0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

}  // namespace

std::optional<Recording> readWav(const std::string& path, std::string& error) {
    const auto bytes = slurp(path, error);
    if (!bytes) return std::nullopt;
    return parseWav(*bytes, path, error);
}

std::optional<Recording> readRaw(const std::string& path, int rate, int channels, std::string& error) {
    if (rate <= 0 || channels <= 0) {
        error = "raw input needs a positive rate and channel count";
        return std::nullopt;
    }
    const auto bytes = slurp(path, error);
    if (!bytes) return std::nullopt;
    Recording rec;
    rec.rate = rate;
    rec.channels = channels;
    rec.samples = samplesFrom(bytes->data(), bytes->size(), channels);
    return rec;
}

// Reads the file once and decides from its bytes. The raw rate and channel count are checked only
// when the header is missing, so they may be zero for WAV input.
std::optional<Recording> readAny(const std::string& path, int rawRate, int rawChannels, std::string& error) {
    const auto bytes = slurp(path, error);
    if (!bytes) return std::nullopt;
    if (isWav(*bytes)) return parseWav(*bytes, path, error);
    if (rawRate <= 0 || rawChannels <= 0) {
        error = "raw input needs a positive rate and channel count";
        return std::nullopt;
    }
    Recording rec;
    rec.rate = rawRate;
    rec.channels = rawChannels;
    rec.samples = samplesFrom(bytes->data(), bytes->size(), rawChannels);
    return rec;
}

std::vector<Dropout> findDropouts(const Recording& rec, double minimumSeconds, double silenceDb) {
    std::vector<Dropout> found;
    const size_t frames = rec.frames();
    // At 48 kHz the default 0.0005 s gives 24 frames; the floor of 1 keeps a tiny minimum from
    // accepting empty runs.
    const size_t minimum = std::max<size_t>(1, static_cast<size_t>(minimumSeconds * rec.rate));
    const size_t guard = static_cast<size_t>(0.005 * rec.rate);
    // The limit is in raw sample units: -50 dB is about 103.6, so a sample of 104 counts as sound
    // and 103 does not.
    const double limit = std::pow(10.0, silenceDb / 20.0) * kFullScale;
    auto zero = [&](size_t n) {
        for (int c = 0; c < rec.channels; ++c)
            if (rec.samples[n * rec.channels + c] != 0) return false;
        return true;
    };
    auto soundNear = [&](size_t from, size_t to) {
        for (size_t n = from; n < to && n < frames; ++n)
            for (int c = 0; c < rec.channels; ++c)
                if (std::abs(static_cast<int>(rec.samples[n * rec.channels + c])) > limit) return true;
        return false;
    };
    for (size_t n = 0; n < frames;) {
        if (!zero(n)) {
            ++n;
            continue;
        }
        size_t end = n;
        while (end < frames && zero(end)) ++end;
        // Silence touching the start or end of the recording is not a dropout, as it has no sound
        // on one side. The comparison with `guard` keeps the unsigned subtraction from wrapping
        // near the start.
        if (end - n >= minimum && n > 0 && end < frames && soundNear(n >= guard ? n - guard : 0, n) &&
            soundNear(end, end + guard))
            found.push_back({static_cast<double>(n) / rec.rate, static_cast<double>(end - n) / rec.rate});
        n = end;
    }
    return found;
}

namespace {

// The recording with every dropout replaced by a straight line between the samples on either
// side, so that the sound breaking off and resuming does not look like an attack.
Recording bridgeDropouts(const Recording& rec) {
    Recording out = rec;
    for (const auto& d : findDropouts(rec)) {
        // Dropouts are stored in seconds, so rounding is needed to recover the frame numbers;
        // truncation could land one frame early.
        const long from = std::lround(d.seconds * rec.rate), length = std::lround(d.length * rec.rate);
        const long before = from - 1, after = from + length;
        if (before < 0 || after >= static_cast<long>(rec.frames())) continue;
        for (int c = 0; c < rec.channels; ++c) {
            const double a = rec.samples[before * rec.channels + c], b = rec.samples[after * rec.channels + c];
            for (long n = from; n < after; ++n) {
                // For a gap of frames 10 to 12, `before` is 9 and `after` is 13, so u runs 0.25,
                // 0.5, 0.75. Between 100 and 200 that writes 125, 150, 175.
                const double u = static_cast<double>(n - before) / (after - before);
                out.samples[n * rec.channels + c] = static_cast<int16_t>(std::lround(a + u * (b - a)));
            }
        }
    }
    return out;
}

}  // namespace

// Onsets are found on the high-passed signal's peak level in 1 ms blocks. A block starts a hit when
// it is loud enough and at least `riseRatio` times the background: the loudest block 3 to 70 ms
// before it, each counted as if it had decayed since by a time constant of 60 ms. A new attack
// then stands out on top of a decaying earlier sound (whose tail the background follows), while
// the repeated edges of a low buzzing tone (periods up to about 40 ms) do not count as new hits.
// The time is refined to the first sample in the 3 ms up to that block that rises above both the
// absolute threshold and the background, interpolated between the two samples around the crossing.
std::vector<Onset> findOnsets(const Recording& rec, const OnsetSettings& settings) {
    std::vector<Onset> onsets;
    const size_t frames = rec.frames();
    if (frames == 0 || rec.channels <= 0 || rec.rate <= 0) return onsets;
    const Recording bridged = bridgeDropouts(rec);

    std::vector<double> level(frames, 0.0);  // max over channels of |high-passed sample|
    for (int c = 0; c < rec.channels; ++c) {
        // Channels are filtered separately and the loudest wins, so a hit on one channel keeps its
        // full level and opposite phases cannot cancel.
        const auto hp = highpassed(bridged, c, settings.highpassHz);
        for (size_t n = 0; n < frames; ++n) level[n] = std::max(level[n], std::abs(hp[n]));
    }

    // Integer division makes this 48 frames at 48 kHz and 44 at 44.1 kHz, so a block is only
    // roughly 1 ms at some rates.
    const size_t block = std::max<size_t>(1, static_cast<size_t>(rec.rate / 1000));
    const size_t blocks = frames / block + (frames % block ? 1 : 0);
    std::vector<double> blockPeak(blocks, 0.0);
    for (size_t n = 0; n < frames; ++n) blockPeak[n / block] = std::max(blockPeak[n / block], level[n]);

    // Background weights for blocks 3, 4, ... ms back; blocks are 1 ms long.
    constexpr size_t kBackgroundBlocks = 70;
    std::vector<double> backgroundWeight(kBackgroundBlocks);
    for (size_t k = 0; k < kBackgroundBlocks; ++k) backgroundWeight[k] = std::exp(-static_cast<double>(k) / 60.0);

    const double threshold = std::pow(10.0, settings.thresholdDb / 20.0);
    const double refractory = settings.refractoryMs / 1000.0;
    double lastOnset = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < blocks; ++i) {
        double before = 0.0;
        // The two blocks just before `i` are left out so that the attack's own rise does not count
        // as background. Writing `j + 3 <= i` avoids an unsigned wrap for the first blocks. The
        // weight index is at most 67.
        for (size_t j = (i >= kBackgroundBlocks ? i - kBackgroundBlocks : 0); j + 3 <= i; ++j)
            before = std::max(before, blockPeak[j] * backgroundWeight[i - 3 - j]);
        // After silence `before` is 0 and the threshold alone decides. With a background of 0.1
        // and a ratio of 2, the block must reach 0.2.
        if (blockPeak[i] < threshold || blockPeak[i] < settings.riseRatio * before) continue;

        const double crossing = std::max(threshold, before);
        const size_t searchFrom = (i >= 3 ? i - 3 : 0) * block;
        const size_t searchTo = std::min(frames, (i + 1) * block);
        size_t n = searchFrom;
        while (n < searchTo && level[n] <= crossing) ++n;
        if (n >= searchTo) continue;  // cannot happen: the block itself holds the peak
        double t = static_cast<double>(n);
        // With levels 0.004 at frame 99 and 0.012 at frame 100 and a crossing of 0.006, t becomes
        // 99.25. At the first searched frame there is no earlier one to interpolate from, so t
        // stays whole.
        if (n > searchFrom && level[n] > level[n - 1])
            t = (n - 1) + (crossing - level[n - 1]) / (level[n] - level[n - 1]);
        t = std::max(t, static_cast<double>(searchFrom)) / rec.rate;

        // One hit can keep several blocks above the limits, and this drops the repeats. The time
        // counts from the last accepted onset: with 15 ms, candidates at 0, 10 and 20 ms leave 0
        // and 20.
        if (t - lastOnset < refractory) continue;
        // Recorded before the range test, so a hit just ahead of `fromSeconds` still suppresses
        // its repeats inside the range.
        lastOnset = t;
        if (t < settings.fromSeconds || t >= settings.toSeconds) continue;

        double peak = 0.0;
        const size_t peakTo = std::min(frames, n + static_cast<size_t>(0.030 * rec.rate));
        for (size_t m = n; m < peakTo; ++m)
            for (int c = 0; c < rec.channels; ++c)
                peak = std::max(peak, std::abs(rec.samples[m * rec.channels + c] / kFullScale));
        onsets.push_back({t, toDb(peak)});
    }
    return onsets;
}

namespace {

// Channels summed to one, at `rate` (linear interpolation when the rates differ).
std::vector<double> monoAt(const Recording& rec, int rate) {
    const size_t frames = rec.frames();
    std::vector<double> mono(frames, 0.0);
    for (size_t n = 0; n < frames; ++n)
        for (int c = 0; c < rec.channels; ++c) mono[n] += rec.samples[n * rec.channels + c] / kFullScale;
    if (rec.rate == rate || frames == 0) return mono;
    const double step = static_cast<double>(rec.rate) / rate;
    // Counts the output positions that fall within the input: 5 frames at step 2 give 3 values, at
    // 0, 2 and 4.
    std::vector<double> out(static_cast<size_t>((frames - 1) / step) + 1);
    for (size_t m = 0; m < out.size(); ++m) {
        const double pos = m * step;
        const size_t i = static_cast<size_t>(pos);
        const double frac = pos - i;
        out[m] = i + 1 < frames ? mono[i] + frac * (mono[i + 1] - mono[i]) : mono[i];
    }
    return out;
}

}  // namespace

std::vector<Match> matchOnsets(const Recording& rec, const std::vector<Onset>& onsets,
                               const std::vector<Recording>& references, double windowSeconds) {
    const std::vector<double> signal = monoAt(rec, rec.rate);
    std::vector<std::vector<double>> refs;
    for (const auto& r : references) refs.push_back(monoAt(r, rec.rate));
    const long window = std::max(1L, std::lround(windowSeconds * rec.rate));
    // At 48 kHz this tries lags from -384 to 288 frames.
    const long lagFrom = -std::lround(0.008 * rec.rate), lagTo = std::lround(0.006 * rec.rate);

    std::vector<Match> matches;
    for (const auto& onset : onsets) {
        // The score starts at 0, so a reference that correlates negatively is never chosen. Each
        // onset adds one entry, which keeps the result parallel to `onsets`.
        Match best;
        const long start = std::lround(onset.seconds * rec.rate);
        for (size_t k = 0; k < refs.size(); ++k) {
            const auto& ref = refs[k];
            const long length = std::min<long>(window, static_cast<long>(ref.size()));
            double refEnergy = 0.0;
            for (long n = 0; n < length; ++n) refEnergy += ref[n] * ref[n];
            // Skips empty or silent references, which would otherwise cause a division by zero in
            // the score.
            if (refEnergy <= 0.0) continue;
            for (long lag = lagFrom; lag <= lagTo; ++lag) {
                double dot = 0.0, energy = 0.0;
                for (long n = 0; n < length; ++n) {
                    const long at = start + lag + n;
                    // Positions outside the recording add nothing to `dot` or `energy`, while
                    // `refEnergy` still covers the full length, so an alignment hanging over the
                    // edge loses score.
                    if (at < 0 || at >= static_cast<long>(signal.size())) continue;
                    dot += signal[at] * ref[n];
                    energy += signal[at] * signal[at];
                }
                if (energy <= 0.0) continue;
                // Dividing by both energies makes the score independent of loudness: a recording
                // at half the volume scores the same.
                const double score = dot / std::sqrt(energy * refEnergy);
                // On a tie the earlier reference and the earlier lag are kept.
                if (score > best.score) best = {k, score};
            }
        }
        matches.push_back(best);
    }
    return matches;
}

std::vector<double> channelPeaksDb(const Recording& rec) {
    // Peaks are held as int because the magnitude of -32768 does not fit in 16 bits.
    std::vector<int> peak(rec.channels, 0);
    for (size_t i = 0; i < rec.samples.size(); ++i) {
        auto& p = peak[i % rec.channels];
        p = std::max(p, std::abs(static_cast<int>(rec.samples[i])));
    }
    std::vector<double> db;
    for (int p : peak) db.push_back(toDb(p / kFullScale));
    return db;
}

std::optional<double> lastSoundSeconds(const Recording& rec, double silenceDb) {
    const double limit = std::pow(10.0, silenceDb / 20.0) * kFullScale;
    // Scans backwards and stops at the first loud sample. The test runs before the decrement, so
    // index 0 is still examined. In stereo, sample 7 belongs to frame 3.
    for (size_t i = rec.samples.size(); i-- > 0;)
        if (std::abs(static_cast<int>(rec.samples[i])) > limit) return static_cast<double>(i / rec.channels) / rec.rate;
    return std::nullopt;
}

IntervalStats intervalStats(const std::vector<Onset>& onsets) {
    IntervalStats s;
    if (onsets.size() < 2) return s;
    std::vector<double> gaps;
    for (size_t i = 1; i < onsets.size(); ++i) gaps.push_back(onsets[i].seconds - onsets[i - 1].seconds);
    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    const size_t m = sorted.size();
    s.count = m;
    s.median = m % 2 ? sorted[m / 2] : 0.5 * (sorted[m / 2 - 1] + sorted[m / 2]);
    s.minimum = sorted.front();
    s.maximum = sorted.back();
    std::vector<double> dev;
    for (double g : gaps) dev.push_back(std::abs(g - s.median));
    std::sort(dev.begin(), dev.end());
    // With 150 gaps the rank is ceil(148.5) = 149, the second largest deviation. Below 100 gaps
    // the rank equals the count, so this matches the maximum.
    const size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(m)));
    s.p99Deviation = dev[std::max<size_t>(rank, 1) - 1];
    s.maxDeviation = dev.back();
    return s;
}

}  // namespace quillora::analysis
