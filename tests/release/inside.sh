#!/usr/bin/env bash
# The first process of tests/release/run.sh's mount and pid namespace: mounts the root of
# DIR (base and last, see run.sh) with what a running system has, makes it the namespace's /,
# and runs scripts/test in it from /root/noisescene. As the namespace's init it gets a signal
# only through a trap, and hands it on to scripts/test, whose own stop then ends what it
# started; when this ends, the kernel ends whatever is left and the mounts go.
# Usage: inside.sh DIR [NAME=VALUE...]   (NAME=VALUE: the environment inside besides the usual)
set -euo pipefail
cd "$1"
shift

# Relative paths, as overlay's options would take a comma or a colon in the checkout's path for
# one of their own. Where build/ cannot take an overlay's upper layer (it is itself on an
# overlay, in a container), a copy of the base instead, with the checkout moved in.
root=last/root
if ! mount -t overlay overlay -o lowerdir=base,upperdir=last/upper,workdir=last/work \
    "$root" 2>/dev/null; then
    echo "release: no overlay on this file system; copying the root"
    cp -a base/. "$root"
    mv last/upper/root/noisescene "$root/root/noisescene"
fi
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
# A shared memory and a /run of the root's own, as a booted system has them.
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
mount -t tmpfs -o mode=0755,nosuid,nodev run "$root/run"
mkdir -p "$root/run/lock"
mount --bind apt-archives "$root/var/cache/apt/archives"
mount --bind apt-lists "$root/var/lib/apt/lists"
# The lists of architectures that the root does not know yet stay for the run that adds them.
echo 'APT::Get::List-Cleanup "false";' >"$root/etc/apt/apt.conf.d/90keep-lists"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The root reaches the network through this machine, so it trusts the certificate authorities
# this machine's administrator added (Debian's /usr/local/share/ca-certificates): the
# ca-certificates package takes them in when scripts/test installs it, or at once if it is in.
if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
    [ ! -x "$root/usr/sbin/update-ca-certificates" ] ||
        chroot "$root" update-ca-certificates >/dev/null
fi

child=""
stop() {
    trap '' INT TERM HUP
    [ -z "$child" ] || kill -"$1" "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
    exit $((128 + $(kill -l "$1")))
}
trap 'stop INT' INT
trap 'stop TERM' TERM
trap 'stop HUP' HUP

# The root becomes the namespace's own / (pivot_root), with this machine's folders taken away,
# rather than a chroot: the kernel lets no chrooted process make a user namespace, which
# reprotest, sbuild and autopkgtest's unshare testbed make.
mountpoint -q "$root" || mount --bind "$root" "$root"
cd "$root"
mkdir -p .host
pivot_root . .host
cd /
umount -l /.host
rmdir /.host

# shellcheck disable=SC2016 # the inner shell expands them
env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 TERM=dumb "$@" \
    /bin/sh -c 'cd /root/noisescene && exec scripts/test' &
child=$!
status=0
wait "$child" || status=$?
exit "$status"
