# SPDX-License-Identifier: MIT
# Package helpers, sourced by the set-up scripts.

# Runs a command as root: directly when already root, else through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages named as arguments that are not installed yet; quick
# when all are there.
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
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The program and the simulated reader (scripts/demo).
DEMO_PACKAGES=(cmake ninja-build g++ qtbase5-dev)

# Everything the native test suite needs: GoogleTest, valgrind, strace (the simulator's
# kill test), and for the Debian packages dpkg-shlibdeps (dpkg-dev), file (which CPack's
# DEB generator runs) and lintian.
NATIVE_PACKAGES=("${DEMO_PACKAGES[@]}" libgtest-dev valgrind strace dpkg-dev file lintian)

# Cross-building for 64-bit ARM: Debian's cross compiler, the arm64 multiarch Qt and
# GoogleTest, and qemu-user to run what it builds.
ARM64_PACKAGES=(g++-aarch64-linux-gnu qemu-user qtbase5-dev:arm64 libgtest-dev:arm64)

ensure_arm64_architecture() {
    dpkg --print-foreign-architectures | grep -qx arm64 || as_root dpkg --add-architecture arm64
}

# libFuzzer and the sanitizers' runtime for clang.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
