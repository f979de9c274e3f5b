# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The sources as a copy of them is made, sourced by scripts/debian-packages and
# scripts/tests/private_clone_test.sh.

# copy_sources DIR: copies the sources of the working directory, the files git knows (or
# would, not ignored) as they are in the working tree, to DIR, with the modes the umask
# in force gives. Outside a git checkout, every file but the build trees and .git.
copy_sources() {
    local into=$1
    mkdir -p "$into"
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard \
            | tar --null --files-from=- --ignore-failed-read -c -f - \
            | tar -x --no-same-permissions --no-same-owner -f - -C "$into"
    else
        tar --exclude='./build*' --exclude=./.git -c -f - . \
            | tar -x --no-same-permissions --no-same-owner -f - -C "$into"
    fi
}
