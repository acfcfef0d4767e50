#!/usr/bin/env bash
# The stage of the other Debian release on a disk too small for it: it says how much room it
# has and needs, fails, and has made nothing yet (no root, nothing installed there). As root
# only, in a mount namespace of its own whose build/ is a 512 MiB tmpfs; elsewhere, or where the
# stage is skipped for another reason, this is skipped too (exit 77).
# Usage: release_stage_room.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root, to mount a small build/"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/tree/tests/release" "$work/tree/build"
cp -- "$source_dir/scripts/lib.sh" "$source_dir/scripts/packages.sh" "$work/tree/scripts/"
cp -- "$source_dir/tests/release/"*.sh "$work/tree/tests/release/"

status=0
# shellcheck disable=SC2016 # the inner shell expands them
out="$(unshare --mount --propagation private sh -c \
    'mount -t tmpfs -o size=512m room "$1/build" && "$1/tests/release/run.sh"; status=$?
     ls -A "$1/build"/debian-* >"$1/left" 2>&1; exit "$status"' sh "$work/tree" 2>&1)" ||
    status=$?
case "$out" in
*": skipped: "*) echo "the stage is skipped here: $out"; exit 77 ;;
esac
if [ "$status" -ne 1 ] ||
    ! grep -qE '^tests/release/run.sh: 0 GiB free in build/debian-1[23], the run needs about 12 GiB$' \
        <<<"$out"; then
    printf 'the stage on a 512 MiB disk: status %s, output:\n%s\n' "$status" "$out"
    exit 1
fi
# What it made before it stopped: apt's cache folder, and no root.
if [ "$(tr '\n' ' ' <"$work/tree/left")" != "apt-archives " ]; then
    printf 'the stage left in build/debian-N: %s\n' "$(cat "$work/tree/left")"
    exit 1
fi
echo "the other release's stage on a small disk says what it needs and makes nothing"
