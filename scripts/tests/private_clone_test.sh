#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tests that run the demo as another user, from a checkout in a folder only its owner
# may enter, as root meets them after cloning into their home (mode 0700) or into a
# folder of `mktemp -d`. The tracked files of this checkout, as they are now, are copied
# into such a folder; the demo, the simulator and the two test programs whose tests
# switch users are built there, and run: every test passes, and the rows that switch
# users pass, not skip.
#
# Exits 77 (skipped, scripts/stages.sh) with the reason where no other user can be
# switched to, or where this is not a git checkout.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)

skip() {
    echo "private-clone: skipped: $*" >&2
    exit 77
}
fail() {
    echo "private-clone: FAIL: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "switching to another user needs root"
getent passwd nobody >/dev/null || skip "this machine has no user 'nobody' to switch to"
git -C "$source" rev-parse --show-toplevel >/dev/null 2>&1 || skip "'$source' is not a git checkout"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
chmod 0700 "$home"
clone=$home/uhf-reader-demo
source "$source/scripts/sources.sh"
(cd "$source" && copy_sources "$clone") 2>/dev/null

cmake --preset default -S "$clone" >"$home/configure.log" 2>&1 || { cat "$home/configure.log" >&2; fail "configure"; }
cmake --build "$clone/build" --target uhf-reader-demo storage-files-tests held-claim-tests >"$home/build.log" 2>&1 \
    || { tail -40 "$home/build.log" >&2; fail "build"; }

# The rows that switch to another user; each must run and pass.
switching='^(StorageFiles\.(FirstRunUnderUmask077|LockThatCannotBeOpened|FieldInAReadOnlyPlace)|HeldClaim\.NeverRewritesAReadOnlyFieldInAReadOnlyFolderAsAnotherUser)$'
status=0
ctest --test-dir "$clone/build" -R '^(StorageFiles|HeldClaim)[./]' --output-on-failure >"$home/ctest.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$home/ctest.log" >&2; fail "tests failed from a folder of mode 0700"; }
ran=$(grep -E ' Test +#[0-9]+: ' "$home/ctest.log" | sed -E 's/.* Test +#[0-9]+: ([^ ]+) .*/\1/' | grep -cE "$switching" || true)
[ "$ran" -eq 4 ] || { cat "$home/ctest.log" >&2; fail "$ran of the 4 rows that switch users ran"; }
skipped=$(grep -E ' Test +#[0-9]+: ' "$home/ctest.log" | grep -F 'Skipped' | sed -E 's/.* Test +#[0-9]+: ([^ ]+) .*/\1/' \
    | grep -E "$switching" || true)
[ -z "$skipped" ] || fail "rows that switch users were skipped: $skipped"
echo "private-clone: the tests that switch users pass from a checkout in a folder of mode 0700"
