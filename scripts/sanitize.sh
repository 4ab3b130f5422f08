#!/usr/bin/env bash
# Builds Quillora with the sanitizers and runs the tests under them:
#
#  1. AddressSanitizer + UndefinedBehaviorSanitizer (leaks included) in build-asan/: every test
#     except the end-to-end ones (ctest -LE e2e).
#  2. ThreadSanitizer in build-tsan/: the tests in which the GUI thread and an audio thread run
#     together (the sound engine's, the mixer's, the robustness tests that mix on the output's
#     own thread while the GUI thread triggers and releases buffers, and the MIDI input's and
#     clock's hand-overs between their threads).
#
#   scripts/sanitize.sh [asan|tsan]     default: both
#
# Benchmarks are off in these builds. Suppressions (scripts/sanitizers/) cover third-party code only.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
. scripts/lib/jobs.sh
what="${1:-all}"
jobs="$(nproc)"

export QT_QPA_PLATFORM=offscreen
# The dummy output runs the real output's thread and pulls the mix on a timer, with no sound card.
export QUILLORA_AUDIO=dummy

configure() {  # preset (CMakePresets.json: asan -> build-asan, tsan -> build-tsan)
  cmake --preset "$1" >/dev/null
}

run_asan() {
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)"
  configure asan
  cmake --build --preset asan -j "$(build_jobs)"
  # The test preset sets the sanitizers' options; among them the slow unwinder: Qt is built without
  # frame pointers, and leak reports (and their suppressions) need the whole stack through it.
  ctest --preset asan -j "$jobs"
}

run_tsan() {
  echo "== ThreadSanitizer (build-tsan)"
  configure tsan
  local tests=(audio_tests sound_tests mixer_tests robustness_sound_tests sync_tests)
  cmake --build build-tsan -j "$(build_jobs)" --target "${tests[@]}"
  local failed=()
  for t in "${tests[@]}"; do
    echo "-- $t"
    # exitcode 66: a report fails the run even when every test case passed.
    if ! (cd build-tsan && TSAN_OPTIONS="suppressions=$root/scripts/sanitizers/tsan.supp:halt_on_error=1:exitcode=66:second_deadlock_stack=1" \
          "./$t" --gtest_brief=1); then
      failed+=("$t")
    fi
  done
  if [ ${#failed[@]} -ne 0 ]; then
    echo "sanitize.sh: ThreadSanitizer run failed in: ${failed[*]}" >&2
    return 1
  fi
}

case "$what" in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_asan; run_tsan ;;
  *) echo "usage: $0 [asan|tsan]" >&2; exit 2 ;;
esac
echo "sanitize.sh: clean"
