# shellcheck shell=bash
# What every command in scripts/ shares: usage errors, stopping everything it started on
# Ctrl-C or SIGTERM, quiet builds with their logs kept, and progress lines while it waits.
# Sourced first by each script, after it sets SCRIPT_USAGE (one or more usage lines).
#
# Every process a script starts for longer than a moment goes through spawn (or run, which
# waits for it). spawn starts it in a session of its own, so that one stop reaches it and all
# it started in turn (test programs, X servers, the programs under test, valgrind), even the
# ones that put themselves in another process group, as timeout does. A terminal's Ctrl-C
# then reaches only the script, which stops each session it started, waits until it is empty
# and ends by the same signal, so that its caller sees 130 (SIGINT) or 143 (SIGTERM).

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"

script_name="scripts/$(basename "$0")"
logs="$root/build/logs"

# The console as the script found it: progress and failure reports go there even while a
# step's output goes to its log.
exec {console_out}>&1 {console_err}>&2

# ---- Arguments ---------------------------------------------------------------------------

usage() {
    printf '%s\n' "$SCRIPT_USAGE"
}

# usage_error MESSAGE: the message and the usage on standard error, exit status 2.
usage_error() {
    {
        echo "$script_name: $1"
        usage
    } >&2
    exit 2
}

# For scripts without arguments; -h and --help print the usage.
no_arguments() {
    case "${1:-}" in
        -h | --help)
            usage
            exit 0
            ;;
    esac
    [ $# -eq 0 ] || usage_error "takes no arguments (given: $*)"
}

# whole_number TEXT: a whole number from 1 to 999999999 without leading zeros, so that
# shell arithmetic neither reads it as octal nor overflows.
whole_number() {
    [[ "$1" =~ ^[1-9][0-9]{0,8}$ ]]
}

# ---- Processes ---------------------------------------------------------------------------

sessions=()     # session ids (the leaders' pids) of what spawn started and is still held
exit_actions=() # commands run when the script ends, after its sessions are stopped
stop_grace=10   # seconds between SIGTERM and SIGKILL; under valgrind an exit takes a while

# spawn COMMAND...: starts COMMAND in the background in a session of its own, with the
# redirections given to spawn; its pid (and session id) is in $spawned.
spawn() {
    setsid "$@" {console_out}>&- {console_err}>&- &
    spawned=$!
    sessions+=("$spawned")
}

# The pids of every process still running in session $1 (an exited one that its parent has
# yet to reap runs no more and takes no signal); with a name $2, of those so called (as in
# /proc/PID/comm) alone.
session_members() {
    ps -o pid=,stat=,comm= -s "$1" 2>/dev/null |
        awk -v name="${2:-}" '$2 !~ /^Z/ && (name == "" || $3 == name) { print $1 }' || true
}

# ask_first SESSION SIGNAL NAME: when the script stops, the processes called NAME in SESSION
# (a pid from spawn) are sent SIGNAL first and given ask_grace seconds to end, before the
# SIGTERM: for a program that stops cleanly on a signal of its own but not on SIGTERM.
asks=()
ask_grace=3
ask_first() {
    asks+=("$1 $2 $3")
}

forget_session() {
    local kept=() sid
    for sid in "${sessions[@]}"; do
        [ "$sid" = "$1" ] || kept+=("$sid")
    done
    sessions=("${kept[@]}")
}

