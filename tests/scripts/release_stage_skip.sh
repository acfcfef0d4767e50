#!/usr/bin/env bash
# The stage of the other Debian release as a user who is not root, as CI's stages meet it: it
# says why it cannot run, exits 0, and a stage that runs it reports it skipped with that
# reason. As root it runs as nobody, from a copy of the scripts that nobody may read, since the
# checkout may lie where only its owner gets in.
# Usage: release_stage_skip.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
chmod 0755 "$work"
mkdir -p "$work/tree/scripts" "$work/tree/tests/release"
cp -- "$source_dir/scripts/lib.sh" "$source_dir/scripts/packages.sh" "$work/tree/scripts/"
cp -- "$source_dir/tests/release/"*.sh "$work/tree/tests/release/"
# A command of the form of .ci/run's stages, which runs the stage and nothing else.
cat >"$work/tree/scripts/one-stage" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
SCRIPT_USAGE="usage: scripts/one-stage"
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
stage debian-other "$root/tests/release/run.sh"
EOF
chmod -R a+rX "$work/tree"
chmod a+x "$work/tree/scripts/one-stage"

as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
reason="making and entering a root of another Debian release needs root"
failures=0

status=0
out="$("${as_user[@]}" "$work/tree/tests/release/run.sh" 2>&1)" || status=$?
if [ "$status" -ne 0 ] || [ "$out" != "tests/release/run.sh: skipped: $reason" ]; then
    printf 'tests/release/run.sh as a user who is not root: status %s, output:\n%s\n' \
        "$status" "$out"
    failures=$((failures + 1))
fi

status=0
# The copy is nobody's to write to only in its build/, where the stage keeps its log.
mkdir -p "$work/tree/build" && chmod 0777 "$work/tree/build"
out="$("${as_user[@]}" "$work/tree/scripts/one-stage" 2>&1)" || status=$?
if [ "$status" -ne 0 ] ||
    ! grep -qE "^== debian-other: skipped: $reason \([0-9]+ s\)$" <<<"$out"; then
    printf 'the stage as a user who is not root: status %s, output:\n%s\n' "$status" "$out"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "the other release's stage is skipped with its reason for a user who is not root"
