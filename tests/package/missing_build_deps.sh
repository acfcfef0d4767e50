#!/usr/bin/env bash
# scripts/package with build dependencies missing, as a user who is not root meets it: the
# exact apt-get line of those in debian/control (the first of alternatives, without versions),
# and a failure before anything is built. The dependencies are added to debian/control in a
# commit of a clone of the checkout. As root it runs as nobody, in a clone that nobody owns
# and may reach, since the checkout may lie where only its owner gets in.
# Usage: missing_build_deps.sh CHECKOUT
set -euo pipefail
checkout=$1
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
chmod 0755 "$work"
clone="$work/clone"
git clone --quiet --no-checkout -- "$checkout" "$clone"
git -C "$clone" checkout --quiet --detach "$(git -C "$checkout" rev-parse HEAD)"
sed -i 's/^\(               libstb-dev,\)$/\1\n               noisescene-missing-dev (>= 1.0),\n               noisescene-gone-dev | noisescene-other-dev [amd64 arm64 i386 s390x] <!nocheck>,/' \
    "$clone/debian/control"
grep -q noisescene-gone-dev "$clone/debian/control"
git -C "$clone" -c user.name=test -c user.email=test@example.invalid commit --quiet -am \
    "Two build dependencies that no archive has"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$clone"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work")
fi
status=0
"${as_user[@]}" "$clone/scripts/package" >"$work/out" 2>"$work/err" || status=$?

expected="Missing Debian packages. Install them as root with:
  apt-get install -y noisescene-missing-dev noisescene-gone-dev"
if [ "$status" -ne 1 ] || [ "$(cat "$work/err")" != "$expected" ] ||
    compgen -G "$clone/build/package/*.deb" >/dev/null; then
    echo "scripts/package with two build dependencies missing: status $status, standard output:"
    cat "$work/out"
    echo "standard error:"
    cat "$work/err"
    exit 1
fi
echo "scripts/package names the missing build dependencies in one apt-get line and fails"
