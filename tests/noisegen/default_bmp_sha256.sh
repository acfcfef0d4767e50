#!/usr/bin/env bash
# Regression pin of the start-up "Noise.bmp": every build, with either compiler, must write
# the same bytes. Usage: default_bmp_sha256.sh WRITER EXPECTED_SHA256
set -euo pipefail
writer="$1"
expected="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

"$writer" "$dir/Noise.bmp"
actual="$(sha256sum "$dir/Noise.bmp" | cut -d' ' -f1)"

# A standard reader must take the file as a 256 x 256 picture of 8-bit channels with the
# 40-byte information header (ImageMagick calls that BMP3).
identify=identify
command -v identify-im6.q16 >/dev/null && identify=identify-im6.q16
described="$("$identify" -format '%m %w %h %z' "$dir/Noise.bmp")"
if [ "$described" != "BMP3 256 256 8" ]; then
    echo "identify reads the file as: $described"
    exit 1
fi

if [ "$actual" != "$expected" ]; then
    echo "SHA-256 of the start-up Noise.bmp is $actual, pinned $expected"
    exit 1
fi
echo "start-up Noise.bmp: $actual"
