#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# analysers_test.sh CASE: scripts/analysers, with the tree's .clang-tidy, run over a small
# tree of its own with a compile database: a finding of clang-tidy in the code that ships
# or in a header of ours it includes, or of shellcheck in a script, fails the run and is
# named; a finding in a test is no finding; a clean tree passes; a tree with no compile
# database is refused in one line.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: analysers_test.sh CASE" >&2; exit 2; }
case_name=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
for tool in clang-tidy shellcheck python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/packages.sh lists it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The tree: the analysers and their configuration as they are, a clean source in
# reader/ and in tools/, a clean script.
mkdir -p "$work/scripts" "$work/reader/part/tests" "$work/tools/part" "$work/build"
cp "$top/scripts/analysers" "$work/scripts/"
cp "$top/.clang-tidy" "$work/"
cat >"$work/reader/part/clean.cpp" <<'CPP'
#include "clean.h"
int twice(int value) { return 2 * value; }
CPP
echo 'int twice(int value);' >"$work/reader/part/clean.h"
cat >"$work/tools/part/tool.cpp" <<'CPP'
#include <cstdio>
int main() { return std::puts("tool") < 0 ? 1 : 0; }
CPP
printf '#!/usr/bin/env bash\nset -eu\necho "%s"\n' 'a clean script' >"$work/scripts/clean"
# A string used after it was moved from, which bugprone-use-after-move finds.
use_after_move='#include <string>
#include <utility>
inline std::string joined(std::string text)
{
    std::string taken = std::move(text);
    return text + taken;
}'

sources=("reader/part/clean.cpp" "tools/part/tool.cpp")
case $case_name in
ClangTidyFindingFailsTheRun)
    echo "$use_after_move" >"$work/reader/part/joined.cpp"
    sources+=("reader/part/joined.cpp")
    expected_status=1
    expected_finding='reader/part/joined.cpp:6:12: error: .*\[bugprone-use-after-move'
    ;;
FindingInOurHeaderFailsTheRun)
    echo "$use_after_move" >"$work/reader/part/clean.h"
    expected_status=1
    expected_finding='reader/part/clean.h:6:12: error: .*\[bugprone-use-after-move'
    ;;
TestsAreLeftOut)
    echo "$use_after_move" >"$work/reader/part/tests/joined_test.cpp"
    sources+=("reader/part/tests/joined_test.cpp")
    expected_status=0
    ;;
ShellcheckFindingFailsTheRun)
    # An unquoted expansion: SC2086.
    cat >"$work/scripts/unquoted" <<'SCRIPT'
#!/usr/bin/env bash
echo $1
SCRIPT
    expected_status=1
    expected_finding='^In scripts/unquoted line 2:$'
    ;;
CleanTreePasses)
    expected_status=0
    ;;
NoCompileDatabaseIsRefused)
    expected_status=2
    ;;
*)
    fail "no case $case_name"
    ;;
esac

if [ "$case_name" != NoCompileDatabaseIsRefused ]; then
    {
        echo '['
        separator=
        for source in "${sources[@]}"; do
            printf '%s{"directory": "%s", "file": "%s", "command": "c++ -std=c++17 -Wall -Wextra -Wuseless-cast -c %s"}\n' \
                "$separator" "$work/build" "$work/$source" "$work/$source"
            separator=,
        done
        echo ']'
    } >"$work/build/compile_commands.json"
fi

status=0
"$work/scripts/analysers" >"$work/out" 2>"$work/err" || status=$?
report=$(cat "$work/out" "$work/err")
[ "$status" -eq "$expected_status" ] || fail "the analysers exited $status, not $expected_status: $report"
if [ -n "${expected_finding:-}" ]; then
    grep -Eq "$expected_finding" "$work/out" || fail "no line matches '$expected_finding': $report"
fi
case $case_name in
TestsAreLeftOut | CleanTreePasses)
    [ ! -s "$work/out" ] || fail "a clean run printed findings: $report"
    ;;
NoCompileDatabaseIsRefused)
    [ "$(cat "$work/err")" = "analysers: no compile database '$work/build/compile_commands.json': configure the tree first (cmake --preset default)" ] \
        || fail "the refusal is not the one line expected: $report"
    ;;
esac
echo "analysers: $case_name"
