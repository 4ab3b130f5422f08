#!/usr/bin/env bash
# Runs the README's commands on a fresh Debian 12 root, the way a new user meets the source tree:
# a minimal bookworm with only git and sudo added, a user with sudo, a clone of the repository, and
# the command run as that user. Not part of the test suite; run it as root on a Debian machine.
#
#   scripts/fresh-root.sh make DIR                 debootstraps DIR/pristine.tar (once)
#   scripts/fresh-root.sh run DIR NAME [COMMAND]   unpacks a fresh copy into DIR/NAME, clones this
#                                                  repository's main branch (or BRANCH=...) into the
#                                                  user's home and runs COMMAND there as the user
#                                                  (default scripts/test.sh); the log is DIR/NAME.log
#   scripts/fresh-root.sh clean DIR NAME           unmounts and removes DIR/NAME
#
# `run` prints the commit it cloned and ends with the command's exit status; it unmounts what it
# mounted on every way out, failures included. The Debian mirror is the one this machine's apt
# sources name (MIRROR=... overrides it). Needs debootstrap for `make`.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel)"
user=tester

usage() {
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
[ "$(id -u)" -eq 0 ] || { echo "fresh-root.sh: run it as root (debootstrap, chroot, mount)" >&2; exit 2; }

# The first Debian archive this machine's apt sources point at.
host_mirror() {
  {
    grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{ print $2 }'
    grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | awk '{ print $2 }'
  } | grep -E '/debian/?$' | head -1
}

make_root() {  # dir
  local dir=$1 mirror="${MIRROR:-$(host_mirror)}"
  [ -n "$mirror" ] || { echo "fresh-root.sh: no Debian mirror in the apt sources; set MIRROR" >&2; exit 1; }
  local root="$dir/pristine"
  rm -rf "$root"
  mkdir -p "$root"
  debootstrap --variant=minbase bookworm "$root" "$mirror"
  local security="${mirror%/debian*}/debian-security"
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    sh -c 'apt-get update && apt-get install -y --no-install-recommends git sudo ca-certificates && apt-get clean'
  chroot "$root" useradd --create-home --shell /bin/bash "$user"
  echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
  chmod 440 "$root/etc/sudoers.d/$user"
  echo fresh-root >"$root/etc/hostname"
  printf '127.0.0.1 localhost\n127.0.1.1 fresh-root\n::1 localhost\n' >"$root/etc/hosts"
  tar -C "$root" --numeric-owner -cpf "$dir/pristine.tar" .
  rm -rf "$root"
  echo "fresh-root.sh: $dir/pristine.tar"
}

# Everything mounted below a root, deepest first.
mounts_below() { findmnt -rn -o TARGET | grep -E "^$1(/|$)" | sort -r || true; }

# Processes still running inside a root (a server a test left behind) would hold its mounts: each
# is ended by its id, with SIGKILL for any still there after 10 s.
processes_in() { for p in /proc/[0-9]*; do [ "$(readlink "$p/root" 2>/dev/null)" = "$1" ] && echo "${p#/proc/}"; done; }

end_leftovers() {  # root
  local pids
  mapfile -t pids < <(processes_in "$1")
  [ ${#pids[@]} -eq 0 ] && return 0
  echo "fresh-root.sh: ending what still runs in $1: ${pids[*]}" >&2
  kill "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 1 100); do
    [ -z "$(processes_in "$1")" ] && return 0
    sleep 0.1
  done
  mapfile -t pids < <(processes_in "$1")
  [ ${#pids[@]} -eq 0 ] || kill -KILL "${pids[@]}" 2>/dev/null || true
}

unmount_all() {  # root
  local m
  end_leftovers "$1"
  for m in $(mounts_below "$1"); do umount "$m" 2>/dev/null || umount -l "$m"; done
  if [ -n "$(mounts_below "$1")" ]; then
    echo "fresh-root.sh: still mounted below $1:" >&2
    mounts_below "$1" >&2
    return 1
  fi
}

run_root() {  # dir name command
  local dir=$1 name=$2 command=$3
  local root="$dir/$name" log="$dir/$name.log"
  [ -f "$dir/pristine.tar" ] || { echo "fresh-root.sh: no $dir/pristine.tar; run make first" >&2; exit 1; }
  [ ! -e "$root" ] || { echo "fresh-root.sh: $root exists; clean it first" >&2; exit 1; }
  mkdir -p "$root"
  trap 'unmount_all "'"$root"'"' EXIT
  tar -C "$root" --numeric-owner -xpf "$dir/pristine.tar"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"

  # A bare copy of main, cloned inside by the user as a user clones.
  local commit branch="${BRANCH:-main}"
  commit="$(git -C "$repo" rev-parse "$branch")"
  git clone --quiet --bare --single-branch --branch "$branch" "$repo" "$root/srv/quillora.git"
  chroot "$root" chown -R "$user:" /srv/quillora.git
  chroot "$root" su - "$user" -c 'git clone --quiet /srv/quillora.git quillora'
  echo "fresh-root.sh: $name on $branch $(git -C "$repo" log -1 --format='%h %s' "$commit")" | tee "$log"

  local status=0
  chroot "$root" su - "$user" -c "cd quillora && $command" >>"$log" 2>&1 || status=$?
  echo "fresh-root.sh: $name ended with status $status ($(date -u +%H:%M:%S))" | tee -a "$log"
  return "$status"
}

# The folder as the kernel names it, so that the mount table and /proc/PID/root match it.
folder() { mkdir -p "$1" && realpath "$1"; }

case "${1:-}" in
  make) [ $# -eq 2 ] || usage; make_root "$(folder "$2")" ;;
  run) [ $# -ge 3 ] || usage; run_root "$(folder "$2")" "$3" "${4:-scripts/test.sh}" ;;
  clean)
    [ $# -eq 3 ] || usage
    dir="$(folder "$2")"
    unmount_all "$dir/$3"
    rm -rf --one-file-system "${dir:?}/${3:?}"
    ;;
  *) usage ;;
esac
