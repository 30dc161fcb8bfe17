#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the README's example of the platform service as it stands there,
# with the build's programs, and checks what it says it shows.
#   readme_morad.sh README BIN_DIR
set -eu
readme=$1
bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work" /tmp/morad-demo' EXIT
# The indented block that begins with the demo folder, up to its blank line.
awk '/^    mkdir -p \/tmp\/morad-demo\/morad.d$/ { on = 1 } on && /^$/ { exit } on { sub(/^    /, ""); print }' \
    "$readme" | sed "s#build/bin/#$bin/#g" > "$work/example.sh"
[ -s "$work/example.sh" ] || { echo "FAIL: no example in $readme"; exit 1; }
# As root, in a mount namespace of its own with fresh /tmp and /dev/shm, so
# that the platform library's machine-wide lock names meet no other program
# using the library meanwhile (unless that would hide the build).
case "$bin" in
/tmp/*) isolate=no ;;
*) isolate=$( [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && echo yes || echo no) ;;
esac
if [ $isolate = yes ]; then
    unshare -m --propagation private sh -c \
        'mount -t tmpfs tmpfs /tmp && mount -t tmpfs tmpfs /dev/shm && sh -s; sleep 1' \
        < "$work/example.sh" > "$work/out" 2> "$work/err" || true
else
    rm -rf /tmp/morad-demo
    sh "$work/example.sh" > "$work/out" 2> "$work/err" || true
    sleep 1
fi
status=0
for line in "socket /tmp/morad-demo/morad.sock" "voltage: 12.71" "hook 10-note: ignition-off" "poweroff: ignition-off"; do
    grep -qxF "$line" "$work/out" || { echo "FAIL: no line '$line'"; status=1; }
done
grep -qF "<5>shutdown (ignition-off): running /tmp/morad-demo/poweroff" "$work/err" || { echo "FAIL: no log line"; status=1; }
[ $status = 0 ] || { cat "$work/out" "$work/err"; }
exit $status
