# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Stages of a long script, sourced by scripts/test and scripts/debian-packages: each
# stage is timed, and the run ends with one line per stage, so that a failed run says at
# a glance where it failed and where the time went.
#
# Every stage is recorded in the file STAGE_RECORD names, "NAME STATUS SECONDS" a line.
# The first script to source this makes that file and prints the summary; a script it
# runs appends its own stages there, under its name ("debian-packages/lintian-amd64").

if [ -z "${STAGE_RECORD:-}" ]; then
    STAGE_RECORD=$(mktemp)
    export STAGE_RECORD
    stage_owner=1
else
    stage_owner=0
fi
stage_prefix=${STAGE_PREFIX:-}
stage_failed=

# stage NAME COMMAND...: runs COMMAND as the stage NAME, unless a stage before it
# failed, in which case it is recorded as skipped. A COMMAND that exits 77 (the status
# test harnesses give a test that cannot run here) is recorded as skipped too, having
# said why on standard error; it does not fail the run. Returns 0. COMMAND
# runs with STAGE_PREFIX set to "NAME/" for the stages of a script it runs, as a job of
# its own, so that `set -e` holds in a shell function too (a `||` would switch it off).
stage() {
    local name=$stage_prefix$1
    shift
    if [ -n "$stage_failed" ]; then
        echo "$name skipped 0" >>"$STAGE_RECORD"
        return 0
    fi
    echo "== $name" >&2
    local begun=$SECONDS status=0
    STAGE_PREFIX="$name/" "$@" &
    wait $! || status=$?
    local took=$((SECONDS - begun))
    if [ "$status" -eq 0 ]; then
        echo "$name passed $took" >>"$STAGE_RECORD"
        echo "== $name passed in $took s" >&2
    elif [ "$status" -eq 77 ]; then
        echo "$name skipped $took" >>"$STAGE_RECORD"
        echo "== $name skipped (it cannot run here) after $took s" >&2
    else
        stage_failed=$name
        echo "$name failed $took" >>"$STAGE_RECORD"
        echo "== $name failed (exit status $status) after $took s" >&2
    fi
    return 0
}

# stage_end: prints the summary when this script owns the record, and returns 1 when a
# stage failed.
stage_end() {
    if [ "$stage_owner" -eq 1 ]; then
        echo "== summary"
        local name status seconds total=0
        while read -r name status seconds; do
            printf 'stage %-40s %-8s %6d s\n' "$name" "$status" "$seconds"
            # Nested stages are part of their parent's time.
            [[ $name == */* ]] || total=$((total + seconds))
        done <"$STAGE_RECORD"
        printf 'stage %-40s %-8s %6d s\n' "(all)" "$([ -n "$stage_failed" ] && echo failed || echo passed)" "$total"
        rm -f "$STAGE_RECORD"
    fi
    [ -z "$stage_failed" ]
}
