#!/usr/bin/env bash
# clean_roots.sh stopped while it works inside a root: once a process called NAME runs with
# its root inside the step's temporary folder (the build's compiler in sbuild's root, dpkg in
# piuparts's chroot), it is sent SIGNAL, to its whole process group as a terminal's Ctrl-C
# is (group) or to it alone as kill does (alone). It must end by that signal, and leave no
# process inside a root, no process of its own, no mount and no file in its temporary folder.
# Usage: clean_roots_stop.sh INT|TERM group|alone NAME DIR STEP ARGUMENT...
set -euo pipefail
[ $# -ge 5 ] || {
    echo "usage: clean_roots_stop.sh INT|TERM group|alone NAME DIR STEP ARGUMENT..." >&2
    exit 2
}
signal=$1 whom=$2 name=$3 dir=$4
shift 4
script="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/clean_roots.sh"
rm -rf -- "$dir"
mkdir -p -- "$dir"
# The step's TMPDIR, of its own, in /tmp: a path of the checkout's may have characters that
# would send the step's scratch folder to /tmp all the same.
tmp="$(TMPDIR=/tmp mktemp -d)"
chmod 0755 "$tmp"
marker="clean-roots-stop-$$-$SECONDS"

# The pids of processes whose root folder is inside the temporary folder, with name $1 (all
# without one).
rooted_here() {
    local proc pid
    for proc in /proc/[0-9]*; do
        pid="${proc#/proc/}"
        case "$(readlink "$proc/root" 2>/dev/null)" in
            "$tmp"/*)
                if [ -z "${1:-}" ] || [ "$(cat "$proc/comm" 2>/dev/null)" = "$1" ]; then
                    echo "$pid"
                fi
                ;;
        esac
    done
}

# The pids of processes that carry the marker in their environment.
marked() {
    grep -lsz -- "^STOP_MARKER=$marker\$" /proc/[0-9]*/environ 2>/dev/null |
        sed -E 's|/proc/([0-9]+)/environ|\1|' || true
}

# Job control: the step runs in a process group of its own, with SIGINT as it would be from
# a terminal rather than ignored as for a plain background job.
set -m
STOP_MARKER="$marker" TMPDIR="$tmp" "$script" "$@" >"$dir/output.txt" 2>&1 &
pid=$!
set +m
stop_it() {
    kill -KILL -- "-$pid" 2>/dev/null || true
    rm -rf -- "$tmp"
}
trap stop_it EXIT

deadline=$((SECONDS + 900))
until [ -n "$(rooted_here "$name")" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
        status=0
        wait "$pid" || status=$?
        cat "$dir/output.txt"
        [ "$status" -eq 77 ] && exit 77
        echo "it ended (status $status) before a $name ran in its root"
        exit 1
    fi
    if [ $SECONDS -ge $deadline ]; then
        cat "$dir/output.txt"
        echo "no $name ran in its root within 900 s"
        exit 1
    fi
    sleep 0.5
done
echo "$name runs inside the step's root; sending SIG$signal to $([ "$whom" = group ] && echo "its group" || echo "it alone")"
sleep 2
if [ "$whom" = group ]; then
    kill -"$signal" -- "-$pid"
else
    kill -"$signal" "$pid"
fi
status=0
wait "$pid" || status=$?
trap 'rm -rf -- "$tmp"' EXIT
cat "$dir/output.txt"

failed=""
expected=$((128 + $(kill -l "$signal")))
[ "$status" -eq "$expected" ] || failed+="it ended with status $status, not $expected"$'\n'
left="$(rooted_here)"
[ -z "$left" ] || failed+="processes left inside a root: $left"$'\n'
left="$(marked)"
[ -z "$left" ] || failed+="its processes left: $left"$'\n'
mounts="$(grep -Fh -- "$tmp" /proc/mounts /proc/[0-9]*/mounts 2>/dev/null | sort -u || true)"
[ -z "$mounts" ] || failed+="mounts left: $mounts"$'\n'
files="$(ls -A -- "$tmp")"
[ -z "$files" ] || failed+="files left in its temporary folder: $files"$'\n'
if [ -n "$failed" ]; then
    printf '%s' "$failed"
    exit 1
fi
echo "stopped by SIG$signal: nothing left"
