#!/usr/bin/env python3
"""Whether the default pattern's hits kept their frames, from an analysis of a recording of the
program (the analysis.txt of the end-to-end timing scenario: onset=SECONDS PEAK lines).

The default pattern sounds a hit every four steps (a beat), eight hits a loop, of two samples.
Each hit is compared with the hit a loop later, the same sample over the same background: that gap
must be one loop to the frame, and the gaps off by more than 2 frames are counted (a step lost or
moved under load puts every gap across it a whole step off). Between one hit and the next lies a
whole number of beats: every beat more than one is a missing hit; a gap that is no whole number of
beats (by more than 5 ms) is a hit moved.

    scripts/loop-gaps.py ANALYSIS [STEP_MS]    STEP_MS: the step interval, 41 at the start tempo
"""
import sys


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    step_ms = int(sys.argv[2]) if len(sys.argv) == 3 else 41
    rate = 48000
    onsets = []
    with open(sys.argv[1]) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key == "rate":
                rate = int(value)
            elif key == "onset":
                onsets.append(float(value.split()[0]))
    if len(onsets) < 2:
        sys.exit("loop-gaps: the recording has too few hits to measure")
    frames = sorted(round(t * rate) for t in onsets)
    beat = 4 * step_ms * rate // 1000
    loop = 8 * beat
    slack = 5 * rate // 1000

    missing, moved = 0, []
    for a, b in zip(frames, frames[1:]):
        beats = round((b - a) / beat)
        missing += max(0, beats - 1)
        if abs(b - a - beats * beat) > slack:
            moved.append((b - a) * 1000 / rate)

    gaps = []
    j = 0
    for f in frames:
        while j + 1 < len(frames) and abs(frames[j + 1] - f - loop) <= abs(frames[j] - f - loop):
            j += 1
        if abs(frames[j] - f - loop) < beat / 2:
            gaps.append(frames[j] - f - loop)
    off = [g for g in gaps if abs(g) > 2]

    print(f"loop-gaps: {len(frames)} hits over {(frames[-1] - frames[0]) / rate:.1f} s, a beat of {beat} frames: "
          f"missing hits {missing}, hits moved off the beat {len(moved)}"
          + (" (gaps " + ", ".join(f"{g:.0f}" for g in moved[:10]) + " ms)" if moved else ""))
    print(f"loop-gaps: {len(gaps)} loop-apart gaps of {loop} frames: off by more than 2 frames {len(off)}, "
          f"worst {max((abs(g) for g in gaps), default=0)} frames")


if __name__ == "__main__":
    main()
