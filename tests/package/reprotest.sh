#!/usr/bin/env bash
# Debian's reprotest on the source tree of the checkout's commit (as git archive exports it):
# two builds with dpkg-buildpackage on the null testbed, this machine, the second with every
# variation reprotest can make here, and the .deb files compared. Both leave out the build's
# tests (nocheck), which the package's own build runs.
#
# Left out: user_group, which needs sudo rights to build as other users, set up for the
# run; as a user who is not root also domain_host and fileordering, which need a user
# namespace and a FUSE mount (disorderfs). docs/packaging.md says why.
# Usage: reprotest.sh CHECKOUT DIR
set -euo pipefail
checkout=$1
dir=$2
rm -rf -- "$dir"
mkdir -p -- "$dir/source"
git -C "$checkout" -c tar.umask=0022 archive --format=tar HEAD | tar -C "$dir/source" -xf -

variations=-user_group
if [ "$(id -u)" -ne 0 ]; then
    variations+=,-domain_host,-fileordering
    echo "Not root: the variations domain_host and fileordering are left out"
fi
# reprotest works in TMPDIR, in a folder of the test's own, removed at the end. It splits the
# path of its work folder at spaces, so that folder is never inside the checkout, which may
# have them.
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
export TMPDIR="$work"
DEB_BUILD_OPTIONS=nocheck reprotest --min-cpus 2 --vary="$variations" "$dir/source" -- null
