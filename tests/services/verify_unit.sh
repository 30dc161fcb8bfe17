#!/bin/sh
# SPDX-License-Identifier: MIT
# systemd-analyze verify on a unit of the build, with ExecStart pointed at
# the built daemon (the installed path does not exist on a build machine).
#   verify_unit.sh UNIT DAEMON
set -eu
command -v systemd-analyze >/dev/null || { echo "systemd-analyze not found"; exit 77; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
sed "s#^ExecStart=[^ ]*#ExecStart=$2#" "$1" > "$dir/$(basename "$1")"
systemd-analyze verify --man=no "$dir/$(basename "$1")"
