# shellcheck shell=bash
# How many compilers to run at once: one per core, but no more than one per GiB of memory free,
# since a sanitizer build of one test file takes most of a GiB and a machine without swap that
# runs out of memory stalls for minutes instead of failing.
#
#   build_jobs    prints the count (at least 1)
build_jobs() {
  local cores gib
  cores="$(nproc)"
  gib="$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo 2>/dev/null || true)"
  [ -n "$gib" ] || gib="$cores"
  [ "$gib" -ge 1 ] || gib=1
  echo $((gib < cores ? gib : cores))
}
