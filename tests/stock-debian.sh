#!/usr/bin/env bash
# ./run test and ./run demo as a new user meets them on a stock Debian 12: a root made by
# debootstrap from Debian's archive alone (so Debian's own Node.js 18), entered with chroot, holding a
# clean clone of this repository's HEAD and nothing else of this machine.
#
#   tests/stock-debian.sh [COMMAND...]   (default: ./run test, then ./run demo for 5 s)
#
# Set-up (./run setup: Debian's packages, the Wine prefix) runs first, with the network; the commands
# then run in a network namespace of their own with only loopback, as CI does, and with their own
# abstract sockets, so that their X servers and buses meet nothing of this machine's.
# npm inside the root may not reach the registry as this machine's npm does: the project's download
# cache (./run fetch: the Windows runtime and its licence, the least Node.js, the workflows' checker)
# is filled here and copied in, so that set-up downloads nothing from npm there.
# VELTRO_STOCK (default /var/tmp/veltro-stock) keeps the debootstrap result, so that a second check
# starts from the same pristine root without downloading it again; each check gets a new copy.
set -euo pipefail
PROJECT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
STATE=${VELTRO_STOCK:-/var/tmp/veltro-stock}
MIRROR=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
SECURITY_MIRROR=${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
PRISTINE=$STATE/pristine
ROOT=$STATE/root
log() { printf '[stock-debian] %s\n' "$*" >&2; }

[ "$(id -u)" -eq 0 ] || { log "run as root (debootstrap, chroot and mounts need it)"; exit 2; }
if [ $# -eq 0 ]; then
  set -- bash -c './run test && VELTRO_DEMO_SECONDS=5 ./run demo'
fi

if ! command -v debootstrap >/dev/null; then
  log "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
fi

# The pristine root: Debian 12 as debootstrap makes it, with the archive's three suites (the
# security suite brings Debian's current nodejs 18) and the /etc/hosts the installer writes.
if [ ! -f "$PRISTINE/.complete" ]; then
  log "making a Debian 12 root with debootstrap (minbase) in $PRISTINE"
  rm -rf "$PRISTINE"
  mkdir -p "$STATE"
  debootstrap --variant=minbase bookworm "$PRISTINE" "$MIRROR" >"$STATE/debootstrap.log" 2>&1 ||
    { log "debootstrap failed: $STATE/debootstrap.log"; exit 1; }
  cat >"$PRISTINE/etc/apt/sources.list" <<EOF
deb $MIRROR bookworm main
deb $MIRROR bookworm-updates main
deb $SECURITY_MIRROR bookworm-security main
EOF
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$PRISTINE/etc/hosts"
  touch "$PRISTINE/.complete"
fi

MOUNTS=()
# shellcheck disable=SC2317 # called by the trap
unmount_all() {
  local i
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do umount -l "${MOUNTS[i]}" 2>/dev/null || true; done
  MOUNTS=()
}
trap unmount_all EXIT
bind() {
  mkdir -p "$ROOT$1"
  mount --bind "$1" "$ROOT$1"
  MOUNTS+=("$ROOT$1")
}

# Whatever an earlier check left mounted in the root is unmounted before the root is removed, and
# the removal never leaves the root's file system: a bound /dev must never be emptied.
mounted_in_root() { awk -v r="$ROOT" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo; }
while read -r m; do umount -l "$m" 2>/dev/null || true; done < <(mounted_in_root | sort -r)
[ -z "$(mounted_in_root)" ] || { log "still mounted in $ROOT: $(mounted_in_root | tr '\n' ' ')"; exit 1; }
log "a new copy of the pristine root in $ROOT"
rm -rf --one-file-system "$ROOT"
cp -a "$PRISTINE" "$ROOT"
rm -f "$ROOT/.complete"
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"

log "a clean clone of $(git -C "$PROJECT" rev-parse --short HEAD) in /root/veltro"
git clone -q --no-hardlinks "$PROJECT" "$ROOT/root/veltro"

log "the project's download cache, filled here (./run fetch) and copied in"
"$PROJECT/run" fetch
cache_here=${VELTRO_CACHE:-$HOME/.cache/veltro}
mkdir -p "$ROOT/root/.cache/veltro"
while read -r entry; do
  cp -a "$cache_here/$entry" "$ROOT/root/.cache/veltro/"
done < <("$PROJECT/run" fetch --list)

mount -t proc proc "$ROOT/proc"
MOUNTS+=("$ROOT/proc")
bind /sys
bind /dev
bind /dev/pts
bind /dev/shm

# What a login shell of root has on a plain system: nothing of this machine's environment.
inside() {
  chroot "$ROOT" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

log "set-up: ./run setup (Debian's packages from the archive, the Wine prefix)"
inside bash -c 'cd /root/veltro && ./run setup'
# shellcheck disable=SC2016 # dpkg-query's format
log "Node.js in the root: $(inside node --version) ($(inside dpkg-query -W -f='${Package} ${Version}' nodejs))"

log "running: $* (loopback only)"
status=0
unshare --net bash -c 'ip link set lo up && exec "$@"' - \
  chroot "$ROOT" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin CI=true \
  bash -c 'cd /root/veltro && exec "$@"' - "$@" || status=$?
log "exit code $status"
exit $status
