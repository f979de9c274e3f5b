# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The lists of packages are for the scripts that source this, which is why none is used here.
# shellcheck disable=SC2034
# Package helpers, sourced by the set-up scripts.

# Runs a command as root: directly when already root, else through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages named as arguments that are not installed yet; quick
# when all are there. Whatever the package tools print goes to standard error: the
# scripts that call this keep standard output for their own program (scripts/demo).
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing ${missing[*]}" >&2
    as_root apt-get update -q >&2
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}

# The program and the simulated reader (scripts/demo); the simulator reads its field
# file with RapidJSON, headers only.
DEMO_PACKAGES=(cmake ninja-build g++ qtbase5-dev rapidjson-dev)

# Everything the native test suite needs: GoogleTest, valgrind, strace (the simulator's
# kill test), GNU time (a program's peak memory), python3 (the field cost test measures
# the field file against its json module), and clang-tidy and shellcheck (scripts/analysers
# and its test).
NATIVE_PACKAGES=("${DEMO_PACKAGES[@]}" libgtest-dev valgrind strace time python3 clang-tidy shellcheck)

# Cross-building for 64-bit ARM: Debian's cross compiler, the arm64 multiarch Qt and
# GoogleTest, and qemu-user to run what it builds.
ARM64_PACKAGES=(g++-aarch64-linux-gnu qemu-user qtbase5-dev:arm64 libgtest-dev:arm64)

ensure_arm64_architecture() {
    dpkg --print-foreign-architectures | grep -qx arm64 || as_root dpkg --add-architecture arm64 >&2
}

# Building the Debian packages (scripts/debian-packages): dpkg-buildpackage with
# debhelper, natively and cross for arm64 (with the ARM64_PACKAGES), and checking them:
# lintian, autopkgtest in a user namespace (its unshare backend needs newuidmap, from
# uidmap), piuparts with adequate, and mmdebstrap for the Debian 12 root they run in.
DEBIAN_PACKAGING_PACKAGES=(dpkg-dev debhelper crossbuild-essential-arm64 lintian autopkgtest uidmap
                           mmdebstrap piuparts adequate)

# Root in a user namespace (autopkgtest's unshare backend, mmdebstrap run by a user) is
# mapped onto the invoking user's subordinate ids: gives them 65536 from 100000 on when
# /etc/subuid or /etc/subgid has none for them.
ensure_subordinate_ids() {
    local user file
    user=$(id -un)
    for file in /etc/subuid /etc/subgid; do
        if ! grep -q "^$user:" "$file" 2>/dev/null; then
            echo "Giving $user the subordinate ids 100000-165535 in $file" >&2
            echo "$user:100000:65536" | as_root tee -a "$file" >/dev/null
        fi
    done
}

# libFuzzer and the sanitizers' runtime for clang.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
