# shellcheck shell=bash disable=SC2034 # the lists are read by the scripts that source this
# Debian packages the project needs: the one list both set-up commands install from.
# Sourced by scripts/lib.sh, which every command sources.
#
# Debian 12 and 13 name some of them differently: clang's sanitizer runtimes carry clang's
# version (libclang-rt-14-dev on 12, libclang-rt-19-dev on 13). That name is read from the
# clang installed, which depends on clang-N, and where none is, from the clang apt would
# install, as the packages are installed. Only dpkg is asked here: every command sources this
# file, and apt-cache takes seconds on a machine whose apt keeps no cache of its lists.

# The runtimes' package of the clang-N named first in a list of dependencies.
clang_rt_of() {
    sed -nE 's/^(|.*[ ,])clang-([0-9]+)([ ,].*)?$/libclang-rt-\2-dev/p' | head -n 1
}
CLANG_RT_PACKAGE="$({ dpkg-query -W -f='${Depends}' clang 2>/dev/null || true; } | clang_rt_of)"

# clang_runtimes_for PKG...: where PKG has clang and no clang is installed, the runtimes of the
# clang that apt would install, added to CLANG_RT_PACKAGE and to the caller's array missing.
clang_runtimes_for() {
    [ -z "$CLANG_RT_PACKAGE" ] && [[ " $* " == *" clang "* ]] || return 0
    CLANG_RT_PACKAGE="$({ apt-cache depends clang 2>/dev/null || true; } |
        sed -n 's/^ *Depends: //p' | clang_rt_of)"
    [ -z "$CLANG_RT_PACKAGE" ] || missing+=("$CLANG_RT_PACKAGE")
}

# To build and run the programs.
# procps brings ps, with which the scripts find what they started to stop it.
RUN_PACKAGES="cmake g++ make libglut-dev libglu1-mesa-dev libgl-dev libgl1-mesa-dri libstb-dev \
libhwy-dev procps"

# To build the browser's pages (the web preset, scripts/run web): Debian's emscripten, with
# node for its tools, Highway's headers, and Python's web server to serve the pages.
WEB_PACKAGES="cmake emscripten libhwy-dev python3"

# Besides those, to build the Debian package: git, which exports the commit, and
# dpkg-buildpackage with dpkg-checkbuilddeps and debhelper, and build-essential, which every
# package's build needs without naming it. debian/control's Build-Depends are the list of what
# the build needs; scripts/package installs those that are missing.
PACKAGE_PACKAGES="$RUN_PACKAGES git dpkg-dev debhelper build-essential"

# Besides those, to build and run the whole test suite: GoogleTest, Mesa's offscreen EGL,
# a second compiler with its sanitizer and fuzzer runtimes, a virtual X server with input
# driving and screenshots, memory checking, the peer libraries the benchmarks compare with,
# the checkers of the package's menu entries, AppStream metadata, man pages and contents, the
# package's checkers (lintian, autopkgtest, and reprotest with what its variations of time and
# file order need, and diffoscope to show a difference), cross compilers with
# user-mode emulators to build and run the noise on other architectures, and a FAT file system
# image mounted through FUSE for saves on a file system without modes; and mmdebstrap, which
# makes the root of the other Debian release that .ci/run runs the suite in.
TEST_PACKAGES="$PACKAGE_PACKAGES libgtest-dev libegl-dev libegl-mesa0 clang $CLANG_RT_PACKAGE \
xvfb xdotool libx11-dev libxdamage-dev libxtst-dev imagemagick valgrind \
libbenchmark-dev libnoise-dev libglm-dev \
desktop-file-utils appstream groff-base man-db lintian \
autopkgtest reprotest faketime disorderfs diffoscope-minimal \
g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu g++-arm-linux-gnueabihf \
g++-arm-linux-gnueabi g++-powerpc64le-linux-gnu g++-riscv64-linux-gnu qemu-user \
dosfstools fusefat"

