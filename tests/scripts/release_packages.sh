#!/usr/bin/env bash
# The names scripts/packages.sh reads from the release: clang's runtimes from the clang that
# Debian 12 or 13 has installed, or else from the one apt would install (dpkg's and apt's own
# output, as it is on each release); and a package the release lacks, skipped with its line
# while the others are installed. apt-cache, apt-get, dpkg-query and id are stand-ins, so
# that nothing is installed and the root's branch is taken as any user.
# Usage: release_packages.sh PACKAGES_SH
set -euo pipefail
packages_sh=$1
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
failures=0
release="$(. /etc/os-release && echo "${PRETTY_NAME:-this system}")"

# check NAME EXPECTED COMMANDS: runs COMMANDS in bash after sourcing packages.sh, with the
# stand-ins of the environment variables below; their output and status against EXPECTED.
# DEPENDS: dpkg's Depends of the clang installed (none when empty). APT_CLANG: what
# apt-cache depends prints for clang (nothing, as without lists, when empty); UPDATED_CLANG:
# what it prints once apt-get update has run. AS_ROOT: yes to take the root's branch.
check() {
    local name=$1 expected=$2 got
    # shellcheck disable=SC2016 # the inner shell expands them
    got="$(bash -c '
        work=$2
        id() { if [ "$AS_ROOT" = yes ]; then echo 0; else echo 65534; fi; }
        dpkg-query() { [ -n "$DEPENDS" ] && echo "$DEPENDS"; }
        apt-get() {
            case " $* " in
                *" update "*) touch "$work/updated" ;;
                *" install "*) echo "apt-get $*" ;;
            esac
        }
        apt-cache() {
            case "$1" in
                depends)
                    [ "$2" = clang ] || return 100
                    if [ -e "$work/updated" ]; then
                        printf "%b\n" "$UPDATED_CLANG"
                    elif [ -n "$APT_CLANG" ]; then
                        printf "%b\n" "$APT_CLANG"
                    else
                        return 100
                    fi
                    ;;
                policy)
                    shift
                    local package
                    for package in "$@"; do
                        [ "$package" = noisescene-gone-dev ] && continue
                        printf "%s:\n  Installed: (none)\n  Candidate: 1.0-1\n" "$package"
                    done
                    ;;
                *) return 100 ;;
            esac
        }
        set -euo pipefail
        . "$1"
        eval "$3"
    ' bash "$packages_sh" "$work" "$3" 2>&1)" || got+=$'\n'"status $?"
    rm -f "$work/updated"
    if [ "$got" != "$expected" ]; then
        printf '%s:\n%s\nexpected:\n%s\n\n' "$name" "$got" "$expected"
        failures=$((failures + 1))
    fi
}

apt12='clang\n  Depends: clang-14\n  Breaks: <clang-3.2>\n  Replaces: clang'
apt13='clang\n  Depends: clang-19\n  Breaks: <clang-3.2>\n  Replaces: clang'
install='apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends'

DEPENDS='clang-14 (>= 14~)' APT_CLANG="" UPDATED_CLANG="" AS_ROOT=no \
    check "Debian 12, clang installed" "libclang-rt-14-dev" 'echo "$CLANG_RT_PACKAGE"'
DEPENDS='clang-19 (>= 19~)' APT_CLANG="" UPDATED_CLANG="" AS_ROOT=no \
    check "Debian 13, clang installed" "libclang-rt-19-dev" 'echo "$CLANG_RT_PACKAGE"'
DEPENDS="" APT_CLANG="" UPDATED_CLANG="" AS_ROOT=no \
    check "no clang installed" "" 'echo "$CLANG_RT_PACKAGE"'
DEPENDS="" APT_CLANG="$apt12" UPDATED_CLANG="$apt12" AS_ROOT=no \
    check "Debian 12 without clang, as a user who is not root" \
    "Missing Debian packages. Install them as root with:
  apt-get install -y clang libclang-rt-14-dev
status 1" 'ensure_packages clang'
DEPENDS="" APT_CLANG="" UPDATED_CLANG="$apt13" AS_ROOT=yes \
    check "Debian 13 without clang, apt's lists made by the update, a package it lacks" \
    "Installing Debian packages: noisescene-gone-dev clang
Skipped the Debian package noisescene-gone-dev: $release has none
$install clang libclang-rt-19-dev" 'ensure_packages noisescene-gone-dev clang'
DEPENDS="" APT_CLANG="" UPDATED_CLANG="" AS_ROOT=yes \
    check "only packages the release lacks" \
    "Installing Debian packages: noisescene-gone-dev
Skipped the Debian package noisescene-gone-dev: $release has none" \
    'ensure_packages noisescene-gone-dev'

[ "$failures" -eq 0 ] || exit 1
echo "the release's names read from dpkg and apt; what it lacks skipped with its line"
