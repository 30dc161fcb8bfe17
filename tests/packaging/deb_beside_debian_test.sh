#!/bin/sh
# SPDX-License-Identifier: MIT
# The kit's packages install beside Debian's GPS daemon, clients and library
# packages: no file of one is also a file of the other (dpkg refuses to
# install a package over another one's file). Debian's packages are fetched
# with apt-get download and read with dpkg-deb; nothing is installed.
# Exit status 77 (skipped) when they cannot be downloaded.
# Usage: deb_beside_debian_test.sh KIT_DEBS_DIR
set -eu
kit=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kit-debian.XXXXXX")
trap 'rm -rf "$work"' EXIT
skip() { echo "SKIP: $*"; exit 77; }

command -v apt-get >/dev/null || skip "no apt-get"
# As root, apt downloads as its own unprivileged user, which must be able
# to write there.
mkdir "$work/debian"
if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then
    chmod 711 "$work" && chown _apt "$work/debian"
fi
(cd "$work/debian" && timeout 600 apt-get download -o Acquire::Retries=1 gpsd gpsd-clients libgps-dev libgps28) \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; skip "Debian's GPS packages could not be downloaded"; }

# Everything but directories, which packages share.
files() { for deb in "$@"; do dpkg-deb --contents "$deb"; done | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort -u; }
files "$work"/debian/*.deb >"$work/debian.files"
files "$kit"/*.deb >"$work/kit.files"
[ -s "$work/kit.files" ] || { echo "FAIL: no files in the kit's packages in $kit"; exit 1; }
clashes=$(comm -12 "$work/kit.files" "$work/debian.files")
if [ -n "$clashes" ]; then
    echo "FAIL: files of the kit's packages that Debian's GPS packages also ship:"
    echo "$clashes"
    exit 1
fi
echo "No file in common with $(ls "$work"/debian | tr '\n' ' ')"
