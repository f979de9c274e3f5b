# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Sourced by the tests in this directory. They run the installed packages; the only
# thing built here is a stand-in for the maker's library, with the compiler.
set -eu

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Users made by add_user are removed, with their homes, when the test ends.
made_users=
remove_users() {
    for user in $made_users; do
        userdel --remove "$user" 2>/dev/null || true
    done
}
trap remove_users EXIT

# Makes an ordinary user with a home of their own.
add_user() {
    useradd --create-home --shell /bin/sh "$1"
    made_users="$made_users $1"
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

# The program's console text, byte for byte: each message ends in a newline, most in a
# newline and a space before it.
menu() {
    printf 'VANT RFID USB UHF Reader  Demo(Console)\n\ndemo function\n1:read EPC\n2:read  user data\n'
    printf '3:write user data\n4:Scan Reader\n5:Change EPC\n6:exit\n \ninput your selection(1 - 6):\n'
}
epc_listing() {
    for epc in "$@"; do
        printf 'EPC: \n%s\n' "$epc"
    done
}
tag_listing() {
    printf 'tag count:%d\n' "$#"
    epc_listing "$@"
}
read_announcement() {
    printf 'read user bank  10 bytes  with password=0\n \n'
}
user_data() {
    printf 'user bank  10bytes data: \n%s\n' "$1"
}
write_announcement() {
    printf 'Write user bank 10 byte 1 with password=0,data=00112233445566778899\n \n'
}
write_success() {
    printf 'Write user bank  success\n \n'
}

# expect_output WHAT EXPECTED-FILE ACTUAL-FILE: fails, showing both, unless the two
# files hold the same bytes.
expect_output() {
    cmp -s "$2" "$3" || fail "$1: the output
$(cat "$3")
is not
$(cat "$2")"
}
