#!/usr/bin/env bash
# The package as Debian's own machines take it, each step in a clean root of one release
# (12 is bookworm, 13 is trixie) made by mmdebstrap from the archive apt uses here:
#
#   build RELEASE DSC DIR        sbuild in its unshare mode builds DSC with the build's tests,
#                                in a root of build-essential and the Build-Depends alone, as
#                                the build daemons do; the .deb, .changes and sbuild's log land
#                                in DIR, and the tests the build ran are counted
#   autopkgtest RELEASE DSC DIR  autopkgtest runs debian/tests on DIR's .deb in a testbed that
#                                autopkgtest-virt-unshare makes afresh from a minimal root
#   piuparts RELEASE DIR         piuparts installs and purges DIR's .deb in a minimal root
#   upgrade OLD_DIR NEW_DIR      piuparts installs OLD_DIR's .deb (Debian 12's) with apt in a
#                                minimal root of 12, upgrades that root to 13, and installs
#                                NEW_DIR's .deb (13's) over it
#
# The roots are kept in build/roots/ (a buildd root for sbuild, a minimal one for the others),
# made once and then used as they are: delete the folder to fetch them anew. Each step runs
# in namespaces of its own, so its mounts end with it; stopped, it stops all it started.
# As a user who is not root, or where no user namespace may be made (inside a chroot, say),
# it prints "skipped: " and the reason, and exits 77.
set -euo pipefail
SCRIPT_USAGE="usage: tests/package/clean_roots.sh build RELEASE DSC DIR
       tests/package/clean_roots.sh autopkgtest RELEASE DSC DIR
       tests/package/clean_roots.sh piuparts RELEASE DIR
       tests/package/clean_roots.sh upgrade OLD_DIR NEW_DIR
RELEASE is 12 or 13."
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
script_name="tests/package/clean_roots.sh"

case "${1:-}" in
    -h | --help)
        usage
        exit 0
        ;;
    build | autopkgtest) [ $# -eq 4 ] || usage_error "$1 takes RELEASE DSC DIR" ;;
    piuparts) [ $# -eq 3 ] || usage_error "piuparts takes RELEASE DIR" ;;
    upgrade) [ $# -eq 3 ] || usage_error "upgrade takes OLD_DIR NEW_DIR" ;;
    *) usage_error "unknown step '${1:-}'" ;;
esac
step=$1

# codename RELEASE: the name the tools know a release by.
codename() {
    case "$1" in
        12) echo bookworm ;;
        13) echo trixie ;;
        *) usage_error "no release '$1': RELEASE is 12 or 13" ;;
    esac
}

case "$step" in
    build | autopkgtest | piuparts) codename "$2" >/dev/null ;;
esac

