#!/usr/bin/env bash
# The package built a second time the way another user's checkout would build it, for
# same_bytes.sh to hold against the first: scripts/package in a clone of the checkout's
# commit, in a folder whose path has a space, a letter beyond ASCII and parentheses, under
# umask 077, in the time zone furthest from UTC, in the plain C locale (the first build runs in
# C.UTF-8), and with DEB_BUILD_OPTIONS=nocheck, which leaves out the build's tests and must
# not change a byte. The clone also has a changed and an untracked file, which the package
# leaves out: scripts/package names both in its one line about them.
# Usage: rebuild_elsewhere.sh CHECKOUT DIR; the packages land in DIR/packages.
set -euo pipefail
checkout=$1
dir=$2
clone="$dir/noise scène (clone)"
rm -rf -- "$dir"
mkdir -p -- "$dir"
umask 077
git clone --quiet --no-checkout -- "$checkout" "$clone"
git -C "$clone" checkout --quiet --detach "$(git -C "$checkout" rev-parse HEAD)"
echo "A line not committed." >>"$clone/README.md"
echo "not committed either" >"$clone/notes.txt"

status=0
(cd "$clone" && TZ=Pacific/Kiritimati LC_ALL=C LANG=C DEB_BUILD_OPTIONS=nocheck \
    scripts/package "$dir/packages") >"$dir/output.txt" 2>&1 || status=$?
cat "$dir/output.txt"
[ "$status" -eq 0 ] || exit "$status"

commit="$(git -C "$clone" rev-parse --short=12 HEAD)"
expected="scripts/package: builds the commit $commit, without the changes not committed: README.md notes.txt"
if [ "$(head -n 1 "$dir/output.txt")" != "$expected" ]; then
    echo "the first line is not: $expected"
    exit 1
fi
