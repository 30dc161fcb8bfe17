#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian packages with packaging/build-deb and checks them
# without installing anything into this machine: their names, versions and
# dependencies, their file lists, lintian (when present), and a tool and a
# demo run from the extracted tree against the simulated controller. The
# packages are left in KEEP_DIR for the tests that read them further.
# Usage: deb_test.sh SOURCE_DIR KEEP_DIR
set -eu
source=$1
keep=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kit-deb.XXXXXX")
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; status=1; }
status=0

"$source/packaging/build-deb" "$work/debs" >/dev/null
rm -rf "$keep" && mkdir -p "$keep" && cp "$work"/debs/*.deb "$keep"/

# The README builds into debs/ of the checkout: git ignores what it leaves.
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    for f in "$work"/debs/*; do
        git -C "$source" check-ignore -q "debs/$(basename "$f")" || fail "debs/$(basename "$f") not ignored by git"
    done
fi
version=$(sed -n 's/^project(telematics_kit VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")-1
field() { dpkg-deb --field "$1" "$2"; }
files() { dpkg-deb --contents "$1" | awk '{print $6}' | sed 's|^\./|/|'; }

for deb in "$work"/debs/*.deb; do
    name=$(field "$deb" Package)
    [ "$(field "$deb" Version)" = "$version" ] || fail "$name: version $(field "$deb" Version), not $version"
    files "$deb" | grep -qx "/usr/share/doc/$name/copyright" || fail "$name: no copyright file"
    # Nothing outside /usr, and no run-time path on anything installed there.
    # (The services' configuration is the one exception, in /etc/telematics-kit.)
    etc='^$'
    [ "$name" = telematics-kit-services ] && etc='^/etc/\(telematics-kit/.*\)\?$'
    files "$deb" | grep -v '^/usr/' | grep -v '^/$' | grep -v "$etc" | sed "s/^/$name: file outside \/usr: /" | while read -r l; do echo "FAIL: $l"; done
    case "$name" in
    lib*[0-9])
        lib=lib$(echo "$name" | sed 's/^lib\(.*\)[0-9]$/\1/')
        files "$deb" | grep -q "/usr/lib/.*/$lib\.so\.4\.0\.7$" || fail "$name: no $lib.so.4.0.7"
        files "$deb" | grep -E '\.h$|/bin/|\.so$' && fail "$name: development or program files"
        dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -q shlibs || fail "$name: no shlibs file"
        # The signals library loads its J1939 catalogue by default.
        [ "$name" != libtelksig4 ] || files "$deb" | grep -qx /usr/share/telematics-kit/j1939.dbc ||
            fail "$name: no J1939 catalogue" ;;
    telematics-kit-dev)
        for f in /usr/include/telematics-kit/telk.h /usr/include/telematics-kit/telksig.h \
                 /usr/include/telematics-kit/telematics_kit_version.h; do
            files "$deb" | grep -qx "$f" || fail "$name: no $f"
        done
        for pc in telk mora telematics-kit-gps telksig; do
            files "$deb" | grep -q "/pkgconfig/$pc\.pc\$" || fail "$name: no $pc.pc"
        done
        files "$deb" | grep -q '/cmake/telematics_kit/telematics_kitConfig\.cmake$' || fail "$name: no CMake package"
        field "$deb" Depends | grep -q "libtelk4 (= $version)" || fail "$name: does not depend on libtelk4" ;;
    telematics-kit-tools)
        for p in telkdump telksend telksig telk-sim j1939_demo can_demo moractl mora-sim gps_demo gps-sim; do
            files "$deb" | grep -qx "/usr/bin/$p" || fail "$name: no $p"
        done
        for p in $(files "$deb" | sed -n 's|^/usr/bin/||p' | grep .); do
            files "$deb" | grep -qx "/usr/share/man/man1/$p.1.gz" || fail "$name: no manual page of $p"
        done
        field "$deb" Depends | grep -q "libtelk4 (= $version)" || fail "$name: does not depend on libtelk4"
        field "$deb" Depends | grep -q "libc6" || fail "$name: no dependency on the C library" ;;
    telematics-kit-services)
        for p in $(files "$deb" | sed -n 's|^/usr/sbin/||p' | grep .); do
            for f in /usr/lib/systemd/system/$p.service /usr/share/man/man8/$p.8.gz; do
                files "$deb" | grep -qx "$f" || fail "$name: no $f"
            done
        done
        for f in /usr/sbin/morad /usr/sbin/telkd /usr/lib/sysusers.d/telkd.conf /etc/telematics-kit/telkd.toml; do
            files "$deb" | grep -qx "$f" || fail "$name: no $f"
        done
        for f in $(files "$deb" | grep '^/etc/.*[^/]$'); do
            dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx "$f" || fail "$name: $f not a conffile"
        done ;;
    *) fail "unexpected package $name" ;;
    esac
done

if command -v lintian >/dev/null; then
    errors=$(lintian --tag-display-limit 0 "$work"/debs/*.deb 2>/dev/null | grep '^E:' || true)
    [ -z "$errors" ] || fail "lintian: $errors"
else
    echo "lintian not available: not run"
fi

# Run from the extracted tree (the packages carry no run-time path, so the
# loader is told where the extracted libraries are).
root=$work/root
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$root"; done
for p in "$root"/usr/bin/*; do
    readelf -d "$p" | grep -q RUNPATH && fail "$(basename "$p") has a run-time path"
done
LD_LIBRARY_PATH=$(dirname "$(find "$root/usr/lib" -name 'libtelk.so.4' | head -n 1)")
export LD_LIBRARY_PATH
"$root/usr/bin/telk-sim" --engine --link "$work/telk0" >"$work/sim.out" 2>&1 &
sim_pid=$!
i=0
while [ ! -e "$work/telk0" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
"$root/usr/bin/telksend" "$work/telk0" 123#1122 || fail "telksend from the package failed"
printf '3\n\n0\n' | "$root/usr/bin/j1939_demo" "$work/telk0" >"$work/demo.out" 2>&1 || fail "j1939_demo from the package failed"
grep -q "TELK SDK Sample" "$work/demo.out" || { cat "$work/demo.out"; fail "j1939_demo showed no menu"; }
# The catalogue is found in the tree the library was extracted into.
printf '(1.000000) can0 0CF00400#FF7DAF502DFFFFFF\n' | env -u TELKSIG_J1939_DBC "$root/usr/bin/telksig" decode --j1939 - \
    >"$work/sig.out" 2>&1 || fail "telksig from the package failed: $(cat "$work/sig.out")"
grep -q "EngineSpeed 1450 rpm" "$work/sig.out" || fail "telksig from the package decoded nothing: $(cat "$work/sig.out")"
[ $status -eq 0 ] && echo "Debian packages OK"
exit $status
