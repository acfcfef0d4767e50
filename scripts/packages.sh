# shellcheck shell=bash disable=SC2034 # the lists are read by the scripts that source this
# Debian packages the project needs: the one list both set-up commands install from.
# Sourced by scripts/lib.sh, which every command sources.

# To build and run the programs.
RUN_PACKAGES="cmake g++ make libglut-dev libglu1-mesa-dev libgl-dev libgl1-mesa-dri libstb-dev"

# Besides those, to build the Debian package: dpkg-buildflags and dpkg-shlibdeps, and the
# file type check cpack runs on what it strips.
PACKAGE_PACKAGES="$RUN_PACKAGES dpkg-dev file"

# Besides those, to build and run the whole test suite: GoogleTest, Mesa's offscreen EGL,
# a second compiler with its sanitizer and fuzzer runtimes, a virtual X server with input
# driving and screenshots, memory checking, the peer libraries the benchmarks compare with,
# the checkers of the package's menu entries, AppStream metadata, man pages and contents, cross compilers with
# user-mode emulators to build and run the noise on other architectures, and a FAT file system
# image mounted through FUSE for saves on a file system without modes.
TEST_PACKAGES="$PACKAGE_PACKAGES libgtest-dev libegl-dev libegl-mesa0 clang libclang-rt-14-dev \
xvfb xdotool libx11-dev libxdamage-dev libxtst-dev imagemagick valgrind \
libbenchmark-dev libnoise-dev libglm-dev \
desktop-file-utils appstream groff-base man-db lintian \
g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu qemu-user \
dosfstools fusefat"

# ensure_packages PKG...: installs whichever are missing (as root), or prints the exact
# apt-get line and fails.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages. Install them as root with:" >&2
        echo "  apt-get install -y ${missing[*]}" >&2
        return 1
    fi
    echo "Installing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # Waits for the package lock that another install may hold, rather than fail at once.
    apt-get -o DPkg::Lock::Timeout=600 update -qq || return 1
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" ||
        return 1
}