# Besides those, to build and check the package in clean roots of each release
# (tests/package/clean_roots.sh): mmdebstrap makes the roots, sbuild builds in them with the
# subordinate ids of uidmap, piuparts installs and purges there.
CLEAN_ROOT_PACKAGES="mmdebstrap sbuild uidmap piuparts"
TEST_PACKAGES+=" $CLEAN_ROOT_PACKAGES"

# Besides those, for the browser tests (tests/web), which scripts/test runs: node and npm,
# which install playwright-core and puppeteer-core from the tests' lockfile and run them, the
# browsers they drive (chromium; firefox-esr; WebKitGTK through its WebDriver), the virtual X
# server with Mesa's software GL that the last two draw their WebGL on, and the web server the
# pages are deployed on.
WEB_TEST_PACKAGES="nodejs npm chromium firefox-esr webkit2gtk-driver xvfb libgl1-mesa-dri nginx"

# ensure_web_test_packages: the browser build's packages and the browser tests'. A node from
# elsewhere than Debian (nodesource's, say) brings its own npm, and its nodejs package
# conflicts with Debian's npm: that one is needed only where no npm is on PATH.
ensure_web_test_packages() {
    local package wanted=()
    for package in $WEB_PACKAGES $WEB_TEST_PACKAGES; do
        [ "$package" = npm ] && command -v npm >/dev/null && continue
        wanted+=("$package")
    done
    ensure_packages "${wanted[@]}"
}

# Highway, with the C and C++ libraries it runs on, for each architecture the portability
# stage cross-builds for, as Debian's packages for that architecture. They are downloaded and
# unpacked into the build folder rather than installed beside the host's: a multiarch install
# needs the very same C library version in every architecture's archive, and the archives do
# not always have it (bookworm's libc6 security update 2.36-9+deb12u15 was there for amd64,
# arm64 and i386 but not for s390x, whose archive had only deb12u14). Highway's shared library
# is not named here: its package's name changes between releases (libhwy1, libhwy1t64), and
# the stage takes it from libhwy-dev's dependencies.
CROSS_HIGHWAY_PACKAGES="libhwy-dev libc6 libgcc-s1 libstdc++6"

# apt waits this long for another apt or dpkg to finish rather than failing at once.
APT_LOCK_TIMEOUT=600

# ensure_packages PKG...: installs whichever are missing (as root), or prints the exact
# apt-get line and fails. A package whose triggers dpkg is running at the moment (another
# install's, such as man-db's after any package with man pages) is installed all the same.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null |
            grep -qE '^install ok (installed|triggers-pending|triggers-awaited|half-configured)$'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    install_packages "${missing[@]}"
}

