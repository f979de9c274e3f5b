#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/stages.sh as scripts/test uses it: a run of four stages, a nested script's
# stage inside the first, the second one that cannot run here (exit 77), the third one
# that fails. The run must fail, record the second as skipped with its reason shown,
# stop at the failed stage, list the fourth as skipped and end with one summary line a
# stage.
set -euo pipefail
# Run from scripts/test, this test is inside a stage of its own: its runs start afresh.
unset STAGE_RECORD STAGE_PREFIX
stages=$(cd "$(dirname "$0")/.." && pwd)/stages.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cat >"$work/nested" <<NESTED
#!/usr/bin/env bash
set -euo pipefail
source "$stages"
stage inner true
stage_end
NESTED
cat >"$work/run" <<RUN
#!/usr/bin/env bash
set -euo pipefail
source "$stages"
stage first "$work/nested"
stage cannot sh -c 'echo "cannot: needs what this machine lacks" >&2; exit 77'
stage second sh -c 'echo ran >"$work/second"; exit 3'
stage third sh -c 'echo ran >"$work/third"'
stage_end
RUN
chmod +x "$work/nested" "$work/run"

status=0
"$work/run" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -ne 0 ] || fail "a run with a failed stage exited 0"
[ -f "$work/second" ] || fail "the failing stage did not run"
[ ! -f "$work/third" ] || fail "the stage after a failed one ran"
grep -q '^== second failed (exit status 3) after [0-9]* s$' "$work/err" \
    || fail "no line says how the second stage failed: $(cat "$work/err")"
grep -q '^cannot: needs what this machine lacks$' "$work/err" \
    || fail "a stage that cannot run here did not say why: $(cat "$work/err")"
grep -q '^== cannot skipped (it cannot run here) after [0-9]* s$' "$work/err" \
    || fail "no line says the stage that cannot run here was skipped: $(cat "$work/err")"

# The seconds depend on the machine: only their place is compared.
summary=$(sed -n '/^== summary$/,$p' "$work/out" | sed 's/  */ /g; s/ [0-9][0-9]* s$/ N s/')
expected='== summary
stage first/inner passed N s
stage first passed N s
stage cannot skipped N s
stage second failed N s
stage third skipped N s
stage (all) failed N s'
[ "$summary" = "$expected" ] || fail "the summary is
$summary
not
$expected"

# A run whose stages all pass exits 0 and says so.
cat >"$work/good" <<GOOD
#!/usr/bin/env bash
set -euo pipefail
source "$stages"
stage only true
stage_end
GOOD
chmod +x "$work/good"
"$work/good" >"$work/out" 2>"$work/err" || fail "a run whose stages passed exited $?"
grep -q '^stage (all) *passed' "$work/out" || fail "no passing summary: $(cat "$work/out")"
echo "stages: a failed stage stops the run, and the summary names every stage"