absolute() {
    case "$1" in
        /*) echo "$1" ;;
        *) echo "$PWD/$1" ;;
    esac
}

skip() {
    echo "skipped: $1"
    exit 77
}

if [ "$(id -u)" -ne 0 ]; then
    skip "the clean roots are made and entered as root (piuparts chroots; CI runs as root)"
fi
if ! unshare --user --map-root-user true 2>/dev/null; then
    skip "this machine lets no process make a user namespace (as inside a chroot), which mmdebstrap, sbuild and autopkgtest-virt-unshare need"
fi
# shellcheck disable=SC2086
ensure_packages $CLEAN_ROOT_PACKAGES

mirror="$(debian_mirror)"
[ -n "$mirror" ] || {
    echo "$script_name: apt names no Debian archive for this release" >&2
    exit 1
}
roots="$root/build/roots"
mkdir -p "$roots" "$logs"
# Everything a step unpacks (sbuild's root, autopkgtest's testbed, piuparts's chroot) is in
# this folder, which goes when the script ends, even where a stop cut a tool's own cleanup
# short: its mounts were in namespaces that ended with it. It is in TMPDIR, or in /tmp where
# TMPDIR's path has other characters than letters, digits and ./_-: autopkgtest splits its
# paths at spaces, and an apt source line (the upgrade's folder of packages) takes none.
# The roots' own users (root's subordinate ids) must reach into it, and apt's user _apt read
# the packages there, whatever the umask of the run.
umask 022
if [[ "${TMPDIR:-/tmp}" =~ ^[A-Za-z0-9./_-]+$ ]]; then
    base="${TMPDIR:-/tmp}"
else
    base=/tmp
fi
work="$(mktemp -d "$base/tmp.XXXXXXXXXX")"
chmod 0755 "$work"
# Each tool is given the scratch folder and cleans up in it after itself; should anything
# take the folder itself away while a step runs, its failure says so.
touch "$work/.scratch"
export CLEAN_ROOTS_WORK="$work"
# The tools' own temporary files (autopkgtest's FIFO, mmdebstrap's folder) go there too;
# piuparts is given it by --tmpdir.
export TMPDIR="$work"
# shellcheck disable=SC2016 # expanded when the script ends
at_exit 'rm -rf -- "$work"'
# Called when a tool fails: whether the scratch folder was taken away while it ran.
scratch_report() {
    [ -e "$work/.scratch" ] ||
        echo "$script_name: its scratch folder $work was removed while the step ran, by something other than the step" >&2
}
progress_every=30
step_progress() {
    echo "$script_name: $step still running after $(duration "$1")"
}
progress_hook=step_progress

# root_tarball RELEASE VARIANT: $tarball is the path of the cached root of RELEASE, made by
# mmdebstrap (variant buildd or minbase) if it is missing. A root is written under another
# name and renamed when whole; a lock keeps two steps from making the same one at once.
tarball=""
root_tarball() {
    local name suffix lock
    name="$(codename "$1")"
    suffix=tar
    # piuparts unpacks its base with tar -z.
    [ "$2" = minbase ] && suffix=tar.gz
    tarball="$roots/$name-$2.$suffix"
    exec {lock}>"$tarball.lock"
    run flock "$lock"
    if [ ! -s "$tarball" ]; then
        echo "Making the $2 root of Debian $1 ($name) from $mirror"
        run mmdebstrap --mode=unshare --variant="$2" "$name" "$tarball.partial.$suffix" \
            "$mirror" >"$logs/root-$name-$2.log" 2>&1 || {
            scratch_report
            echo "$script_name: mmdebstrap failed; the end of ${logs#"$root"/}/root-$name-$2.log:" >&2
            tail -n 20 "$logs/root-$name-$2.log" >&2
            exit 1
        }
        mv -- "$tarball.partial.$suffix" "$tarball"
    fi
    exec {lock}>&-
}

# sbuild's unshare mode and autopkgtest-virt-unshare map the root's users to root's
# subordinate ids, which Debian gives every user that useradd makes but not root. Where
# /etc/subuid has no range for root, the step sees files that add one beyond every range
# there, bound over /etc/subuid and /etc/subgid in its own mount namespace only: the
# machine's files stay as they are. $with_ids is the command that starts a step so.
#
# Those files are written by that command itself, inside the namespace, into a folder of
# their own made at that moment, and unlinked as soon as they are bound: the mounts keep
# them for as long as the tool runs, and nothing that runs in the meantime (the tool's own
# cleanup of its temporary files, or anything else on the machine that clears folders in
# /tmp) can take them away from under it. Nothing of them is left on disk, even after a
# stop. The folder is made beside the scratch folder rather than in it, since the tools are
# given the scratch folder and clean up in it, and a stop between its making and its removal
# takes it away too.
with_ids=(unshare --mount --propagation private --)
if ! grep -q '^root:' /etc/subuid 2>/dev/null || ! grep -q '^root:' /etc/subgid 2>/dev/null; then
    start="$(cat /etc/subuid /etc/subgid 2>/dev/null |
        awk -F: 'BEGIN { top = 100000 } $2 + $3 > top { top = $2 + $3 } END { print top }')"
    # shellcheck disable=SC2016 # the arguments of that sh
    with_ids+=(sh -c 'set -e
        ids=""
        trap '\''[ -z "$ids" ] || rm -rf -- "$ids"'\'' EXIT
        trap '\''exit 130'\'' INT
        trap '\''exit 143'\'' TERM
        trap '\''exit 129'\'' HUP
        ids="$(mktemp -d "$1/clean-roots-ids.XXXXXXXXXX")"
        for file in subuid subgid; do
            { cat "/etc/$file" 2>/dev/null || true; } >"$ids/$file"
            echo "root:$2:65536" >>"$ids/$file"
        done
        mount --bind "$ids/subuid" /etc/subuid
        mount --bind "$ids/subgid" /etc/subgid
        rm -rf -- "$ids"
        ids=""
        trap - EXIT INT TERM HUP
        shift 2
        exec "$@"' sh "$base" "$start")
fi

# piuparts in a private mount and pid namespace: its mounts of /proc and the rest in its
# chroot end with it, and so does every process started in the chroot.
own_namespaces=(unshare --mount --propagation private --pid --fork --mount-proc --kill-child --)

# The .deb of a step's folder.
deb_in() {
    local debs
    debs="$(compgen -G "$1/noisescene_*_$(dpkg --print-architecture).deb" || true)"
    if [ -z "$debs" ] || [ "$(wc -l <<<"$debs")" -ne 1 ]; then
        echo "$script_name: no single noisescene .deb in $1" >&2
        exit 1
    fi
    echo "$debs"
}

# sbuild, autopkgtest and piuparts are given files in the step's scratch folder, whose path
# has no space: a checkout's path may have any character, which autopkgtest's command lines
# and an apt source line do not all take.
# It runs in a command substitution, where set -e does not hold: a copy that fails ends it.
copy_source() {
    local file
    mkdir -p "$work/source" || return
    cp -- "$1" "$work/source/" || return
    # The files the .dsc lists beside it.
    while read -r file; do
        cp -- "$(dirname "$1")/$file" "$work/source/" || return
    done < <(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on { print $3 }' "$1")
    echo "$work/source/$(basename "$1")"
}

clean_build() {
    local release=$1 dsc dir=$3 name log summary skipped total started status=0
    name="$(codename "$release")"
    root_tarball "$release" buildd
    started=$SECONDS
    dsc="$(copy_source "$2")"
    mkdir -p "$work/out" "$dir"
    rm -f -- "$dir"/noisescene_* "$dir"/noisescene-dbgsym_*
    echo "Building $(basename "$dsc") in a clean root of Debian $release ($name) with sbuild"
    # With the build's tests whatever DEB_BUILD_OPTIONS says, and none of the user's sbuild
    # settings.
    # shellcheck disable=SC2016 # Perl's
    echo '$unshare_tmpdir_template = "$ENV{CLEAN_ROOTS_WORK}/sbuild-root.XXXXXXXXXX"; 1;' \
        >"$work/sbuild.conf"
    cd "$work/out"
    spawn "${with_ids[@]}" nice -n 10 env -u DEB_BUILD_OPTIONS SBUILD_CONFIG="$work/sbuild.conf" \
        sbuild --chroot-mode=unshare --chroot="$tarball" --dist="$name" --arch-any \
        --no-arch-all --no-source --no-run-lintian --no-run-piuparts --no-run-autopkgtest \
        --nolog -j"${CMAKE_BUILD_PARALLEL_LEVEL:-4}" "$dsc" >"$dir/sbuild.log" 2>&1
    await "$spawned" || status=$?
    cd "$root"
    cp -- "$work/out"/*.deb "$work/out"/*.changes "$dir/" 2>/dev/null || true
    log="$dir/sbuild.log"
    if [ "$status" -ne 0 ]; then
        scratch_report
        echo "$script_name: sbuild failed (exit $status); the end of $log:" >&2
        tail -n 60 "$log" >&2
        exit 1
    fi
    # dh_auto_test's run of CTest: its summary line, and the tests it did not run.
    summary="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+$' "$log" || true)"
    [ -n "$summary" ] || {
        echo "$script_name: the build in Debian $release ran no tests (no CTest summary in $log)" >&2
        exit 1
    }
    total="${summary##* }"
    skipped="$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log" || true)"
    echo "Debian $release ($name): the build ran $total tests: $((total - skipped)) passed," \
        "$skipped skipped; sbuild took $(duration $((SECONDS - started)))"
    grep -E '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log" || true
    ls "$dir"/noisescene_*.deb
}

clean_autopkgtest() {
    local release=$1 dsc dir=$3 name deb status=0
    name="$(codename "$release")"
    root_tarball "$release" minbase
    dsc="$(copy_source "$2")"
    deb="$(deb_in "$dir")"
    cp -- "$deb" "$work/"
    echo "autopkgtest of $(basename "$deb") in a testbed of Debian $release ($name) by autopkgtest-virt-unshare"
    # -U: the minimal root has no package lists; the testbed gets them, and the release's
    # updates, first, as Debian's CI does.
    # autopkgtest-virt-unshare puts the tarball's path into a shell command unquoted.
    ln -s -- "$tarball" "$work/testbed.tar.gz"
    spawn "${with_ids[@]}" autopkgtest -U --output-dir "$work/autopkgtest" \
        "$work/$(basename "$deb")" "$dsc" -- unshare --release "$name" \
        --tarball "$work/testbed.tar.gz" \
        --unpack-dir "$work/testbed" \
        >"$dir/autopkgtest.log" 2>&1
    await "$spawned" || status=$?
    sed -n '/@@@@@@@@@@@@@@@@@@@@ summary/,$p' "$dir/autopkgtest.log" | tail -n +2
    if [ "$status" -ne 0 ]; then
        scratch_report
        echo "$script_name: autopkgtest failed (exit $status); the end of $dir/autopkgtest.log:" >&2
        tail -n 60 "$dir/autopkgtest.log" >&2
        exit 1
    fi
}

# Passed to every piuparts run. bookworm's piuparts (1.1.7) does not yet know that trixie's
# debconf leaves its folder tmp.ci behind after any package's configuration; later piuparts
# ignore it themselves.
piuparts_options=(--ignore=/var/cache/debconf/tmp.ci/ --mirror="$mirror")

# run_piuparts LOG ARGUMENT...: piuparts with the arguments; its verdict lines on the console.
run_piuparts() {
    local log=$1 status=0
    shift
    # Its chroot's commands inherit its environment, and the scratch folder is not in there.
    spawn "${own_namespaces[@]}" env -u TMPDIR piuparts "${piuparts_options[@]}" --tmpdir="$work" \
        --log-file="$work/piuparts.log" "$@" >/dev/null 2>&1
    await "$spawned" || status=$?
    cp -- "$work/piuparts.log" "$log" 2>/dev/null || true
    grep -E ' (INFO|ERROR): (PASS|FAIL)' "$log" | sed -E 's/^[0-9m.s]+ (INFO|ERROR): //' || true
    if [ "$status" -ne 0 ] || ! grep -q ' INFO: PASS: All tests\.$' "$log"; then
        scratch_report
        echo "$script_name: piuparts failed (exit $status); the end of $log:" >&2
        tail -n 60 "$log" >&2
        exit 1
    fi
}

clean_piuparts() {
    local release=$1 dir=$2 name deb
    name="$(codename "$release")"
    root_tarball "$release" minbase
    deb="$(deb_in "$dir")"
    cp -- "$deb" "$work/"
    echo "piuparts: $(basename "$deb") installed and purged in a minimal root of Debian $release ($name)"
    run_piuparts "$dir/piuparts.log" --basetgz="$tarball" --distribution="$name" \
        "$work/$(basename "$deb")"
}

# The old release's package comes from a folder of packages that apt in the root reads
# (bound into it), as it would come from the archive; the new one is the file piuparts
# installs after the upgrade. Both carry the same version, so apt calls the last step a
# downgrade: it replaces every file of 12's build by 13's all the same.
clean_upgrade() {
    local old new repo="$work/archive-12"
    old="$(deb_in "$1")"
    new="$(deb_in "$2")"
    root_tarball 12 minbase
    mkdir -p "$repo"
    cp -- "$old" "$repo/"
    (cd "$repo" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null)
    cp -- "$new" "$work/"
    echo "piuparts: Debian 12's package installed in a minimal root of 12, the root upgraded to 13, and 13's package installed"
    run_piuparts "$2/piuparts-upgrade.log" --basetgz="$tarball" --distribution=bookworm \
        --distribution=trixie --bindmount="$repo" \
        --extra-repo="deb [trusted=yes] file://$repo ./" "$work/$(basename "$new")"
}

case "$step" in
    build) clean_build "$2" "$(absolute "$3")" "$(absolute "$4")" ;;
    autopkgtest) clean_autopkgtest "$2" "$(absolute "$3")" "$(absolute "$4")" ;;
    piuparts) clean_piuparts "$2" "$(absolute "$3")" ;;
    upgrade) clean_upgrade "$(absolute "$2")" "$(absolute "$3")" ;;
esac