# Waits up to $1 seconds for every process in the held sessions to end; fails if some remain.
sessions_end_within() {
    local sid members deadline=$((SECONDS + $1))
    while :; do
        members=""
        for sid in "${sessions[@]}"; do
            members+="$(session_members "$sid")"
        done
        [ -n "$members" ] || return 0
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

# Sends the signals of ask_first and gives them ask_grace seconds; then sends SIGTERM to every
# process in each held session, waits up to stop_grace seconds for them all to end, and sends
# SIGKILL to whatever is left.
stop_sessions() {
    [ ${#sessions[@]} -gt 0 ] || return 0
    local sid ask signal name pids asked=""
    for ask in "${asks[@]}"; do
        read -r sid signal name <<<"$ask"
        pids="$(session_members "$sid" "$name")"
        # shellcheck disable=SC2086
        if [ -n "$pids" ] && kill -"$signal" $pids 2>/dev/null; then
            asked=yes
        fi
    done
    [ -z "$asked" ] || sessions_end_within "$ask_grace" || true
    for sid in "${sessions[@]}"; do
        # shellcheck disable=SC2046
        kill -TERM $(session_members "$sid") 2>/dev/null || true
    done
    sessions_end_within "$stop_grace" || true
    for sid in "${sessions[@]}"; do
        # shellcheck disable=SC2046
        kill -KILL $(session_members "$sid") 2>/dev/null || true
    done
    sessions=()
    asks=()
}

# at_exit COMMAND: run COMMAND (a string, evaluated) when the script ends in any way.
at_exit() {
    exit_actions+=("$1")
}

# The ticker is only a timer, so it is stopped and not waited for. A trap that a signal runs in
# the middle of wait -n (in await) would wait for it there, and bash (5.2) misses the end of a
# ticker that ends at that moment: its wait then lasts until the next child ends, which is the
# very command the trap is about to stop.
ticker=""
stop_ticker() {
    if [ -n "$ticker" ]; then
        kill "$ticker" 2>/dev/null || true
        ticker=""
    fi
}

finish() {
    stop_ticker
    stop_sessions
    local action
    for action in "${exit_actions[@]}"; do
        eval "$action" || true
    done
    exit_actions=()
}

on_exit() {
    local status=$?
    trap '' INT TERM HUP
    if [ "$status" -ne 0 ]; then
        on_failure "$status" || true
    fi
    finish
    exit "$status"
}

on_signal() {
    trap '' INT TERM HUP
    echo "$script_name: stopped by SIG$1; stopping what it started" >&"$console_err" || true
    finish
    trap - EXIT "$1"
    kill -"$1" $$
    exit $((128 + $(kill -l "$1")))
}

trap on_exit EXIT
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM
trap 'on_signal HUP' HUP

# await PID: waits for a spawned process and returns its exit status. While it runs, the
# function named by progress_hook (if set) is called every progress_every seconds with the
# seconds waited so far; what it prints goes to the console.
progress_hook=""
progress_every=15
await() {
    local pid=$1 status=0 started=$SECONDS next=$((SECONDS + progress_every)) which
    if [ -z "$progress_hook" ]; then
        wait "$pid" || status=$?
    else
        while :; do
            # A short sleep beside the process, so that the hook gets its turn; wait
            # returns at once when a trapped signal arrives.
            sleep 1 &
            ticker=$!
            which=""
            wait -n -p which "$pid" "$ticker" || status=$?
            if [ "$which" = "$pid" ]; then
                stop_ticker
                break
            fi
            status=0
            if [ $SECONDS -ge $next ]; then
                "$progress_hook" $((SECONDS - started)) >&"$console_out"
                next=$((SECONDS + progress_every))
            fi
        done
    fi
    # Whatever it left running in its session is stopped with the rest when the script ends.
    [ -n "$(session_members "$pid")" ] || forget_session "$pid"
    return "$status"
}

# run COMMAND...: spawn and await.
run() {
    spawn "$@"
    await "$spawned"
}

# duration SECONDS: "42 s" or "3 min 05 s".
duration() {
    if [ "$1" -lt 60 ]; then
        echo "$1 s"
    else
        printf '%d min %02d s\n' $(($1 / 60)) $(($1 % 60))
    fi
}

# ---- Builds ------------------------------------------------------------------------------

# Make's "[ 45%]" from the last progress line of a build log.
build_percent() {
    { grep -o '^\[ *[0-9]*%\]' "$1" 2>/dev/null || true; } | tail -n 1 | tr -dc '0-9'
}

build_log=""
stage_name=""
stage_log=""
stage_started=0
last_ctest_log=""
build_progress() {
    local percent
    percent="$(build_percent "$build_log")"
    echo "$script_name: building, ${percent:-0}% after $(duration "$1")"
}

# build DIR [CMAKE_OPTION...] [-- TARGET...]: configures DIR (when options are given, or when
# it has never been configured) and builds the targets (all without any) with $(nproc)
# jobs; the scripts' options are --preset NAME, a configure preset of CMakePresets.json. Its
# output goes to build/logs/DIR-build.log, whose end is shown if it fails; within a stage,
# to the stage's log.
build() {
    local dir=$1 options=() targets=() status=0
    shift
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        options+=("$1")
        shift
    done
    [ $# -eq 0 ] || shift
    targets=("$@")
    if [ -n "$stage_name" ]; then
        build_steps "$dir"
        return
    fi
    mkdir -p "$logs"
    build_log="$logs/$(basename "$dir")-build.log"
    local hook_before=$progress_hook
    progress_hook=build_progress
    build_steps "$dir" >"$build_log" 2>&1 || status=$?
    progress_hook=$hook_before
    if [ "$status" -ne 0 ]; then
        {
            echo "$script_name: the build in ${dir#"$root"/} failed; the end of ${build_log#"$root"/}:"
            tail -n 40 "$build_log"
        } >&"$console_err"
        return "$status"
    fi
}

# build's configure and build, with the options and targets it has parsed.
build_steps() {
    if [ ${#options[@]} -gt 0 ] || [ ! -f "$1/CMakeCache.txt" ]; then
        run cmake -S "$root" -B "$1" "${options[@]}" || return
    fi
    if [ ${#targets[@]} -gt 0 ]; then
        run cmake --build "$1" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]}"
    else
        run cmake --build "$1" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
    fi
}

# ---- Runs side by side -------------------------------------------------------------------

# spawn_prefixed PREFIX COMMAND...: spawn, with each line the command writes (standard
# output and error) prefixed, and written whole, so that two runs side by side on one
# console do not cut into each other's lines.
spawn_prefixed() {
    local prefix=$1
    shift
    # shellcheck disable=SC2016 # the inner shell expands them
    spawn bash -c 'set -o pipefail; prefix=$1; shift; "$@" 2>&1 | sed -u "s|^|$prefix |"' \
        prefixed "$prefix" "$@"
}

# ---- Stages ------------------------------------------------------------------------------

# stage NAME COMMAND...: one step of a longer command, such as the test command's builds and
# test runs. Prints a line when it starts and one when it ends (with the tests that passed,
# from CTest's summary in its output, and the time it took), and every 30 s what it is
# doing; its whole output goes to build/logs/NAME.log. COMMAND is a shell function (whose
# long steps go through run or build) or a program, which runs in a session of its own.
# When it fails the script ends, and on_failure shows the log's part that tells why.

# Tests finished so far in a CTest run's output ("  12/593 Test  #40: ...").
ctest_progress() {
    grep -cE '^ *[0-9]+/[0-9]+ Test +#' "$1" 2>/dev/null || true
}

# The tests a CTest run has started and not yet finished: their names when there are three
# or fewer (the long ones at the end), or how many.
ctest_running() {
    awk '/^ *Start +[0-9]+: / { n = $2; sub(":", "", n); name[n] = $3 }
         /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { n = $3; sub("#", "", n); sub(":", "", n); delete name[n] }
         END {
             for (n in name) { list = list (count++ ? ", " : "") substr(name[n], 1, 60) }
             if (count > 3) { print count " tests" } else if (count > 0) { print list }
         }' "$1" 2>/dev/null || true
}

stage_progress() {
    local finished total percent what running
    finished="$(ctest_progress "$stage_log")"
    if [ "$finished" -gt 0 ]; then
        total="$(grep -oE '^ *[0-9]+/[0-9]+ Test' "$stage_log" | tail -n 1 | sed 's|.*/||; s| Test||')"
        what="$finished of $total tests done"
        running="$(ctest_running "$stage_log")"
        [ -z "$running" ] || what+="; running $running"
    elif grep -q '^\[ *[0-9]*%\]' "$stage_log" 2>/dev/null; then
        percent="$(build_percent "$stage_log")"
        what="building, ${percent:-0}%"
    else
        what="$(tail -n 1 "$stage_log" 2>/dev/null | cut -c 1-80)"
    fi
    echo "   $stage_name: ${what:-running} ($(duration "$1"))"
}

stage() {
    stage_name=$1
    shift
    mkdir -p "$logs"
    stage_log="$logs/$stage_name.log"
    stage_started=$SECONDS
    echo "== $stage_name: started; its log is ${stage_log#"$root"/}"
    local hook_before=$progress_hook every_before=$progress_every
    progress_hook=stage_progress
    progress_every=30
    if declare -F "$1" >/dev/null; then
        "$@" >"$stage_log" 2>&1
    else
        run "$@" >"$stage_log" 2>&1
    fi
    progress_hook=$hook_before
    progress_every=$every_before
    local summary passed=""
    summary="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$stage_log" |
        tail -n 1 || true)"
    if [ -n "$summary" ]; then
        # shellcheck disable=SC2034 # for the script's closing ctest_summary
        last_ctest_log=$stage_log
        # CTest counts a skipped test among the passed ones, and lists it after the summary.
        local skipped
        skipped="$(ctest_summary "$stage_log" | grep -c ' (Skipped)$' || true)"
        passed="$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2 \1/' <<<"$summary" |
            awk -v skipped="$skipped" '{ print $1 - $2 - skipped }') tests passed"
        [ "$skipped" -eq 0 ] || passed+=", $skipped skipped"
    fi
    # A command that could not run here ends with its reason: "NAME: skipped: REASON".
    local skip_reason
    skip_reason="$(tail -n 1 "$stage_log" | sed -n 's/^[^ ]*: skipped: //p')"
    [ -z "$skip_reason" ] || passed="skipped: $skip_reason"
    echo "== $stage_name: ${passed:-passed} ($(duration $((SECONDS - stage_started))))"
    stage_name=""
}

# CTest's closing lines in a log: from "N% tests passed" to the end.
ctest_summary() {
    sed -n '/^[0-9]*% tests passed, /,$p' "$1"
}

# The tests that GoogleTest programs skipped in the last CTest run of build folder $1, each on
# one line with the reason it gave (CTest's summary names them without one); and the scripts
# that did, which print "skipped: " and the reason.
ctest_skips() {
    awk '/^[0-9]+\/[0-9]+ Testing: / { test = $3 }
         /^skipped: / { print "Skipped " test ": " substr($0, 10) }
         /: Skipped$/ { getline reason; next }
         /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ { print "Skipped " $4 ": " reason; reason = "" }' \
        "$1/Testing/Temporary/LastTest.log" 2>/dev/null || true
}

# The output of every test that failed, from CTest's output with --output-on-failure: each
# such test's line and what follows it up to the next test's line.
ctest_failures() {
    awk '/^ *[0-9]+\/[0-9]+ Test +#/ { show = !/ Passed / && !/\*\*\*Skipped / }
         /^[0-9]+% tests passed, / { exit }
         show' "$1"
}

# Called by on_exit when the script fails: if a stage was running, its part of the story.
on_failure() {
    [ -n "$stage_name" ] || return 0
    {
        echo "== $stage_name: FAILED (exit $1) after $(duration $((SECONDS - stage_started)));" \
            "the whole output is in ${stage_log#"$root"/}"
        if grep -qE '^[0-9]+% tests passed, ' "$stage_log"; then
            ctest_failures "$stage_log"
            echo
            ctest_summary "$stage_log"
        else
            tail -n 60 "$stage_log"
        fi
    } >&"$console_out"
}
