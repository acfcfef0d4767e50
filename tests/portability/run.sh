#!/usr/bin/env bash
# noisegen's pictures on every Debian release architecture. Builds the image module and the
# noise synthesis without GL, through the project's own CMake, natively and with Debian's
# cross compilers for arm64 (aarch64), s390x (big-endian), i386 (i686), armhf (32-bit Arm
# with VFP, and again with NEON, which has no double lanes), armel (soft-float Arm), ppc64el
# (ppc64le) and riscv64, each against Debian's Highway for that architecture; an architecture
# whose packages this release's archive lacks (riscv64 before Debian 13) is skipped with its
# reason on one line.
# Runs the noise_files program of each build (the foreign ones under qemu-user, with that
# architecture's Highway, C and C++ libraries from Debian's packages unpacked into
# BUILD_DIR/sysroot/ARCH as their root), which names the Highway target it runs on, writes a
# BMP file per setting from the fast synthesis and from the plain loop and reads its own and
# the native files back; then compares every file byte for byte with the native build's, and
# the start-up file with the pinned SHA-256.
# An architecture runs on one or more emulated processors, chosen so that each takes another
# of the targets Highway compiled (SVE2, SVE and NEON on aarch64, say; NEON on armhf's
# Cortex-A15 and none on armel's ARM926): each run must take the best target of its list that
# the build compiled, and a run whose target an earlier run of its architecture took already
# is left out, with a line saying so (Debian 12's Highway has no POWER targets, 13's has three).
# Each run's line at the end names its processor, its target and its time.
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
# The builds, one per architecture and armhf-neon beside armhf: CMake's name of each one's
# processor, its cross compilers' prefix, Debian's name, its folder of libraries, its
# user-mode emulator and any flags of its own. armhf-neon is armhf built for processors with
# NEON, as one builds for such a board (Debian's armhf assumes only VFP, and its Highway of
# Debian 13 then compiles no NEON target): the build of 32-bit NEON, which has no double lanes.
arches=(aarch64 s390x i686 armhf armhf-neon armel ppc64le riscv64)
declare -A processor=([aarch64]=aarch64 [s390x]=s390x [i686]=i686 [armhf]=arm [armhf-neon]=arm
    [armel]=arm [ppc64le]=ppc64le [riscv64]=riscv64)
declare -A triplet=([aarch64]=aarch64-linux-gnu [s390x]=s390x-linux-gnu [i686]=i686-linux-gnu
    [armhf]=arm-linux-gnueabihf [armhf-neon]=arm-linux-gnueabihf [armel]=arm-linux-gnueabi
    [ppc64le]=powerpc64le-linux-gnu [riscv64]=riscv64-linux-gnu)
declare -A debian_arch=([aarch64]=arm64 [s390x]=s390x [i686]=i386 [armhf]=armhf
    [armhf-neon]=armhf [armel]=armel [ppc64le]=ppc64el [riscv64]=riscv64)
declare -A multiarch=([aarch64]=aarch64-linux-gnu [s390x]=s390x-linux-gnu [i686]=i386-linux-gnu
    [armhf]=arm-linux-gnueabihf [armhf-neon]=arm-linux-gnueabihf [armel]=arm-linux-gnueabi
    [ppc64le]=powerpc64le-linux-gnu [riscv64]=riscv64-linux-gnu)
declare -A emulator=([aarch64]=qemu-aarch64 [s390x]=qemu-s390x [i686]=qemu-i386
    [armhf]=qemu-arm [armhf-neon]=qemu-arm [armel]=qemu-arm [ppc64le]=qemu-ppc64le
    [riscv64]=qemu-riscv64)
