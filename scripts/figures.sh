#!/usr/bin/env bash
# The output's figures, each measured from the real program on a private sound server and printed
# with the harness command that gave it (not part of CI; about six minutes in all):
#   click    a click on row 1's "T" to its sound in the recording, median of 20 warm clicks (the
#            stream kept awake by the pointer at work, the sink by a silent stream as a desktop's
#            is): PulseAudio, PipeWire through its own API at a quantum of 256, JACK at 128 frames;
#   first    the first 40 loop-apart gaps from Play, by waveform: p99 of |gap - loop| in frames, on
#            JACK at 128 frames and straight to ALSA;
#   midi     a MIDI note-on into Quillora:midi_in to its sound on JACK at 128 frames, frame-exact in
#            the server's own graph (the notes at twelve places in the cycle);
#   load     JACK at 128 frames, all 256 cells on, 60 s of play: the cycles JACK logs a client for
#            not finishing, the program's and a plain witness client's, and the program's JACK
#            thread's scheduling, page faults and time in its cycle.
#
#   scripts/figures.sh [click|first|midi|load ...]     (default: all four)
#
# Each run's full log lands in the artifacts folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."

figures=("$@")
[ ${#figures[@]} -gt 0 ] || figures=(click first midi load)
if [ ! -x build/quillora ] || [ ! -x build/analyze_recording ] || [ ! -x build/jack_note_probe ]; then
    cmake --preset default >/dev/null && cmake --build build -j4
fi
artifacts="$(mktemp -d "${TMPDIR:-/tmp}/quillora-figures.XXXXXX")"
echo "figures: artifacts in $artifacts"

run() {  # run NAME PATTERN ARGS...: the harness, its log kept; prints the command and its figure lines
    local name="$1" pattern="$2"
    shift 2
    local logfile="$artifacts/$name.log"
    echo "$ tests/e2e/run_e2e.py $*"
    python3 tests/e2e/run_e2e.py --program build/quillora --analyzer build/analyze_recording \
        --artifacts "$artifacts/$name" "$@" >"$logfile" 2>&1 || true
    grep -E "$pattern|FAIL" "$logfile" | sed "s/^\[e2e *[0-9.]*s\] /  /" || true
}

for figure in "${figures[@]}"; do
    case "$figure" in
        click)
            echo "== click on \"T\" to sound, median of 20"
            run click-pulseaudio "click to onset:" --server pulseaudio --keeper latency
            run click-pipewire "click to onset:|quantum" --server pipewire --quantum 256 --keeper latency
            run click-jack "click to onset:|jack: period" --server jack --period 128 latency
            ;;
        first)
            echo "== first 40 gaps after Play"
            run first-jack "by waveform: \|gap - beat\| p99|dropouts" --server jack --period 128 --first 40 timing
            run first-alsa "by waveform: \|gap - beat\| p99|dropouts" --audio alsa --keeper --first 40 timing
            ;;
        midi)
            echo "== MIDI note-on to sound on JACK"
            run midi-jack "MIDI note-on to sound|latency by offset" --server jack --period 128 midi_latency
            ;;
        load)
            echo "== JACK at 128 frames, 60 s, 256 cells"
            run load-jack "thread|jackd at|before Play|JACK at" --server jack --period 128 --seconds 60 jack_load
            ;;
        *)
            echo "figures: unknown figure $figure (click, first, midi, load)" >&2
            exit 2
            ;;
    esac
done
