#!/usr/bin/env bash
# Two builds of the package from the same commit give the same bytes: the source package
# (.dsc and tarball), the .deb and its debug symbols. The .buildinfo and the .changes differ
# by right, as they record the build's own surroundings and the build's time.
# Usage: same_bytes.sh FIRST_DIR SECOND_DIR. On a difference, diffoscope shows where.
set -euo pipefail
first=$1
second=$2
status=0
count=0
for file in "$first"/noisescene_*.dsc "$first"/noisescene_*.tar.* "$first"/*.deb; do
    name="$(basename "$file")"
    count=$((count + 1))
    if [ ! -f "$second/$name" ]; then
        echo "$name: the second build made none"
        status=1
    elif cmp -s "$file" "$second/$name"; then
        echo "$name: the same bytes, sha256 $(sha256sum <"$file" | cut -c 1-64)"
    else
        echo "$name: differs"
        diffoscope --no-progress --exclude-directory-metadata=yes "$file" "$second/$name" || true
        status=1
    fi
done
if [ "$count" -lt 4 ]; then
    echo "expected a .dsc, a source tarball, a .deb and a debug symbols .deb in $first"
    status=1
fi
exit "$status"
