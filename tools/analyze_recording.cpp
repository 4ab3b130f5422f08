// analyze_recording: reports the onsets, channel peaks and end of the sound in a recording.
//
//   analyze_recording [options] FILE
//
// FILE is a 16-bit PCM WAV file or headerless s16le samples (48000 Hz stereo unless --rate and
// --channels say otherwise). The report is one key=value pair per line:
//
//   rate=48000  channels=2  frames=N  duration=SECONDS
//   peak_dbfs=L,R            per channel, "-inf" for a silent one
//   onset=SECONDS PEAK_DB    one line per onset, in order
//   match=SECONDS NAME SCORE  with --match: the reference each onset sounds like, and how well
//   onset_count=N
//   last_sound=SECONDS       last frame above the silence level, or "none"
//   dropout=SECONDS LENGTH   one line per gap of exact silence inside a sound (a stream that
//                            ran dry); onsets are sought with the gaps bridged
//   dropout_count=N
//   interval_count=... interval_median=... interval_p99_dev=... interval_max_dev=...
//   interval_min=... interval_max=...   (with --intervals)

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recording_analysis.h"

namespace {

using namespace quillora::analysis;

// Goes to stderr so that stdout carries only the report. The defaults named here are plain text,
// not read from OnsetSettings or main, so a default changed there has to be changed here too.
void usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [options] FILE\n"
                 "  --rate HZ           rate of a headerless file (default 48000)\n"
                 "  --channels N        channels of a headerless file (default 2)\n"
                 "  --threshold-db DB   onset level after the high-pass (default -45)\n"
                 "  --rise RATIO        rise over the sound before it (default 2)\n"
                 "  --refractory-ms MS  least gap between onsets (default 15)\n"
                 "  --highpass-hz HZ    high-pass before onset detection, 0 for none (default 1000)\n"
                 "  --silence-db DB     level below which the sound counts as ended (default -60)\n"
                 "  --from SECONDS      report onsets from this time on\n"
                 "  --to SECONDS        report onsets before this time\n"
                 "  --intervals         also report statistics of the gaps between onsets\n"
                 "  --match WAV         a sample that may have been played (repeatable): each onset is\n"
                 "                      reported with the one whose start it matches best\n",
                 program);
}

// Accepts the text only if strtod used all of it and the result is finite: "1e3" gives 1000, while
// "48k", "", "inf" and "nan" fail. out is overwritten even on failure, so a caller must not go on
// with it after false.
bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

