#!/usr/bin/env bash
# The browser's pages, built by the web preset from two clones of the checkout's commit in
# different folders (one with a space, a letter beyond ASCII and parentheses, under umask
# 077), are the same bytes, file for file.
# Usage: web_same_bytes.sh CHECKOUT DIR
set -euo pipefail
checkout=$1
dir=$2
commit="$(git -C "$checkout" rev-parse HEAD)"
rm -rf -- "$dir"
mkdir -p -- "$dir"

# build NAME UMASK: the pages of a clone in DIR/NAME, in DIR/NAME/build/web.
build() {
    local clone="$dir/$1"
    (
        umask "$2"
        git clone --quiet --no-checkout -- "$checkout" "$clone"
        git -C "$clone" checkout --quiet --detach "$commit"
        cd "$clone"
        cmake --preset web >"$dir/$1.log" 2>&1
        cmake --build --preset web >>"$dir/$1.log" 2>&1
    ) || {
        echo "the web build in $clone failed:"
        tail -n 40 "$dir/$1.log"
        return 1
    }
}
first=""
second=""
trap 'kill $first $second 2>/dev/null || true' EXIT
build first 022 &
first=$!
build "noise scène (clone)" 077 &
second=$!
status=0
wait "$first" || status=1
wait "$second" || status=1
[ "$status" -eq 0 ] || exit 1

pages_a="$dir/first/build/web"
pages_b="$dir/noise scène (clone)/build/web"
if ! diff -r -q -- "$pages_a" "$pages_b"; then
    diffoscope --no-progress "$pages_a" "$pages_b" || true
    exit 1
fi
echo "$(find "$pages_a" -type f | wc -l) files of the pages, the same bytes from both folders"