# (Highway 1.0.3's NEON headers need the half-precision type that -mfp16-format gives.)
declare -A flags=([armhf-neon]="-mfpu=neon-vfpv4 -mfp16-format=ieee")
# The root of Debian's packages each build runs on: the architecture's own.
declare -A sysroot_of=([armhf-neon]=armhf)
sysroot() {
    echo "$build/sysroot/${sysroot_of[$1]:-$1}"
}
# The emulated runs: each one's architecture, the processor qemu emulates (its default where
# none is given) and the Highway targets it may take, best first: the run must take the first
# of them that the build compiled (any target where none is given). The SVE targets of a
# fixed vector length (SVE2_128, SVE_256) and the x86 ones below SSE4 form vectors and
# rounding otherwise than their scalable or SSE4 kin, so each has a run.
runs=(aarch64 aarch64-sve2-128 aarch64-sve-256 aarch64-sve aarch64-neon aarch64-bf16
    s390x s390x-z14 i686 i686-avx2 i686-ssse3 i686-sse2 armhf armhf-neon armel
    ppc64le ppc64le-power9 ppc64le-power8 riscv64 riscv64-rvv)
declare -A run_arch=([aarch64]=aarch64 [aarch64-sve2-128]=aarch64 [aarch64-sve-256]=aarch64
    [aarch64-sve]=aarch64 [aarch64-bf16]=aarch64 [aarch64-neon]=aarch64
    [s390x]=s390x [s390x-z14]=s390x
    [i686]=i686 [i686-avx2]=i686 [i686-ssse3]=i686 [i686-sse2]=i686
    [armhf]=armhf [armhf-neon]=armhf-neon [armel]=armel
    [ppc64le]=ppc64le [ppc64le-power9]=ppc64le [ppc64le-power8]=ppc64le
    [riscv64]=riscv64 [riscv64-rvv]=riscv64)
declare -A run_cpu=([aarch64]=max [aarch64-sve2-128]="max,sve-default-vector-length=16"
    [aarch64-sve-256]="a64fx,sve-default-vector-length=32" [aarch64-sve]=a64fx
    [aarch64-bf16]="max,sve=off" [aarch64-neon]=cortex-a72
    [s390x]=max [s390x-z14]=z14 [i686]=Westmere [i686-avx2]=max [i686-ssse3]=core2duo
    [i686-sse2]=coreduo
    [armhf]=cortex-a15 [armhf-neon]=cortex-a15 [armel]=arm926
    [ppc64le]=power10 [ppc64le-power9]=power9 [ppc64le-power8]=power8
    [riscv64]=rv64 [riscv64-rvv]="rv64,v=true,vlen=256")
declare -A run_targets=([aarch64]=SVE2 [aarch64-sve2-128]="SVE2_128 SVE2"
    [aarch64-sve-256]="SVE_256 SVE" [aarch64-sve]=SVE [aarch64-bf16]="NEON_BF16 NEON"
    [aarch64-neon]=NEON
    [s390x]="Z15 Z14 EMU128 SCALAR" [s390x-z14]="Z14 EMU128 SCALAR"
    [i686]="SSE4" [i686-avx2]="AVX2 SSE4" [i686-ssse3]="SSSE3"
    [i686-sse2]="SSE2 EMU128 SCALAR"
    [armhf]="EMU128 SCALAR" [armhf-neon]="NEON NEON_WITHOUT_AES" [armel]="EMU128 SCALAR"
    [ppc64le]="PPC10 PPC9 PPC8 EMU128 SCALAR" [ppc64le-power9]="PPC9 PPC8 EMU128 SCALAR"
    [ppc64le-power8]="PPC8 EMU128 SCALAR"
    [riscv64]="EMU128 SCALAR" [riscv64-rvv]="RVV EMU128 SCALAR")
# Runs given their target outright (noise_files --target), on a processor that has it: Debian
# 12's Highway library never reports NEON on 32-bit Arm, whose HWCAP it reads and ignores.
declare -A run_forced=([armhf-neon]=yes)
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

# The architectures this release's archive has packages for: the others are skipped.
offered="$(release_architectures)" ||
    fail "apt has no Release file of this release's Debian archive: run apt-get update"
