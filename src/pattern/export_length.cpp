/*
 * Predicts an export's length without rendering it. The loops' frames follow from the pattern's
 * interval; the tail comes from where a channel's last trigger falls in the final loop, plus its
 * sample's length converted to the export's rate.
 */
#include "export_length.h"

#include <sndfile.h>

#include <algorithm>

#include "loop_export.h"
#include "pattern_file.h"
#include "platform/file_names.h"

namespace pattern {
namespace {

// The sample's length when played at the export's rate, or nothing when it cannot be read.
std::optional<int64_t> playedFrames(const QString& sampleFolder, const QString& name) {
    if (name.isEmpty() || !isBareName(name)) return std::nullopt;
    // libsndfile needs the format field zero when it opens a file for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(platform::encodeFileName(sampleFolder + QLatin1Char('/') + name).c_str(), SFM_READ, &info);
    if (!file) return std::nullopt;
    sf_close(file);
    if (info.samplerate <= 0 || info.frames <= 0) return std::nullopt;
    // Rounded up: the last output frame still takes from the last input frame.
    return (int64_t{info.frames} * ExportRate + info.samplerate - 1) / info.samplerate;
}

}  // namespace

ExportLength exportLength(const Pattern& p, const QString& sampleFolder, int loops) {
    ExportLength length;
    length.loopFrames = loopFrames(p, 1);
    length.loopsFrames = loopFrames(p, loops);
    const int64_t stepFrames = int64_t{p.intervalMs()} * (ExportRate / 1000);
    int64_t end = length.loopsFrames;
    for (const Channel& c : p.channels) {
        const auto last = std::find(c.steps.rbegin(), c.steps.rend(), true);
        if (last == c.steps.rend()) continue;
        const std::optional<int64_t> frames = playedFrames(sampleFolder, c.sample());
        if (!frames) continue;
        // The reverse distance is 0 for a trigger on the final step, so with 2 loops that is step
        // 2 * Steps - 1, counted from 0.
        const int64_t step = int64_t{loops - 1} * Steps + (Steps - 1 - (last - c.steps.rbegin()));
        end = std::max(end, step * stepFrames + *frames);
    }
    // Never negative, because end starts at the loops' end and only grows.
    length.tailFrames = std::min<int64_t>(end - length.loopsFrames, int64_t{MaxTailSeconds} * ExportRate);
    return length;
}

QString secondsText(int64_t frames) {
    // The cast keeps the fraction: 62976 frames give "1.312 s".
    return QStringLiteral("%1 s").arg(static_cast<double>(frames) / ExportRate, 0, 'f', 3);
}

}  // namespace pattern