// Infinities are spelled out by hand so the report's wording does not depend on how printf writes
// them.
std::string db(double v) {
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    OnsetSettings settings;
    // Rate and channels are doubles because number() below fills doubles; they become ints only
    // after the range check.
    double rate = 48000, channels = 2, silenceDb = -60.0;
    bool intervals = false;
    std::string file;
    std::vector<std::string> references;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Reads the argument after the current option. It captures i by reference, so stepping
        // past the value keeps the loop from taking "-45" in "--threshold-db -45" for an option.
        // Being a lambda it cannot return from main, hence the exit; status 2 means a bad command
        // line.
        auto number = [&](double& out) {
            if (i + 1 >= argc || !parseNumber(argv[i + 1], out)) {
                std::fprintf(stderr, "analyze_recording: %s needs a number\n", arg.c_str());
                std::exit(2);
            }
            ++i;
        };
        if (arg == "--rate") number(rate);
        else if (arg == "--channels") number(channels);
        else if (arg == "--threshold-db") number(settings.thresholdDb);
        else if (arg == "--rise") number(settings.riseRatio);
        else if (arg == "--refractory-ms") number(settings.refractoryMs);
        else if (arg == "--highpass-hz") number(settings.highpassHz);
        else if (arg == "--silence-db") number(silenceDb);
        else if (arg == "--from") number(settings.fromSeconds);
        else if (arg == "--to") number(settings.toSeconds);
        else if (arg == "--intervals") intervals = true;
        else if (arg == "--match") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "analyze_recording: --match needs a file\n");
                return 2;
            }
            // Order matters: a path's position here is the index by which a match later names its
            // reference.
            references.push_back(argv[++i]);
        } else if (arg == "-h" || arg == "--help") {
            usage(argv[0]);
            return 0;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            // Reached only after the known options have been tried. A lone "-" is let through as a
            // file name.
            std::fprintf(stderr, "analyze_recording: unknown option %s\n", arg.c_str());
            usage(argv[0]);
            return 2;
        } else if (file.empty()) file = arg;
        else {
            usage(argv[0]);
            return 2;
        }
    }
    if (file.empty()) {
        usage(argv[0]);
        return 2;
    }
    // Checked while still doubles: converting an out-of-range double to int is undefined, and
    // 44100.5 would silently lose its fraction. After this both casts are exact.
    if (rate < 1 || rate > 1e6 || channels < 1 || channels > 64 || rate != std::floor(rate) ||
        channels != std::floor(channels)) {
        std::fprintf(stderr, "analyze_recording: --rate and --channels need whole positive numbers\n");
        return 2;
    }

    std::string error;
    const auto rec = readAny(file, static_cast<int>(rate), static_cast<int>(channels), error);
    if (!rec) {
        std::fprintf(stderr, "analyze_recording: %s\n", error.c_str());
        return 1;
    }

    // Uses the recording's own rate, not the option's. The cast avoids integer division: 72000
    // frames at 48000 Hz give 1.500000, not 1.
    std::printf("rate=%d\nchannels=%d\nframes=%zu\nduration=%.6f\n", rec->rate, rec->channels, rec->frames(),
                static_cast<double>(rec->frames()) / rec->rate);
    std::string peaks;
    // The comma goes in front of each value but the first, giving for example "-1.50,-inf".
    for (double p : channelPeaksDb(*rec)) peaks += (peaks.empty() ? "" : ",") + db(p);
    std::printf("peak_dbfs=%s\n", peaks.c_str());

    // The settings go only to this call, so --from and --to narrow the onsets, and with them the
    // matches and intervals, but not the peaks, last sound or dropouts.
    const auto onsets = findOnsets(*rec, settings);
    for (const auto& o : onsets) std::printf("onset=%.6f %s\n", o.seconds, db(o.peakDb).c_str());
    std::printf("onset_count=%zu\n", onsets.size());

    if (!references.empty()) {
        std::vector<Recording> refs;
        for (const auto& path : references) {
            // A reference that fails to load ends the run with status 1 after the onset lines are
            // already printed.
            auto ref = readWav(path, error);
            if (!ref) {
                std::fprintf(stderr, "analyze_recording: %s\n", error.c_str());
                return 1;
            }
            refs.push_back(std::move(*ref));
        }
        const auto matches = matchOnsets(*rec, onsets, refs);
        for (size_t i = 0; i < onsets.size(); ++i) {
            // The index is used before the score is looked at, so it must be valid even for an
            // onset that matched nothing.
            const std::string& path = references[matches[i].reference];
            // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the
            // whole path.
            const std::string name = path.substr(path.find_last_of('/') + 1);
            std::printf("match=%.6f %s %.3f\n", onsets[i].seconds, matches[i].score > 0 ? name.c_str() : "none",
                        matches[i].score);
        }
    }

    // Tests whether there is a value, not its size, so a time of zero still prints as a number.
    if (const auto last = lastSoundSeconds(*rec, silenceDb)) std::printf("last_sound=%.6f\n", *last);
    else std::printf("last_sound=none\n");

    const auto dropouts = findDropouts(*rec);
    for (const auto& d : dropouts) std::printf("dropout=%.6f %.6f\n", d.seconds, d.length);
    std::printf("dropout_count=%zu\n", dropouts.size());

    if (intervals) {
        const auto s = intervalStats(onsets);
        std::printf("interval_count=%zu\n", s.count);
        // With no gaps to measure, only interval_count=0 is printed and the other interval keys
        // are left out.
        if (s.count > 0) {
            std::printf("interval_median=%.6f\ninterval_p99_dev=%.6f\ninterval_max_dev=%.6f\n", s.median,
                        s.p99Deviation, s.maxDeviation);
            std::printf("interval_min=%.6f\ninterval_max=%.6f\n", s.minimum, s.maximum);
        }
    }
    return 0;
}