built=()
for arch in "${arches[@]}"; do
    if grep -qx "${debian_arch[$arch]}" <<<"$offered"; then
        built+=("$arch")
    else
        echo "portability: $arch skipped: this release's archive has no ${debian_arch[$arch]}" \
            "packages, so no Highway for it"
    fi
done
foreign=()
for arch in "${built[@]}"; do
    foreign+=("${debian_arch[$arch]}")
done
ensure_foreign_architectures "${foreign[@]}" >"$logs/architectures.log" 2>&1 ||
    fail "apt could not be given the architectures ${foreign[*]}" "$logs/architectures.log"

# configure_and_build NAME JOBS [CMAKE_ARGS...]: the GL-free build in BUILD_DIR/NAME.
configure_and_build() {
    local name="$1" jobs="$2"
    shift 2
    nice cmake -S "$root" -B "$build/$name" --preset core-only "$@" &&
        nice cmake --build "$build/$name" --parallel "$jobs" --target noise_files
}

# cross ARCH: the cross compilers and that architecture's Highway, as CMake options in the
# array cross_args (an array, so that a checkout path with spaces stays one word).
cross() {
    cross_args=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="${processor[$1]}"
        -DCMAKE_C_COMPILER="${triplet[$1]}-gcc" -DCMAKE_CXX_COMPILER="${triplet[$1]}-g++"
        -Dhwy_DIR="$(sysroot "$1")/usr/lib/${multiarch[$1]}/cmake/hwy")
    [ -z "${flags[$1]:-}" ] ||
        cross_args+=(-DCMAKE_C_FLAGS="${flags[$1]}" -DCMAKE_CXX_FLAGS="${flags[$1]}")
}

