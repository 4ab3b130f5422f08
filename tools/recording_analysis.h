// Analysis of a recorded sound: where the hits start, how loud each channel peaks and when the
// sound dies away. Used by analyze_recording and by the end-to-end test's checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillora::analysis {

// Interleaved 16-bit samples with their rate and channel count.
struct Recording {
    int rate = 48000;
    int channels = 2;
    std::vector<int16_t> samples;

    size_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// Reads a 16-bit PCM WAV file (any rate and channel count; other chunks are skipped). On failure
// returns nothing and puts the reason into `error`.
std::optional<Recording> readWav(const std::string& path, std::string& error);

// Reads headerless interleaved little-endian 16-bit samples, as a sound server's recorder writes
// them. A partial frame at the end is dropped.
std::optional<Recording> readRaw(const std::string& path, int rate, int channels, std::string& error);

// Picks readWav for files that start with a RIFF/WAVE header, readRaw otherwise.
std::optional<Recording> readAny(const std::string& path, int rawRate, int rawChannels, std::string& error);

struct OnsetSettings {
    double thresholdDb = -45.0;  // a hit must reach this level (dBFS, after the high-pass)
    double riseRatio = 2.0;      // ... and this many times the level of the sound before it
    double refractoryMs = 15.0;  // no second onset this soon after one
    double highpassHz = 1000.0;  // removes the low tails that would hide a new attack
    double fromSeconds = 0.0;    // only onsets in [from, to) are reported
    double toSeconds = 1e12;
};

struct Onset {
    double seconds;  // first crossing of the detection threshold, interpolated between samples
    double peakDb;   // peak of the unfiltered sound (all channels) in the 30 ms from the onset
};

// The sound breaking off into a dropout and resuming after it jumps to and from silence, which
// would look like an attack: dropouts are bridged by a straight line before onsets are sought.
std::vector<Onset> findOnsets(const Recording& rec, const OnsetSettings& settings);

// Which of several reference sounds (the samples that may have been played) an onset is: the
// reference whose start correlates best with the recording from the onset on.
struct Match {
    size_t reference = 0;  // index into the references
    double score = 0.0;    // normalised correlation, -1..1
};

// For each onset, the best of `references` (channels summed, resampled linearly to the
// recording's rate) by normalised correlation with the recording's channel sum over the first
// `windowSeconds`, trying alignments from 8 ms before to 6 ms after the onset: a sound whose first
// milliseconds did not reach the recording (a sound server's monitor may miss the start of a new
// stream) is found where it began. Empty references give no match (score 0).
std::vector<Match> matchOnsets(const Recording& rec, const std::vector<Onset>& onsets,
                               const std::vector<Recording>& references, double windowSeconds = 0.025);

// A gap in the middle of a sound: at least `minimumSeconds` of exact digital silence on every
// channel with sound above `silenceDb` within 5 ms on both sides. A sound that decays never
// reaches exact zero this way; a stream that ran dry does.
struct Dropout {
    double seconds;  // start of the gap
    double length;   // seconds
};
std::vector<Dropout> findDropouts(const Recording& rec, double minimumSeconds = 0.0005, double silenceDb = -50.0);

// Peak of each channel in dBFS (full scale 32768); -infinity for a silent channel.
std::vector<double> channelPeaksDb(const Recording& rec);

// Time of the last frame whose level on any channel exceeds `silenceDb`; nothing if none does.
std::optional<double> lastSoundSeconds(const Recording& rec, double silenceDb);

struct IntervalStats {
    size_t count = 0;           // number of intervals (onsets - 1)
    double median = 0.0;        // seconds
    double p99Deviation = 0.0;  // 99th percentile (nearest rank) of |interval - median|
    double maxDeviation = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
};

// Statistics of the gaps between consecutive onsets; count 0 when there are fewer than two.
IntervalStats intervalStats(const std::vector<Onset>& onsets);

}  // namespace quillora::analysis
