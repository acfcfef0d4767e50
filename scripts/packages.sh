# Debian packages the project needs: the one list both set-up commands install from.
# Sourced by scripts/run and scripts/test.

# To build and run the programs.
RUN_PACKAGES="cmake g++ make freeglut3-dev libglu1-mesa-dev libgl-dev libgl1-mesa-dri"

# Besides those, to build and run the whole test suite: GoogleTest, Mesa's offscreen EGL,
# a second compiler with its sanitizer and fuzzer runtimes, a virtual X server with input
# driving and screenshots, memory checking, and the peer libraries the benchmarks compare with.
TEST_PACKAGES="$RUN_PACKAGES libgtest-dev libegl-dev libegl-mesa0 clang libclang-rt-14-dev \
xvfb xauth xdotool x11-utils libx11-dev libxdamage-dev libxtst-dev imagemagick valgrind \
libbenchmark-dev libstb-dev libnoise-dev libglm-dev"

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
    apt-get update -qq || return 1
    apt-get install -y -qq --no-install-recommends "${missing[@]}" || return 1
}
