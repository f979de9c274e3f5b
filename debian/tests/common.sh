# SPDX-License-Identifier: MIT
# Sourced by the tests in this directory.
set -eu

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The build tree's test programs, copied where an ordinary user may run them.
tools=$AUTOPKGTEST_TMP/tools
mkdir -p "$tools"
chmod 755 "$AUTOPKGTEST_TMP" "$tools"
for program in packaged-demo-check listing-check; do
    [ -x "build-deb/tests/$program" ] || fail "build-deb/tests/$program was not built"
    cp "build-deb/tests/$program" "$tools/"
done

# Makes an ordinary user with a home of their own.
add_user() {
    useradd --create-home --shell /bin/sh "$1"
}

# Runs a command as that user, in their home, with the environment a login gives
# and the NAME=VALUE words before the command on top of it.
as_user() {
    user=$1
    shift
    home=$(getent passwd "$user" | cut -d: -f6)
    (cd "$home" && runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" \
        PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 "$@")
}
