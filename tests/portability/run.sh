#!/usr/bin/env bash
# noisegen's pictures on other machines. Builds the image module and the noise synthesis
# without GL, through the project's own CMake, natively and with Debian's cross compilers for
# aarch64, s390x (big-endian) and i686, each against Debian's Highway for that architecture;
# runs the noise_files program of each build (the foreign ones under qemu-user, with that
# architecture's Highway, C and C++ libraries from Debian's packages unpacked into
# BUILD_DIR/sysroot/ARCH as their root), which names the Highway target it runs on, writes a BMP file per
# setting from the fast synthesis and from the plain loop and reads its own and the native
# files back; then compares every file byte for byte with the native build's, and the start-up
# file with the pinned SHA-256. aarch64 runs three times, on emulated processors with SVE2
# (qemu's "max"), with SVE alone (A64FX) and with NEON alone (Cortex-A72), and each of these
# runs must name the target it was meant for.
# Also checks that the i686 build compiles with SSE2 arithmetic and that flags choosing x87
# arithmetic are refused at configure time.
#
# Usage: tests/portability/run.sh [BUILD_DIR]    (default: build/portability)
# Logs stay in BUILD_DIR/logs and are shown when a step fails.
set -euo pipefail

usage() {
    echo "usage: $0 [BUILD_DIR]" >&2
    exit 2
}
[ $# -le 1 ] || usage
case "${1:-}" in -*) usage ;; esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/portability}"
logs="$build/logs"
files="$build/files"
pin="$(tr -d '[:space:]' <"$root/tests/noisegen/default_bmp.sha256")"
arches=(aarch64 s390x i686)
declare -A emulator=([aarch64]=qemu-aarch64 [s390x]=qemu-s390x [i686]=qemu-i386)
# The emulated runs: each one's architecture, the processor qemu emulates (its default where
# none is given) and the Highway target the run must take (any where none is given).
runs=(aarch64 aarch64-sve aarch64-neon s390x i686)
declare -A run_arch=([aarch64]=aarch64 [aarch64-sve]=aarch64 [aarch64-neon]=aarch64
    [s390x]=s390x [i686]=i686)
declare -A run_cpu=([aarch64]=max [aarch64-sve]=a64fx [aarch64-neon]=cortex-a72)
declare -A run_target=([aarch64]=SVE2 [aarch64-sve]=SVE [aarch64-neon]=NEON)
# Debian's name of each architecture, and its folder of libraries.
declare -A debian_arch=([aarch64]=arm64 [s390x]=s390x [i686]=i386)
declare -A multiarch=([aarch64]=aarch64-linux-gnu [s390x]=s390x-linux-gnu [i686]=i386-linux-gnu)
# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"
started=$SECONDS

# Each background job gets its own process group, so that stopping one stops the compilers
# or the emulator it started.
set -m
pids=()
x87_pid=
stop_started() {
    local pid
    for pid in "${pids[@]}" $x87_pid; do
        kill -- "-$pid" 2>/dev/null || true
    done
}
trap 'stop_started; exit 130' INT
trap 'stop_started; exit 143' TERM

fail() {
    stop_started
    echo "portability: $1"
    if [ -n "${2:-}" ] && [ -f "$2" ]; then
        cat "$2"
    fi
    exit 1
}

# start NAME COMMAND...: runs the command in the background, its output in logs/NAME.log.
names=()
start() {
    local name="$1"
    shift
    "$@" >"$logs/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
}

# wait_started WHAT: waits for every job that start began; one that fails fails the run with
# its log.
wait_started() {
    local i
    for i in "${!pids[@]}"; do
        if ! wait "${pids[$i]}"; then
            unset "pids[$i]"
            fail "$1 failed for ${names[$i]}" "$logs/${names[$i]}.log"
        fi
        unset "pids[$i]"
    done
    pids=()
    names=()
}

rm -rf "$logs" "$files"
mkdir -p "$logs" "$files"

# configure_and_build NAME [CMAKE_ARGS...]: the GL-free build in BUILD_DIR/NAME.
configure_and_build() {
    local name="$1"
    shift
    nice cmake -S "$root" -B "$build/$name" --preset core-only "$@" &&
        nice cmake --build "$build/$name" --parallel 2 --target noise_files
}

# cross ARCH: the cross compilers and that architecture's Highway, as CMake options in the
# array cross_args (an array, so that a checkout path with spaces stays one word).
cross() {
    cross_args=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$1"
        -DCMAKE_C_COMPILER="$1-linux-gnu-gcc" -DCMAKE_CXX_COMPILER="$1-linux-gnu-g++"
        -Dhwy_DIR="$build/sysroot/$1/usr/lib/${multiarch[$1]}/cmake/hwy")
}

# The programs run against Debian's own C library of each architecture rather than the cross
# compilers' copy: under qemu-user 7.2, the cross compilers' glibc 2.36-8 for aarch64 and i686
# never returns from pthread_create.
for arch in "${arches[@]}"; do
    # shellcheck disable=SC2086 # a list of names
    unpack_foreign_packages "$build/sysroot/$arch" "${debian_arch[$arch]}" \
        $CROSS_HIGHWAY_PACKAGES >"$logs/sysroot-$arch.log" 2>&1 ||
        fail "Debian's packages for ${debian_arch[$arch]} could not be unpacked" \
            "$logs/sysroot-$arch.log"
done

