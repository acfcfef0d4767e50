#!/usr/bin/env bash
# The names scripts/packages.sh reads from the release, against what apt says on Debian 12 and
# on 13 (apt-cache's own output, as it is there), and the package a release lacks: skipped
# with its line while the others are installed. apt-cache, apt-get, dpkg-query and id are
# stand-ins, so that nothing is installed and the root's branch is taken as any user.
# Usage: release_packages.sh PACKAGES_SH
set -euo pipefail
packages_sh=$1
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
failures=0

# Each case: what apt-cache depends prints for clang and for libhwy-dev (nothing: apt knows no
# such package), the Depends of an installed clang (nothing: none installed), the runtimes'
# name and Highway's library expected.
cases=(
    "Debian 12|clang\n  Depends: clang-14\n  Breaks: <clang-3.2>\n  Replaces: clang|libhwy-dev\n  Depends: libhwy1\n  Depends: libhwy-contrib|clang-14 (>= 14.0.6)|libclang-rt-14-dev|libhwy1"
    "Debian 13|clang\n  Depends: clang-19\n  Breaks: <clang-3.2>\n  Replaces: clang|libhwy-dev\n  Depends: libhwy1t64\n  Depends: libstdc++6|clang-19 (>= 19.1)|libclang-rt-19-dev|libhwy1t64"
    "apt without lists, clang 19 installed|||clang-19 (>= 19.1.7), libc6|libclang-rt-19-dev|"
    "apt without lists, no clang||||||"
)
for case in "${cases[@]}"; do
    IFS='|' read -r name clang_deps hwy_deps installed want_rt want_hwy <<<"$case"
    # shellcheck disable=SC2016 # the inner shell expands them
    got="$(bash -c '
        clang_deps=$2 hwy_deps=$3 installed=$4
        apt-cache() {
            [ "$1" = depends ] || return 1
            case "$2" in
                clang) [ -n "$clang_deps" ] && printf "%b\n" "$clang_deps" ;;
                libhwy-dev) [ -n "$hwy_deps" ] && printf "%b\n" "$hwy_deps" ;;
                *) return 100 ;;
            esac
        }
        dpkg-query() { [ -n "$installed" ] && echo "$installed"; }
        set -euo pipefail
        . "$1"
        echo "$CLANG_RT_PACKAGE|${CROSS_HIGHWAY_PACKAGES#libhwy-dev }"
    ' bash "$packages_sh" "$clang_deps" "$hwy_deps" "$installed")"
    want="$want_rt|${want_hwy:+$want_hwy }libc6 libgcc-s1 libstdc++6"
    if [ "$got" != "$want" ]; then
        echo "$name: runtimes and Highway '$got', expected '$want'"
        failures=$((failures + 1))
    fi
done

# As root: one package the release lacks, one it has; and clang's runtimes named once the
# update has brought apt's lists, as on a machine whose apt knew nothing before.
release="$(. /etc/os-release && echo "${PRETTY_NAME:-this system}")"
# shellcheck disable=SC2016 # the inner shell expands them
bash -c '
    work=$2
    id() { echo 0; }
    dpkg-query() { return 1; }
    apt-get() {
        case " $* " in
            *" update "*) touch "$work/updated" ;;
            *" install "*) echo "apt-get $*" ;;
        esac
    }
    apt-cache() {
        case "$1 $2" in
            "depends clang") [ -e "$work/updated" ] && printf "clang\n  Depends: clang-19\n" ;;
            "policy noisescene-gone-dev") printf "N: Unable to locate package %s\n" "$2" ;;
            policy\ *) printf "%s:\n  Installed: (none)\n  Candidate: 1.0-1\n" "$2" ;;
            *) return 100 ;;
        esac
    }
    set -euo pipefail
    . "$1"
    ensure_packages noisescene-gone-dev clang
' bash "$packages_sh" "$work" >"$work/out" 2>&1 || echo "status $?" >>"$work/out"
expected="Installing Debian packages: noisescene-gone-dev clang
Skipped the Debian package noisescene-gone-dev: $release has none
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends clang libclang-rt-19-dev"
if [ "$(cat "$work/out")" != "$expected" ]; then
    echo "as root, with a package the release lacks and apt's lists made by the update:"
    cat "$work/out"
    echo "expected:"
    echo "$expected"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "the release's names read from apt; what it lacks skipped with its line"
