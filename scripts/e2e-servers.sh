#!/usr/bin/env bash
# The end-to-end loop and timing scenarios on one sound server (not part of CI beyond what ctest
# runs): the loop test, then the timing from Play half a second after the main window (first 40
# hit-to-hit gaps one loop apart), the same right after a server restart, and a click on "T" to
# its onset, each with the server's own latency report.
#
#   scripts/e2e-servers.sh [pulseaudio|pipewire|jack] [output: auto|pulse|jack]
#
# pulseaudio: a private PulseAudio with a null sink. pipewire: a private PipeWire with its session
# manager and its PulseAudio server, and a null sink. jack: a private jackd with its dummy driver,
# recorded from its monitor ports. The program picks its output itself (auto) unless the second
# argument names one (QUILLORA_AUDIO). The timing runs give the first gaps
# by onset and by waveform (the onset detector times a loop's first hits, which start from silence,
# differently from later ones). REALTIME_SERVER=yes runs the server's threads real-time
# (SCHED_FIFO 5), as a desktop's real-time kit does.
set -euo pipefail
cd "$(dirname "$0")/.."

server="${1:-pulseaudio}"
output="${2:-auto}"
[ -x build/quillora ] || scripts/build.sh
artifacts="$(mktemp -d "${TMPDIR:-/tmp}/quillora-e2e-$server.XXXXXX")"
realtime=()
[ "${REALTIME_SERVER:-no}" = yes ] && realtime=(--realtime-server)
run() { python3 tests/e2e/run_e2e.py --program build/quillora --analyzer build/analyze_recording \
          --artifacts "$artifacts" --server "$server" --audio "$output" "${realtime[@]}" "$@"; }
echo "e2e-servers: $server, output $output; artifacts in $artifacts"
run play_loop
run --first 40 --play-after 0.5 --keeper timing
run --first 40 --warm-up 3 --restart-server --keeper timing
run latency
