#pragma once
// How long an export of a pattern will be, worked out before rendering it: the loops, and the tail
// of the sounds still ringing when the last loop ends. Each channel's last trigger cuts its earlier
// sounds, so the tail is the longest of the channels' last sounds past the loops' end, up to the
// export's limit. Only the samples' headers are read.
#include <QString>
#include <cstdint>
#include <optional>

#include "pattern.h"

namespace pattern {

struct ExportLength {
    int64_t loopFrames = 0;   // one loop
    int64_t loopsFrames = 0;  // all the loops asked for
    int64_t tailFrames = 0;   // the sounds ringing on after them
    int64_t totalFrames() const { return loopsFrames + tailFrames; }
};

// Frames at the export's rate (48 kHz). The tail is as long as the last sounds last; the file may
// end a little sooner when a sample ends in silence.
ExportLength exportLength(const Pattern& p, const QString& sampleFolder, int loops);

// Seconds with three decimals, as the program shows lengths: "1.312 s".
QString secondsText(int64_t frames);

}  // namespace pattern
