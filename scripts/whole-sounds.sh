#!/usr/bin/env bash
# Whether every sound plays whole and on its frame, measured from a recording of the real program
# on each sound server (not part of CI; takes a few minutes a server):
#   - cold clicks: TRIALS clicks on "T" of row 1, each once the stream has closed for quiet with the
#     pointer resting on it, each followed 0.7 s later by a warm click; the frames each cold sound
#     lacks of its head against the warm one, and the click-to-sound medians, cold and warm;
#   - cold auditions: the same for TRIALS clicks on Beat1.wav in the file list (another file is
#     clicked before each, as a click auditions a file only when it selects it);
#   - the first 40 gaps from Play on, Play 0.2, 0.5 and 1 s after the main window on the open
#     stream, and as long after the stream closed for quiet with the pointer resting on "Play",
#     the sink recorded at 20 ms and at the server's default latency (a plain recorder started
#     before the program): p99 and max of |gap - beat| in frames, each hit against the one a loop later by
#     waveform (every pair, however far off), and the first eight hit-to-hit gaps less the beat by
#     onset (the onset detector alone is good to about a millisecond there).
#
#   scripts/whole-sounds.sh [server ...]     (default: pulseaudio pipewire jack)
#
# TRIALS (default 20) sets the number of cold clicks and of cold auditions (0: none); RUNS (default
# 1) the timing runs per case (0: none, the cold figures only); KEEPER=yes keeps a silent
# low-latency stream on the sink throughout, as a desktop's awake sink has; OPENS_WITH=MS starts the
# program with MS kept as the buffer it needed last time; STREAMS="open" (default "open closed")
# leaves out the runs on a closed stream.
# Each run's full log lands in the artifacts folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."

servers=("$@")
[ ${#servers[@]} -gt 0 ] || servers=(pulseaudio pipewire jack)
trials="${TRIALS:-20}"
runs="${RUNS:-1}"
common=()
[ "${KEEPER:-no}" = yes ] && common=(--keeper)
[ -n "${OPENS_WITH:-}" ] && common+=(--opens-with "$OPENS_WITH")
streams="${STREAMS:-open closed}"
if [ ! -x build/quillora ] || [ ! -x build/analyze_recording ]; then scripts/build.sh; fi
artifacts="$(mktemp -d "${TMPDIR:-/tmp}/quillora-whole-sounds.XXXXXX")"
echo "whole-sounds: artifacts in $artifacts"

run() {  # run SERVER LOGNAME ARGS...: the harness, its log kept; prints the lines that carry figures
    local server="$1" name="$2"
    shift 2
    local logfile="$artifacts/$server-$name.log"
    python3 tests/e2e/run_e2e.py --program build/quillora --analyzer build/analyze_recording \
        --artifacts "$artifacts/$server-$name" --server "$server" "${common[@]}" "$@" >"$logfile" 2>&1 || true
    grep -E "frames lost|click to sound:|every pair|hit-to-hit|FAIL" "$logfile" | sed "s/^/  /" || true
}

for server in "${servers[@]}"; do
    echo "== $server"
    if [ "$trials" -gt 0 ]; then
        echo "cold clicks ($trials, each after quiet):"
        run "$server" cold --trials "$trials" cold_click
        echo "cold auditions ($trials, each after quiet):"
        run "$server" cold-audition --trials "$trials" cold_audition
    fi
    for recorder in 20ms default; do
        extra=()
        [ "$recorder" = default ] && extra=(--default-latency-recorder)
        [ "$server" = jack ] && [ "$recorder" = default ] && continue  # JACK's recorder has no latency of its own
        for stream in $streams; do
            cold=()
            when="the main window"
            [ "$stream" = closed ] && cold=(--cold-play) && when="the stream closed"
            for after in 0.2 0.5 1; do
                for run_no in $(seq 1 "$runs"); do
                    echo "first 40 gaps, Play $after s after $when, recorder at $recorder latency (run $run_no):"
                    run "$server" "timing-$stream-$after-$recorder-$run_no" --first 40 --play-after "$after" \
                        "${extra[@]}" "${cold[@]}" timing
                done
            done
        done
    done
done
