#!/usr/bin/env bash
# The set-up commands with a Debian package missing, as a user who is not root meets them:
# ensure_packages (which scripts/test and the other commands call first) prints the exact
# apt-get line of the missing ones and fails, rather than try to install them.
# Usage: missing_packages.sh PACKAGES_SH
# As root it runs that part as nobody, from a copy of PACKAGES_SH that nobody may read, since
# the checkout may lie where only its owner gets in.
set -euo pipefail
packages_sh=$1
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
chmod 0755 "$work"
cp -- "$packages_sh" "$work/packages.sh"
chmod 0644 "$work/packages.sh"

as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
status=0
# shellcheck disable=SC2016 # the inner shell expands them
"${as_user[@]}" bash -c '. "$1" && ensure_packages dpkg noisescene-missing-dev noisescene-gone-dev' \
    bash "$work/packages.sh" >"$work/out" 2>"$work/err" || status=$?

expected="Missing Debian packages. Install them as root with:
  apt-get install -y noisescene-missing-dev noisescene-gone-dev"
if [ "$status" -ne 1 ] || [ -s "$work/out" ] || [ "$(cat "$work/err")" != "$expected" ]; then
    echo "ensure_packages with two packages missing: status $status, standard output:"
    cat "$work/out"
    echo "standard error:"
    cat "$work/err"
    exit 1
fi
echo "ensure_packages names the missing packages in one apt-get line and fails"
