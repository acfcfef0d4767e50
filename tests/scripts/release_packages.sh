#!/usr/bin/env bash
# The names scripts/packages.sh reads from the release, against what apt says of clang on
# Debian 12 and on 13 (apt-cache's own output, as it is there), and the package a release
# lacks: skipped with its line while the others are installed. apt-cache, apt-get, dpkg-query
# and id are stand-ins, so that nothing is installed and the root's branch is taken as any
# user.
# Usage: release_packages.sh PACKAGES_SH
set -euo pipefail
packages_sh=$1
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
failures=0

# Each case: what apt-cache depends prints for clang (nothing: apt knows no such package), the
# Depends of an installed clang (nothing: none installed), the runtimes' name expected.
cases=(
    "Debian 12|clang\n  Depends: clang-14\n  Breaks: <clang-3.2>\n  Replaces: clang|clang-14 (>= 14.0.6)|libclang-rt-14-dev"
    "Debian 13|clang\n  Depends: clang-19\n  Breaks: <clang-3.2>\n  Replaces: clang|clang-19 (>= 19.1)|libclang-rt-19-dev"
    "apt without lists, clang 19 installed||clang-19 (>= 19.1.7), libc6|libclang-rt-19-dev"
    "apt without lists, no clang|||"
)
for case in "${cases[@]}"; do
    IFS='|' read -r name clang_deps installed want <<<"$case"
    # shellcheck disable=SC2016 # the inner shell expands them
    got="$(bash -c '
        clang_deps=$2 installed=$3
        apt-cache() {
            [ "$1 $2" = "depends clang" ] || return 100
            [ -n "$clang_deps" ] && printf "%b\n" "$clang_deps"
        }
        dpkg-query() { [ -n "$installed" ] && echo "$installed"; }
        set -euo pipefail
        . "$1"
        echo "$CLANG_RT_PACKAGE"
    ' bash "$packages_sh" "$clang_deps" "$installed")"
    if [ "$got" != "$want" ]; then
        echo "$name: clang's runtimes '$got', expected '$want'"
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
