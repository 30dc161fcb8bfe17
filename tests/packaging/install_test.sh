#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix (and through DESTDIR) and checks
# the tree: libraries with their links, headers in the kit's own directory,
# nothing of the tests installed, programs that find the libraries relative
# to themselves, a manual page for every program, and a small C program
# built against the tree with pkg-config and with the CMake package.
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR [SANITIZER_FLAGS]
# (a sanitizer build's libraries need the consumers built with its flags)
set -eu
cmake=$1
build=$2
source=$3
san=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/kit-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; status=1; }
status=0

# No binary of the build tree has an empty entry in its run-time path: the
# loader would take it for the current directory.
for f in "$build"/bin/* "$build"/lib/*.so*; do
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    runpath=$(readelf -d "$f" 2>/dev/null | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
    case ":$runpath:" in *::*) [ -n "$runpath" ] && fail "$(basename "$f"): empty entry in run-time path '$runpath'" ;; esac
done

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
# The same tree staged through DESTDIR.
DESTDIR=$work/stage "$cmake" --install "$build" --prefix /opt/kit >/dev/null
[ -f "$work/stage/opt/kit/include/telematics-kit/telk.h" ] || fail "DESTDIR install incomplete"

libdir=$(sed -n 's/^libdir=\${prefix}\///p' "$prefix"/lib*/pkgconfig/telk.pc "$prefix"/lib/*/pkgconfig/telk.pc 2>/dev/null | head -n 1)
[ -n "$libdir" ] || { echo "FAIL: no telk.pc"; exit 1; }

# Libraries: the real file, the SONAME link, the development link.
for lib in $(cd "$prefix/$libdir" && ls lib*.so.*.*.* 2>/dev/null); do
    base=${lib%%.so.*}
    [ "$(readlink "$prefix/$libdir/$base.so.4")" = "$lib" ] || fail "$base.so.4 is not a link to $lib"
    dev=$(find "$prefix/$libdir" -name "$base.so" | head -n 1)
    [ -n "$dev" ] && [ "$(readlink -f "$dev")" = "$(readlink -f "$prefix/$libdir/$lib")" ] ||
        fail "$base.so does not lead to $lib"
    readelf -d "$prefix/$libdir/$lib" | grep -q "SONAME.*\[$base.so.4\]" || fail "$lib: wrong SONAME"
done
[ -f "$prefix/$libdir/libtelk.so.4.0.7" ] || fail "libtelk.so.4.0.7 missing"

# The GPS library's development link stays out of the common library
# directory, where the system GPS daemon's development package has its own.
[ ! -e "$prefix/$libdir/libgps.so" ] || fail "libgps.so in the common library directory"

# Headers only in the kit's own directory.
[ -z "$(find "$prefix/include" -maxdepth 1 -type f)" ] || fail "headers outside include/telematics-kit"

# Programs: no test, benchmark or fuzz target; a run-time path relative to
# the program; a manual page each.
for p in "$prefix"/bin/*; do
    name=$(basename "$p")
    case "$name" in *_test|*test|bench_*|fuzz_*) fail "$name installed" ;; esac
    readelf -d "$p" | grep -q "RUNPATH.*\[\$ORIGIN/../$libdir\]" || fail "$name: run-time path is not \$ORIGIN/../$libdir"
    page=$prefix/share/man/man1/$name.1.gz
    if [ ! -f "$page" ]; then
        fail "$name has no manual page"
    elif command -v man >/dev/null; then
        warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man $name failed"
        [ -z "$warnings" ] || fail "man $name: $warnings"
    fi
done
for page in "$prefix"/share/man/man3/*.3.gz; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man $page failed"
    [ -z "$warnings" ] || fail "man $(basename "$page"): $warnings"
done

# A consumer built with pkg-config as the README says, with the tree's
# library directory as its run-time path: it runs with no LD_LIBRARY_PATH ...
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
if cc $san "$source/tests/packaging/consumer/consumer.c" $(pkg-config --cflags --libs telk) \
      -Wl,-rpath,"$(pkg-config --variable=libdir telk)" -o "$work/consumer-pc"; then
    env -u LD_LIBRARY_PATH "$work/consumer-pc" >/dev/null || fail "pkg-config consumer did not run"
else
    fail "pkg-config consumer did not build"
fi
# ... and with the CMake package.
if "$cmake" -S "$source/tests/packaging/consumer" -B "$work/consumer-build" \
       -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" \
       >"$work/cmake.log" 2>&1 &&
   "$cmake" --build "$work/consumer-build" >>"$work/cmake.log" 2>&1; then
    "$work/consumer-build/consumer" >/dev/null || fail "CMake consumer did not run"
else
    cat "$work/cmake.log"; fail "CMake consumer did not build"
fi
# The signals library finds the J1939 catalogue of the prefix it is
# installed in (and a consumer builds with its pkg-config file).
cat >"$work/catalogue.c" <<'EOF'
#include <stdio.h>
#include <telksig.h>
int main(void) { puts(telksig_j1939_path()); return 0; }
EOF
if cc $san "$work/catalogue.c" $(pkg-config --cflags --libs telksig) -Wl,-rpath,"$(pkg-config --variable=libdir telksig)" \
      -o "$work/catalogue"; then
    found=$(env -u TELKSIG_J1939_DBC "$work/catalogue")
    [ "$(readlink -f "$found")" = "$(readlink -f "$prefix/share/telematics-kit/j1939.dbc")" ] ||
        fail "the installed library's catalogue is $found, not the prefix's"
else
    fail "telksig consumer did not build"
fi
[ $status -eq 0 ] && echo "install tree OK"
exit $status