# install_packages PKG...: installs the packages, which are missing (as root), or prints the
# exact apt-get line and fails.
install_packages() {
    local missing=("$@")
    if [ "$(id -u)" -ne 0 ]; then
        clang_runtimes_for "$@"
        echo "Missing Debian packages. Install them as root with:" >&2
        echo "  apt-get install -y ${missing[*]}" >&2
        return 1
    fi
    echo "Installing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout="$APT_LOCK_TIMEOUT" update -qq || return 1
    clang_runtimes_for "$@"
    # What this release has none of is left out, with its line; apt asked once for all.
    local pkg release available=() candidates
    candidates=" $({ apt-cache policy "${missing[@]}" 2>/dev/null || true; } |
        awk '/^[^ ].*:$/ { name = substr($0, 1, length($0) - 1) }
             /^ *Candidate: / && $2 != "(none)" { printf "%s ", name }')"
    release="$(. /etc/os-release && echo "${PRETTY_NAME:-this system}")"
    for pkg in "${missing[@]}"; do
        if [[ "$candidates" == *" $pkg "* ]]; then
            available+=("$pkg")
        else
            echo "Skipped the Debian package $pkg: $release has none"
        fi
    done
    [ ${#available[@]} -eq 0 ] ||
        apt-get -o DPkg::Lock::Timeout="$APT_LOCK_TIMEOUT" install -y -qq --no-install-recommends \
            "${available[@]}" || return 1
}

# ensure_foreign_architectures ARCH...: makes apt know Debian's packages of each ARCH (as root,
# with one update for all of them), or prints the commands and fails.
ensure_foreign_architectures() {
    local arch missing=()
    for arch in "$@"; do
        [ "$arch" = "$(dpkg --print-architecture)" ] ||
            dpkg --print-foreign-architectures | grep -qx "$arch" || missing+=("$arch")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "apt does not know Debian's ${missing[*]} packages. As root run:" >&2
        echo "  for arch in ${missing[*]}; do dpkg --add-architecture \$arch; done &&" \
            "apt-get update" >&2
        return 1
    fi
    echo "Adding the architectures ${missing[*]} to apt's package lists"
    for arch in "${missing[@]}"; do
        dpkg --add-architecture "$arch" || return 1
    done
    apt-get -o DPkg::Lock::Timeout="$APT_LOCK_TIMEOUT" update -qq
}

# unpack_foreign_packages DIR ARCH PKG...: Debian's packages PKG for architecture ARCH unpacked
# into DIR (its usr/include, usr/lib/TRIPLE, ...), downloaded into DIR/debs the first time.
# Makes apt know the architecture first (as root), or prints the commands and fails.
unpack_foreign_packages() {
    local dir="$1" arch="$2"
    shift 2
    local pkg missing=()
    mkdir -p "$dir/debs"
    for pkg in "$@"; do
        compgen -G "$dir/debs/${pkg}_*_$arch.deb" >/dev/null || missing+=("$pkg:$arch")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            if [ "$(id -u)" -ne 0 ]; then
                echo "apt does not know Debian's $arch packages. As root run:" >&2
                echo "  dpkg --add-architecture $arch && apt-get update" >&2
                return 1
            fi
            echo "Adding the architecture $arch to apt's package lists"
            dpkg --add-architecture "$arch" || return 1
            apt-get -o DPkg::Lock::Timeout="$APT_LOCK_TIMEOUT" update -qq || return 1
        fi
        (cd "$dir/debs" && apt-get -o DPkg::Lock::Timeout="$APT_LOCK_TIMEOUT" download -qq \
            "${missing[@]}") || return 1
    fi
    for pkg in "$@"; do
        dpkg-deb -x "$(compgen -G "$dir/debs/${pkg}_*_$arch.deb" | head -n 1)" "$dir" || return 1
    done
}

# debian_mirror: the address of the Debian archive that apt fetches this release's packages
# from (the origin "Debian" of its own suite, not the security archive), as in its sources
# without the final slash. Roots of other releases are made from the same archive.
debian_mirror() {
    local codename
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    apt-get indextargets --format '$(SITE) $(RELEASE) $(LABEL)' 'Identifier: Packages' 2>/dev/null |
        awk -v suite="$codename" '$2 == suite && $3 == "Debian" { print $1; exit }'
}

# release_architectures: the architectures this release's Debian archive has packages for,
# one a line, from the Release file apt keeps of it; fails where apt has none.
release_architectures() {
    local codename index
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    # The Release file lies beside the archive's package lists, named by the suite.
    index="$(apt-get indextargets --format '$(FILENAME) $(RELEASE) $(LABEL)' \
        'Identifier: Packages' 2>/dev/null |
        awk -v suite="$codename" '$2 == suite && $3 == "Debian" { print $1; exit }')"
    [ -n "$index" ] || return 1
    local release
    for release in "${index%%_dists_*}_dists_${codename}_InRelease" \
        "${index%%_dists_*}_dists_${codename}_Release"; do
        if [ -f "$release" ]; then
            sed -n 's/^Architectures: //p' "$release" | tr ' ' '\n' | grep .
            return
        fi
    done
    return 1
}
