#pragma once
// Export of a pattern's loop as a WAV file: whole loops rendered offline through the mixer that
// plays live, then the tail of the sounds still ringing at the end. Step k sounds at frame
// k x interval x 48 (48 frames to the millisecond); each column is played by the step clock's
// column player and each channel by the channel trigger the window's "T" runs, so a step renders
// as it sounds live; Random Pan draws from the engine it is given. The file is 48 kHz stereo 24-bit
// PCM and appears only once it is complete.
#include <QString>
#include <cstdint>
#include <functional>

#include "mixer/random_source.h"
#include "pattern.h"

namespace pattern {

inline constexpr int ExportRate = 48000;
inline constexpr int MaxExportLoops = 999;
// The tail after the last loop ends when every sound has ended, and at this length at most.
inline constexpr int MaxTailSeconds = 60;

struct ExportRequest {
    Pattern pattern;
    QString sampleFolder;        // where the pattern's bare sample names are found
    int loops = 1;               // 1..MaxExportLoops
    mixer::RandomEngine random;  // Random Pan's draws, when the pattern has it on
};

// Called now and then with the share done (0..1); returning false cancels the export.
using ExportProgress = std::function<bool(double done)>;

struct ExportResult {
    bool cancelled = false;
    QString problem;     // empty on success
    int64_t frames = 0;  // frames written
    bool ok() const { return !cancelled && problem.isEmpty(); }
};

// The frames of the loops alone, without the tail.
int64_t loopFrames(const Pattern& p, int loops);

// Renders to outPath. A cancelled or failed export leaves no file there (and an existing one as
// it was). The export never replaces anything but a regular file, nor patternFile (the pattern it
// renders, when it came from a file) nor a file of the sample folder: it is refused before
// anything is rendered.
ExportResult exportLoop(const ExportRequest& request, const QString& outPath, const ExportProgress& progress = {},
                        const QString& patternFile = {});

// Renders into a callback instead of a file (benchmarks): blocks of interleaved stereo floats.
using ExportSink = std::function<bool(const float* frames, int count)>;
ExportResult renderLoop(const ExportRequest& request, const ExportSink& sink, const ExportProgress& progress = {});

}  // namespace pattern