# unpack_sysroot ARCH: Highway with the libraries it runs on, and Highway's shared library,
# whose package name is the release's (libhwy1, libhwy1t64 once time_t became 64-bit on
# 32-bit architectures): the one that this libhwy-dev depends on.
# Where the archive lists a C library that it cannot deliver (a mirror part-way through a
# point release: Debian 13's libc6 2.41-12+deb13u5 for armel, ppc64el and s390x gave 404 here
# while the index named it), the root takes the cross compilers' C and C++ libraries
# (libc6-ARCH-cross, Debian's own packages of the same sources) in their place, and says so.
unpack_sysroot() {
    local dir="$build/sysroot/$1" arch="${debian_arch[$1]}" dev library
    rm -f "$dir/cross-libraries"
    local cross='' status=0
    mkdir -p "$dir" || return 1
    # shellcheck disable=SC2086 # a list of names
    unpack_foreign_packages "$dir" "$arch" $CROSS_HIGHWAY_PACKAGES >"$dir/unpack.log" 2>&1 ||
        status=$?
    cat "$dir/unpack.log"
    if [ "$status" -ne 0 ]; then
        grep -q '^E: Failed to fetch .*/\(libc6\|libgcc-s1\|libstdc++6\)_[^/ ]*\.deb  *404 ' \
            "$dir/unpack.log" || return 1
        unpack_foreign_packages "$dir" "$arch" libhwy-dev || return 1
        [ -f "/usr/${triplet[$1]}/lib/libc.so.6" ] || return 1
        cross=yes
    fi
    # Debian 13's packages put everything under /usr, and its roots have /lib and /lib64 as
    # links into it: this root too, where the packages brought no /lib of their own.
    local top
    for top in lib lib64; do
        mkdir -p "$dir/usr/$top" || return 1
        [ -e "$dir/$top" ] || ln -s "usr/$top" "$dir/$top" || return 1
    done
    if [ -n "$cross" ]; then
        mkdir -p "$dir/lib/${multiarch[$1]}" || return 1
        cp -a "/usr/${triplet[$1]}/lib/." "$dir/lib/${multiarch[$1]}/" || return 1
        # The loader where a program asks for it, /lib or /lib64 by architecture.
        local loader
        for loader in "$dir/lib/${multiarch[$1]}"/ld*.so.*; do
            ln -sfnr "$loader" "$dir/lib/${loader##*/}" &&
                ln -sfnr "$loader" "$dir/lib64/${loader##*/}" || return 1
        done
        echo "libc6-$arch-cross $(dpkg-query -W -f='${Version}' "libc6-$arch-cross")" \
            >"$dir/cross-libraries"
    fi
    dev="$(compgen -G "$dir/debs/libhwy-dev_*_$arch.deb" | head -n 1)"
    library="$(dpkg-deb -f "$dev" Depends | tr ',' '\n' |
        sed -n 's/^ *\(libhwy[0-9][^ ]*\).*/\1/p' | head -n 1)"
    [ -n "$library" ] || {
        echo "$dev names no Highway library among its dependencies"
        return 1
    }
    unpack_foreign_packages "$dir" "$arch" "$library" || return 1
    # And what that library needs beyond the C and C++ libraries (armel's libatomic1).
    local need needs=()
    for need in $(dpkg-deb -f "$(compgen -G "$dir/debs/${library}_*_$arch.deb" | head -n 1)" \
        Depends | tr ',' '\n' | sed 's/^ *\([^ |]*\).*/\1/'); do
        [[ " $CROSS_HIGHWAY_PACKAGES " == *" $need "* ]] || needs+=("$need")
    done
    [ ${#needs[@]} -eq 0 ] || unpack_foreign_packages "$dir" "$arch" "${needs[@]}" || return 1
    # qemu looks up the loader inside the root it is given, but follows a link to an absolute
    # path out of it (ppc64el's /lib64/ld64.so.2): such links are made relative.
    local link
    while IFS= read -r -d '' link; do
        ln -sfnr "$dir$(readlink "$link")" "$link" || return 1
    done < <(find "$dir" -path "$dir/debs" -prune -o -type l -lname '/*' -print0)
}

# The programs run against Debian's own C library of each architecture rather than the cross
# compilers' copy: under qemu-user 7.2, the cross compilers' glibc 2.36-8 for aarch64 and i686
# never returns from pthread_create.
for arch in "${built[@]}"; do
    [ -n "${sysroot_of[$arch]:-}" ] || start "sysroot-$arch" unpack_sysroot "$arch"
done
wait_started "unpacking Debian's packages"
for arch in "${built[@]}"; do
    if [ -f "$build/sysroot/$arch/cross-libraries" ]; then
        echo "portability: $arch runs on the cross compilers' C and C++ libraries" \
            "($(cat "$build/sysroot/$arch/cross-libraries")): Debian's for" \
            "${debian_arch[$arch]} could not be downloaded ($(sed -n \
                's/^E: Failed to fetch .*\/\([^/ ]*\.deb\)  *\([0-9][^[]*[^[ ]\).*/\1: \2/p' \
                "$logs/sysroot-$arch.log" | head -n 1))"
    fi
done

# Every build at once, the processor's cores shared among them.
cores="$(nproc)"
builds=$((${#built[@]} + 1))
jobs=$(((cores + builds - 1) / builds))
echo "portability: building for x86-64, ${built[*]}"
for name in native "${built[@]}"; do
    cross_args=()
    [ "$name" = native ] || cross "$name"
    start "$name" configure_and_build "$name" "$jobs" "${cross_args[@]}"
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

program=tests/tools/noise_files

# Each run's target: the first of its list that its architecture's build compiled. A run
# whose target an earlier run of its architecture takes is left out.
declare -A compiled expected taken
chosen=()
for arch in "${built[@]}"; do
    compiled[$arch]="$(timeout 60 "${emulator[$arch]}" -L "$(sysroot "$arch")" \
        "$build/$arch/$program" --targets 2>&1)" ||
        fail "$arch: noise_files --targets failed: ${compiled[$arch]}"
done
for run in "${runs[@]}"; do
    arch="${run_arch[$run]}"
    [ -n "${compiled[$arch]:-}" ] || continue
    target=
    for candidate in ${run_targets[$run]:-}; do
        if grep -qw -- "$candidate" <<<"${compiled[$arch]}"; then
            target="$candidate"
            break
        fi
    done
    if [ -n "${run_targets[$run]:-}" ] && [ -z "$target" ]; then
        has="${compiled[$arch]}"
        fail "$run: the $arch build compiled none of ${run_targets[$run]} (it has $has)"
    fi
    if [ -n "$target" ] && [ -n "${taken[$arch $target]:-}" ]; then
        echo "portability: $run (${run_cpu[$run]}) left out: the best of its targets that the" \
            "$arch build has, $target, is ${taken[$arch $target]}'s already (the build has" \
            "${compiled[$arch]})"
        continue
    fi
    [ -z "$target" ] || taken[$arch $target]="$run"
    expected[$run]="$target"
    chosen+=("$run")
done

echo "portability: built in $((SECONDS - started)) s; writing the files natively and under" \
    "qemu (${chosen[*]})"
mkdir -p "$files/native"
timeout 300 nice "$build/native/$program" "$files/native" >"$logs/native.log" 2>&1 ||
    fail "the native noise_files failed" "$logs/native.log"
declare -A run_started
for run in "${chosen[@]}"; do
    mkdir -p "$files/$run"
    arch="${run_arch[$run]}"
    cpu=()
    [ -z "${run_cpu[$run]:-}" ] || cpu=(-cpu "${run_cpu[$run]}")
    run_started[$run]=$EPOCHSECONDS
    only=()
    [ -z "${run_forced[$run]:-}" ] || [ -z "${expected[$run]}" ] ||
        only=(--target "${expected[$run]}")
    start "$run" nice timeout 900 "${emulator[$arch]}" "${cpu[@]}" -L "$(sysroot "$arch")" \
        "$build/$arch/$program" "${only[@]}" "$files/$run" "$files/native"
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

# Every run's checks, all of them reported before the run fails: the program's own
# read-backs, the target, the same set of files, each byte for byte the native one.
# The Highway target a run took, from the first line of its log.
target_of() {
    sed -n 's/^synthesis target: //p' "$logs/$1.log" | head -n 1
}

problems=()
declare -A run_seconds
for i in "${!chosen[@]}"; do
    run="${chosen[$i]}"
    if ! wait "${pids[$i]}"; then
        problems+=("$run: noise_files failed; its log, $logs/$run.log, begins:
$(head -n 5 "$logs/$run.log")")
    fi
    # Its time, to the last file it wrote: the runs are waited for in turn, not as they end.
    last="$(find "$files/$run" -type f -printf '%T@\n' | sort -n | tail -n 1)"
    [ -n "$last" ] || last=$EPOCHSECONDS
    run_seconds[$run]=$((${last%.*} - run_started[$run]))
    unset "pids[$i]"
    if [ -n "${expected[$run]}" ] && [ "$(target_of "$run")" != "${expected[$run]}" ]; then
        problems+=("$run: ran the target '$(target_of "$run")', not ${expected[$run]}")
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
for dir in native "${chosen[@]}"; do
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

ran=("native $(target_of native)")
for run in "${chosen[@]}"; do
    line="$run${run_cpu[$run]:+ (${run_cpu[$run]})} $(target_of "$run")"
    [ -z "${run_forced[$run]:-}" ] || line+=" as asked"
    ran+=("$line ${run_seconds[$run]} s")
done
echo "portability: Highway targets run: $(IFS=,; echo "${ran[*]}" | sed 's/,/, /g')"
echo "portability: $(echo "$fast_files" | wc -l) settings, fast and plain, byte-identical on" \
    "x86-64 and ${chosen[*]}; start-up file ${pin:0:12}...; i686 with SSE2, x87 refused" \
    "($((SECONDS - started)) s)"
