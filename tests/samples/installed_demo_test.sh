#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix and runs each installed sample
# program far enough to see it load the installed library and fail cleanly on
# a device that does not exist.
# Usage: installed_demo_test.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/telk-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Staged under a DESTDIR of its own, so that whatever the installation
# writes stays in the test's folder (install_test.sh checks that it all
# goes under the prefix).
DESTDIR=$work "$cmake" --install "$build" --prefix /opt/kit >/dev/null
prefix=$work/opt/kit

status=0
# program, the library it links, the failure its first call reports
for entry in j1939_demo:telk:"telk_init fail. error code=0x03000001" \
             can_demo:telk:"telk_init fail. error code=0x03000001" \
             gps_demo:gps:"gps_init fail. error code=0x04000001"; do
    program=${entry%%:*}
    rest=${entry#*:}
    library=${rest%%:*}
    report=${rest#*:}
    if LD_DEBUG=libs "$prefix/bin/$program" /nonexistent/ttyTELK </dev/null >"$prefix/out" 2>"$prefix/ld"; then
        rc=0
    else
        rc=$?
    fi
    if [ "$rc" -ne 255 ]; then
        echo "$program: exit status $rc, expected 255"; cat "$prefix/out" "$prefix/ld"; status=1
    fi
    if ! grep -q "$report" "$prefix/out"; then
        echo "$program: no '$report'"; cat "$prefix/out"; status=1
    fi
    loaded=$(sed -n "s/.*calling init: \(.*lib$library\.so\.4\)\$/\1/p" "$prefix/ld" | head -n 1)
    if [ -z "$loaded" ] || [ "$(realpath "$(dirname "$loaded")")" != "$(realpath "$prefix/lib")" ]; then
        echo "$program: lib$library.so.4 loaded from '${loaded}', not from $prefix/lib"; status=1
    fi
done
exit $status