echo "portability: building for x86-64, ${arches[*]}"
for name in native "${arches[@]}"; do
    cross_args=()
    [ "$name" = native ] || cross "$name"
    start "$name" configure_and_build "$name" "${cross_args[@]}"
done
# x87 arithmetic asked for outright: the configure must stop and say why.
cross i686
nice cmake -S "$root" -B "$build/i686-x87" --preset core-only "${cross_args[@]}" \
    -DCMAKE_CXX_FLAGS=-mfpmath=387 >"$logs/i686-x87.log" 2>&1 &
x87_pid=$!
wait_started "the build"

x87_status=0
wait "$x87_pid" || x87_status=$?
x87_pid=
if [ "$x87_status" -eq 0 ]; then
    fail "an i686 configure with -mfpmath=387 was accepted" "$logs/i686-x87.log"
fi
# CMake wraps the message, so the words are looked for across its lines.
tr -s ' \n' ' ' <"$logs/i686-x87.log" | grep -q "these flags keep excess precision" ||
    fail "the i686 configure with -mfpmath=387 stopped without saying why" "$logs/i686-x87.log"

# Every compile of the i686 build, the noise synthesis's included, gets SSE2 arithmetic.
commands="$build/i686/compile_commands.json"
total="$(grep -c '"command":' "$commands")"
with_sse2="$(grep -c '"command":.* -msse2 -mfpmath=sse ' "$commands")"
if [ "$total" -eq 0 ] || [ "$with_sse2" -ne "$total" ]; then
    fail "$with_sse2 of $total compile commands of the i686 build use -msse2 -mfpmath=sse" \
        "$commands"
fi

echo "portability: writing the files natively and under ${emulator[*]}"
program=tests/tools/noise_files
mkdir -p "$files/native"
timeout 300 nice "$build/native/$program" "$files/native" >"$logs/native.log" 2>&1 ||
    fail "the native noise_files failed" "$logs/native.log"
for run in "${runs[@]}"; do
    arch="${run_arch[$run]}"
    cpu=()
    [ -z "${run_cpu[$run]:-}" ] || cpu=(-cpu "${run_cpu[$run]}")
    mkdir -p "$files/$run"
    start "$run" nice timeout 900 "${emulator[$arch]}" "${cpu[@]}" -L "$build/sysroot/$arch" \
        "$build/$arch/$program" "$files/$run" "$files/native"
done

# Natively the fast synthesis and the plain loop agree, and the start-up file is the
# pinned one.
native_list="$(cd "$files/native" && ls)"
fast_files="$(echo "$native_list" | grep '\.fast\.bmp$' || true)"
[ -n "$fast_files" ] || fail "the native build wrote no files"
for name in $fast_files; do
    cmp -s "$files/native/$name" "$files/native/${name%.fast.bmp}.plain.bmp" ||
        fail "natively, ${name%.fast.bmp} differs between the fast synthesis and the plain loop"
done

# Every architecture's checks, all of them reported before the run fails: the program's own
# read-backs, the same set of files, each byte for byte the native one.
# The Highway target a run took, from the first line of its log.
target_of() {
    sed -n 's/^synthesis target: //p' "$logs/$1.log" | head -n 1
}

problems=()
for i in "${!runs[@]}"; do
    run="${runs[$i]}"
    if ! wait "${pids[$i]}"; then
        problems+=("$run: noise_files failed; its log, $logs/$run.log, begins:
$(head -n 5 "$logs/$run.log")")
    fi
    unset "pids[$i]"
    if [ -n "${run_target[$run]:-}" ] && [ "$(target_of "$run")" != "${run_target[$run]}" ]; then
        problems+=("$run: ran the target '$(target_of "$run")', not ${run_target[$run]}")
    fi
    if [ "$(cd "$files/$run" && ls)" != "$native_list" ]; then
        problems+=("$run: wrote other files than the native build")
    fi
    differing=()
    for name in $native_list; do
        [ -f "$files/$run/$name" ] || continue
        cmp -s "$files/native/$name" "$files/$run/$name" || differing+=("$name")
    done
    if [ ${#differing[@]} -gt 0 ]; then
        problems+=("$run: ${#differing[@]} files differ from the native build's, first $(
            cmp "$files/native/${differing[0]}" "$files/$run/${differing[0]}" || true)")
    fi
done
pids=()
for dir in native "${runs[@]}"; do
    for name in start.fast.bmp start.plain.bmp; do
        if [ ! -f "$files/$dir/$name" ]; then
            problems+=("$dir wrote no $name to check against the pinned SHA-256")
            continue
        fi
        actual="$(sha256sum "$files/$dir/$name" | cut -d' ' -f1)"
        [ "$actual" = "$pin" ] || problems+=("$dir/$name has SHA-256 $actual, pinned $pin")
    done
done
if [ ${#problems[@]} -gt 0 ]; then
    printf 'portability: %s\n' "${problems[@]}"
    exit 1
fi

ran=()
for dir in native "${runs[@]}"; do
    ran+=("$dir${run_cpu[$dir]:+ (${run_cpu[$dir]})} $(target_of "$dir")")
done
echo "portability: Highway targets run: $(IFS=,; echo "${ran[*]}" | sed 's/,/, /g')"
echo "portability: $(echo "$fast_files" | wc -l) settings, fast and plain, byte-identical on" \
    "x86-64 and ${runs[*]}; start-up file ${pin:0:12}...; i686 with SSE2, x87 refused" \
    "($((SECONDS - started)) s)"
