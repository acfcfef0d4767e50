#!/usr/bin/env bash
# The README's test command, scripts/test, in a fresh root of the other Debian release: Debian
# 13 on a Debian 12 machine, 12 on a 13 one, as a user of that release meets the project on a
# machine with only the compiler and CMake. .ci/run runs it after its own stages.
#
# The root is made once by mmdebstrap from the archive this machine's apt uses and kept in
# build/debian-N/base. Each run starts from it afresh: an overlay whose upper layer is
# build/debian-N/last (kept until the next run, for its logs in root/noisescene/build/logs),
# with a copy of the checkout, without its build/ and run/, in /root/noisescene. apt's cache
# of downloaded packages and its package lists, build/debian-N/apt-archives and apt-lists, are
# shared by all runs, so what scripts/test installs there is downloaded once, and the lists of
# the other architectures that the portability stage adds are not fetched again.
#
# Everything is entered in a mount and pid namespace of its own (unshare --mount --pid): the
# overlay, /proc, /sys, /dev and the rest are mounted only there, and whatever runs inside is
# in that namespace's process tree. When its first process ends, by itself, by Ctrl-C or by
# SIGTERM, the kernel ends every process left in it and takes away every mount, so nothing
# outlives the run. Needs root; as another user it says so and is skipped.
set -euo pipefail
SCRIPT_USAGE="usage: tests/release/run.sh"
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
script_name=tests/release/run.sh
no_arguments "$@"
# scripts/test inside stops its own sessions on SIGTERM within its grace of 10 s; give it that
# before the namespace's first process is killed, which ends all the rest.
stop_grace=30

# A last line "...: skipped: REASON" is how a stage tells it was skipped.
skip() {
    echo "$script_name: skipped: $1"
    exit 0
}

[ "$(id -u)" -eq 0 ] ||
    skip "making and entering a root of another Debian release needs root"
# shellcheck source=tests/release/other.sh
. "$root/tests/release/other.sh"
read -r number suite <<<"$(other_debian_release)" || true
[ -n "${suite:-}" ] || skip "this machine runs \
$(. /etc/os-release && echo "${PRETTY_NAME:-another system}"), not Debian 12 or 13"
host_suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"

# apt_site SUITE LABEL: the address apt takes SUITE's packages from, for the archive of LABEL.
apt_site() {
    # shellcheck disable=SC2016 # apt's own format fields
    apt-get indextargets --format '$(SITE) $(RELEASE) $(LABEL)' 'Identifier: Packages' \
        2>/dev/null | awk -v suite="$1" -v label="$2" '$2 == suite && $3 == label { print $1 }' |
        head -n 1
}
mirror="$(debian_mirror)"
[ -n "$mirror" ] || skip "apt on this machine takes no packages from Debian's archive"
security="$(apt_site "$host_suite-security" Debian-Security)"

# unshare makes every mount of the new namespace private, starting at /, which must be a mount.
mountpoint -q / ||
    skip "/ is not a mount point here (a chroot?), so the root's mounts could not be private"

dir="$root/build/debian-$number"
mkdir -p "$dir/apt-archives/partial"
rm -rf "$dir/last"
# A run's upper layer holds what scripts/test installs and builds there: 8.9 GiB with Debian
# 13's packages, against 2 GiB for the root and apt's caches once. Run out of room, it would
# stop half an hour in with a compiler's I/O error; say so before starting instead.
need_gib=10
[ -d "$dir/base" ] || need_gib=12
free_gib=$(($(df -Pk -- "$dir" | awk 'NR == 2 { print $4 }') / 1024 / 1024))
if [ "$free_gib" -lt "$need_gib" ]; then
    echo "$script_name: $free_gib GiB free in ${dir#"$root"/}, the run needs about" \
        "$need_gib GiB" >&2
    exit 1
fi

# ps finds what this script started, to stop it.
ensure_packages mmdebstrap procps

# The root as a fresh install of the release has it (required and important packages), with the
# compiler and CMake. dpkg does not sync each file, as the root is thrown away after each run.
if [ ! -d "$dir/base" ]; then
    rm -rf "$dir/base.new"
    sources=("deb $mirror $suite main" "deb $mirror $suite-updates main")
    [ -z "$security" ] || sources+=("deb $security $suite-security main")
    echo "release: making a Debian $number ($suite) root from $mirror"
    run mmdebstrap --mode=root --variant=important --include=g++,cmake \
        --dpkgopt=force-unsafe-io --skip=cleanup/apt/lists \
        "$suite" "$dir/base.new" "${sources[@]}"
    mv "$dir/base.new" "$dir/base"
fi

if [ ! -d "$dir/apt-lists" ]; then
    cp -a "$dir/base/var/lib/apt/lists" "$dir/apt-lists.new"
    mv "$dir/apt-lists.new" "$dir/apt-lists"
fi

mkdir -p "$dir/last/upper/root/noisescene" "$dir/last/work" "$dir/last/root"
tar -C "$root" --exclude=./build --exclude=./run -cf - . |
    tar -C "$dir/last/upper/root/noisescene" -xf -

echo "release: scripts/test in Debian $number ($suite)"
status=0
run unshare --mount --pid --fork --kill-child \
    "$root/tests/release/inside.sh" "$dir" ${CI:+"CI=$CI"} || status=$?

# The namespace's mounts went with it; one that shows here would have leaked to this machine.
left="$(findmnt -rn -o TARGET | grep -F -- "$dir/" || true)"
if [ -n "$left" ]; then
    echo "$script_name: mounts left on this machine after the run:" >&2
    echo "$left" >&2
    exit 1
fi
exit "$status"
